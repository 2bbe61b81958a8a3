// OpenLine: from a line name to the transport that serves it.
#include "host/line.h"
#include "host/line_charset.h"
#include "host/line_none.h"
#include "host/line_pty.h"
#include "host/line_socket.h"
#include "host/line_stdio.h"
#include "host/line_tty.h"

namespace host {

namespace {

std::unique_ptr<HostLine> OpenTransport(std::string_view name, const LineOptions& opts, std::string& error) {
  size_t colon = name.find(':');
  std::string_view kind = name.substr(0, colon);
  std::string_view rest = colon == std::string_view::npos ? std::string_view() : name.substr(colon + 1);
  bool has_arg = colon != std::string_view::npos;
  if (kind == "listen" && has_arg) return OpenListenLine(rest, opts, error);
  if (kind == "fd" && has_arg) return OpenFdLine(rest, opts, error);
  if (kind == "tty" && has_arg) return OpenTtyLine(rest, error);
  // These compare the whole name, so "pty:x" matches nothing and ends in the error below.
  if (name == "stdio") return OpenStdioLine(error);
  if (name == "pty") return OpenPtyLine(opts, error);
  if (name == "none") return OpenNoneLine();
  error = "unknown line \"" + std::string(name) + "\": use listen:[ADDR:]PORT, fd:N, stdio, tty:PATH, pty or none";
  return nullptr;
}

}  // namespace

// Clears error first, so a message from an earlier call cannot linger. A null line returns before
// WithCharset, which takes ownership and would call through the pointer for kAuto.
std::unique_ptr<HostLine> OpenLine(std::string_view name, const LineOptions& opts, std::string& error) {
  error.clear();
  std::unique_ptr<HostLine> line = OpenTransport(name, opts, error);
  // CP437 is the transport as it is: nothing in between.
  if (!line || opts.charset == Charset::kCp437) return line;
  return WithCharset(std::move(line), opts);
}

}  // namespace host
