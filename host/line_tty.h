// A real serial port through termios: raw mode, rate and format from the
// UART's divisor and LCR, DTR/RTS to the port, DCD/CTS/DSR/RI from it.
#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "host/line.h"

namespace host {

std::unique_ptr<HostLine> OpenTtyLine(std::string_view path, std::string& error);

}  // namespace host
