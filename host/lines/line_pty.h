// A new pseudo terminal: the far end is whatever opens its slave (a terminal
// program, a test). DCD while the slave is open.
#pragma once
#include <memory>
#include <string>

#include "host/lines/line.h"

namespace host {

std::unique_ptr<HostLine> OpenPtyLine(const LineOptions& opts, std::string& error);

}  // namespace host
