// Socket lines: a telnet server that waits for one caller (listen:), and a
// connected socket inherited from the BBS (fd:).
#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "host/lines/line.h"

namespace host {

// `where` is "[ADDR:]PORT"; ADDR defaults to 127.0.0.1, an IPv6 address goes
// in brackets, port 0 picks a free one (the notice tells which).
// "" when the text after "listen:" or "fd:" has the form those lines take,
// else the one-line error their Open would give.
std::string ListenAddressError(std::string_view where);
std::string FdNumberError(std::string_view number);

std::unique_ptr<HostLine> OpenListenLine(std::string_view where, const LineOptions& opts, std::string& error);
// `number` is the decimal fd.
std::unique_ptr<HostLine> OpenFdLine(std::string_view number, const LineOptions& opts, std::string& error);

}  // namespace host
