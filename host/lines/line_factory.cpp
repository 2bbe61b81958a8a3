// OpenLine: from a line name to the transport that serves it.
#include "host/lines/line.h"
#include "host/lines/line_charset.h"
#include "host/lines/line_none.h"
#include "host/lines/line_pty.h"
#include "host/lines/line_socket.h"
#include "host/lines/line_stdio.h"
#include "host/lines/line_tty.h"

namespace host {

namespace {

enum class Kind { kListen, kFd, kTty, kStdio, kPty, kNone, kUnknown };

// The kind a line name names, and the text after its colon.
Kind KindOf(std::string_view name, std::string_view& rest) {
  size_t colon = name.find(':');
  std::string_view kind = name.substr(0, colon);
  rest = colon == std::string_view::npos ? std::string_view() : name.substr(colon + 1);
  bool has_arg = colon != std::string_view::npos;
  if (kind == "listen" && has_arg) return Kind::kListen;
  if (kind == "fd" && has_arg) return Kind::kFd;
  if (kind == "tty" && has_arg) return Kind::kTty;
  if (name == "stdio") return Kind::kStdio;
  if (name == "pty") return Kind::kPty;
  if (name == "none") return Kind::kNone;
  return Kind::kUnknown;
}

std::string UnknownLine(std::string_view name) {
  return "unknown line \"" + std::string(name) + "\": use listen:[ADDR:]PORT, fd:N, stdio, tty:PATH, pty or none";
}

std::unique_ptr<HostLine> OpenTransport(std::string_view name, const LineOptions& opts, std::string& error) {
  std::string_view rest;
  switch (KindOf(name, rest)) {
    case Kind::kListen: return OpenListenLine(rest, opts, error);
    case Kind::kFd: return OpenFdLine(rest, opts, error);
    case Kind::kTty: return OpenTtyLine(rest, error);
    case Kind::kStdio: return OpenStdioLine(error);
    case Kind::kPty: return OpenPtyLine(opts, error);
    case Kind::kNone: return OpenNoneLine();
    case Kind::kUnknown: break;
  }
  error = UnknownLine(name);
  return nullptr;
}

}  // namespace

std::string CheckLineName(std::string_view name) {
  std::string_view rest;
  switch (KindOf(name, rest)) {
    case Kind::kListen: return ListenAddressError(rest);
    case Kind::kFd: return FdNumberError(rest);
    case Kind::kTty: return rest.empty() ? "tty: give the serial port, e.g. tty:/dev/ttyS0" : "";
    case Kind::kUnknown: return UnknownLine(name);
    default: return "";
  }
}

std::unique_ptr<HostLine> OpenLine(std::string_view name, const LineOptions& opts, std::string& error) {
  error.clear();
  std::unique_ptr<HostLine> line = OpenTransport(name, opts, error);
  // CP437 is the transport as it is: nothing in between.
  if (!line || opts.charset == Charset::kCp437) return line;
  return WithCharset(std::move(line), opts);
}

}  // namespace host
