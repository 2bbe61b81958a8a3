// A real serial port through termios: raw mode, rate and format from the
// UART's divisor and LCR, DTR/RTS to the port, DCD/CTS/DSR/RI from it.
#pragma once
#include <memory>
#include <string>
#include <string_view>

#include <termios.h>

#include "host/lines/line.h"

namespace host {

// Puts the UART's format into termios: the standard rate nearest to `bps`
// (none when 0), data bits, parity (mark and space through CMSPAR), stop bits.
void SetTermiosFormat(termios& t, const pc::LineFormat& f);

std::unique_ptr<HostLine> OpenTtyLine(std::string_view path, std::string& error);

}  // namespace host
