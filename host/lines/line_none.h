// The line with no caller ever: DCD low, output discarded.
#pragma once
#include <memory>

#include "host/lines/line.h"

namespace host {

std::unique_ptr<HostLine> OpenNoneLine();

}  // namespace host
