// The kinds of line, each in a file of its own, as the factory
// (line_factory.cpp) opens them: the text after the name's colon (empty for
// a name without one), the options, and a one-line message in `error` when
// opening fails. The factory's table spells their names.
#pragma once
#include <termios.h>

#include <memory>
#include <string>
#include <string_view>

#include "host/lines/line.h"

namespace host {

// listen:[ADDR:]PORT and fd:N (line_socket.cpp). The *Error functions give
// "" when the text after the colon has the form the kind takes, else the
// one-line error its Open would give.
// A listen: line's `where` is "[ADDR:]PORT": ADDR defaults to 127.0.0.1, an
// IPv6 address goes in brackets, port 0 picks a free one (the notice tells
// which).
std::string ListenAddressError(std::string_view where);
std::unique_ptr<HostLine> OpenListenLine(std::string_view where, const LineOptions& opts, std::string& error);
std::string FdNumberError(std::string_view number);
std::unique_ptr<HostLine> OpenFdLine(std::string_view number, const LineOptions& opts, std::string& error);

// stdio (line_stdio.cpp).
std::unique_ptr<HostLine> OpenStdioLine(std::string_view, const LineOptions& opts, std::string& error);

// tty:PATH (line_tty.cpp).
std::string TtyPathError(std::string_view path);
std::unique_ptr<HostLine> OpenTtyLine(std::string_view path, const LineOptions& opts, std::string& error);
// Puts the UART's format into termios: the standard rate nearest to `bps`
// (none when 0), data bits, parity (mark and space through CMSPAR), stop bits.
void SetTermiosFormat(termios& t, const pc::LineFormat& f);

// pty (line_pty.cpp).
std::unique_ptr<HostLine> OpenPtyLine(std::string_view, const LineOptions& opts, std::string& error);

// none (line_none.cpp).
std::unique_ptr<HostLine> OpenNoneLine(std::string_view, const LineOptions& opts, std::string& error);

}  // namespace host
