// OpenLine: from a line name to the transport that serves it, with telnet
// over it where the kind speaks telnet and the caller's character set on top.
#include "host/lines/line.h"
#include "host/lines/line_charset.h"
#include "host/lines/line_kinds.h"
#include "host/lines/line_telnet.h"

namespace host {

namespace {

struct Kind {
  std::string_view name;                            // the whole name, or its part before the colon
  std::string_view argument;                        // what follows the colon, as the help calls it; empty: no colon
  Telnet telnet;                                    // kOn: the kind speaks telnet (unless the options turn it off)
  std::string (*check)(std::string_view argument);  // null: nothing to check
  std::unique_ptr<HostLine> (*open)(std::string_view argument, const LineOptions& opts, std::string& error);
};

constexpr Kind kKinds[] = {
    {"listen", "[ADDR:]PORT", Telnet::kOn, ListenAddressError, OpenListenLine},
    {"fd", "N", Telnet::kOn, FdNumberError, OpenFdLine},
    {"stdio", "", Telnet::kOff, nullptr, OpenStdioLine},
    {"tty", "PATH", Telnet::kOff, TtyPathError, OpenTtyLine},
    {"pty", "", Telnet::kOff, nullptr, OpenPtyLine},
    {"none", "", Telnet::kOff, nullptr, OpenNoneLine},
};

// The kind a line name names, and the text after its colon; null for none.
const Kind* KindOf(std::string_view name, std::string_view& rest) {
  const size_t colon = name.find(':');
  rest = colon == std::string_view::npos ? std::string_view() : name.substr(colon + 1);
  for (const Kind& k : kKinds) {
    if (k.argument.empty() ? name == k.name : colon != std::string_view::npos && name.substr(0, colon) == k.name)
      return &k;
  }
  return nullptr;
}

std::string UnknownLine(std::string_view name) {
  const std::vector<std::string> forms = LineForms();
  std::string use;
  for (size_t i = 0; i < forms.size(); ++i) use += (i == 0 ? "" : i + 1 == forms.size() ? " or " : ", ") + forms[i];
  return "unknown line \"" + std::string(name) + "\": use " + use;
}

}  // namespace

std::vector<std::string> LineForms() {
  std::vector<std::string> forms;
  for (const Kind& k : kKinds)
    forms.push_back(std::string(k.name) + (k.argument.empty() ? "" : ":" + std::string(k.argument)));
  return forms;
}

std::string CheckLineName(std::string_view name) {
  std::string_view rest;
  const Kind* kind = KindOf(name, rest);
  if (!kind) return UnknownLine(name);
  return kind->check ? kind->check(rest) : "";
}

std::unique_ptr<HostLine> OpenLine(std::string_view name, const LineOptions& opts, std::string& error) {
  error.clear();
  std::string_view rest;
  const Kind* kind = KindOf(name, rest);
  if (!kind) {
    error = UnknownLine(name);
    return nullptr;
  }
  std::unique_ptr<HostLine> line = kind->open(rest, opts, error);
  if (line && kind->telnet == Telnet::kOn && opts.telnet == Telnet::kOn)
    line = std::make_unique<TelnetLine>(std::move(line));
  // CP437 is the line as it is: nothing in between.
  if (!line || opts.charset == Charset::kCp437) return line;
  return WithCharset(std::move(line), opts);
}

}  // namespace host
