// stdin/stdout as the caller, for a BBS that runs doors on pipes or from
// inetd: end of input, a closed output or SIGHUP is carrier loss.
#pragma once
#include <memory>
#include <string>

#include "host/lines/line.h"

namespace host {

std::unique_ptr<HostLine> OpenStdioLine(std::string& error);

}  // namespace host
