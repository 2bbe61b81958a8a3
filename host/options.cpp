#include "host/options.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>
#include <sstream>
#include <string_view>

#include "common/version.h"
#include "host/cli11.h"
#include "host/dump.h"
#include "host/line.h"

namespace host {

namespace {

// The lines take the answer timeout in milliseconds as an int.
constexpr int kMaxAnswerTimeoutS = std::numeric_limits<int>::max() / 1000;

std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool ParseBool(const std::string& v, bool& out) {
  std::string l = Lower(v);
  if (l == "1" || l == "on" || l == "yes" || l == "true") return out = true, true;
  if (l == "0" || l == "off" || l == "no" || l == "false") return out = false, true;
  return false;
}

// What the command line and the environment give, before it is checked.
struct RawOptions {
  std::vector<std::string> drives, coms;
  std::string uart, console, adapter, telnet, charset, trace;
  bool fossil = false, pace = false;
  HostOptions o;
};

// The usual start by a BBS: the door's parameters, perhaps after a few host
// options written out plainly (`--com 1=fd:3`, `--drive=C=/srv/bbs`), and no
// HOPGATE_ variable. That is read here without building the option parser,
// which costs more than the rest of the start-up; false for anything else
// (an abbreviation, a repeated setting, a value that could be an option, a
// list, a number, help), which the option parser then reads.
bool ReadPlainOptions(int argc, const char* const* argv, RawOptions& raw) {
  for (char** e = environ; e && *e; ++e)
    if (std::strncmp(*e, "HOPGATE_", 8) == 0) return false;
  struct Text {
    const char* name;
    std::string* value;
  };
  const Text texts[] = {
      {"--uart", &raw.uart},           {"--telnet", &raw.telnet},   {"--charset", &raw.charset},
      {"--console", &raw.console},     {"--adapter", &raw.adapter}, {"--screen-dump", &raw.o.screen_dump},
      {"--keys-out", &raw.o.keys_out}, {"--record", &raw.o.record}, {"--trace", &raw.trace}};
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (arg == "--fossil" || arg == "--pace") {
      bool& flag = arg == "--fossil" ? raw.fossil : raw.pace;
      if (flag) return false;
      flag = true;
      continue;
    }
    std::string_view name = arg.substr(0, arg.find('='));
    std::string_view value;
    if (name.size() < arg.size()) {
      value = arg.substr(name.size() + 1);
    } else if (i + 1 < argc) {
      value = argv[++i];
    }
    if (value.empty() || value[0] == '-') return false;
    if (name == "--com" || name == "--drive") {
      if (value.find(';') != std::string_view::npos) return false;
      (name == "--com" ? raw.coms : raw.drives).emplace_back(value);
      continue;
    }
    std::string* text = nullptr;
    for (const Text& t : texts)
      if (name == t.name) text = t.value;
    if (!text || !text->empty()) return false;
    *text = value;
  }
  raw.o.door_args.assign(argv + std::min(i, argc), argv + argc);
  return true;
}

// The usage line names the door's own parameters after the host options.
class DoorFormatter : public CLI::Formatter {
 public:
  explicit DoorFormatter(std::string parameters) : parameters_(std::move(parameters)) {}
  std::string make_usage(const CLI::App*, std::string name) const override {
    return "Usage: " + name + " [OPTIONS] " + parameters_ + "\n";
  }

 private:
  std::string parameters_;
};

// Reads the host options with the option parser; false with `result` set
// when the program should exit (help, version, or an error).
bool ParseWithParser(const std::string& program, int argc, const char* const* argv, const DoorUsage& usage,
                     RawOptions& raw, ParseResult& result) {
  // The standard streams exist while CLI11 runs (host/cli11.h).
  const std::ios_base::Init streams;
  CLI::App app{"Runs the door on a model PC. Host options come before the door's own parameters."};
  app.name(program);
  app.formatter(std::make_shared<DoorFormatter>(usage.parameters));
  app.footer("Door parameters: " + usage.parameters + (usage.environment.empty() ? "" : "\n" + usage.environment) +
             "\nHost options go first; end them with -- when a parameter could look like one.\n"
             "Exit codes: the door's DOS exit code; 1 a host problem; 64 a bad host option.");
  app.prefix_command();
  app.set_version_flag("--version", common::VersionLine(program));
  HostOptions& o = raw.o;
  app.add_option("--drive", raw.drives,
                 "map a DOS drive to a host directory, e.g. C=/srv/bbs, or C=/srv/bbs:links to follow links out of it "
                 "(default C: = .)")
      ->envname("HOPGATE_DRIVE")
      ->delimiter(';')
      ->allow_extra_args(false);
  app.add_option("--com", raw.coms,
                 "attach a COM port to a line: N=listen:[ADDR:]PORT | fd:N | stdio | tty:PATH | pty | none")
      ->envname("HOPGATE_COM")
      ->delimiter(';')
      ->allow_extra_args(false);
  app.add_option("--uart", raw.uart, "UART type: 8250b, 16450, 16550, 16550a (default)")->envname("HOPGATE_UART");
  app.add_flag("--fossil", raw.fossil, "install the FOSSIL driver at int 14h")->envname("HOPGATE_FOSSIL");
  app.add_option("--telnet", raw.telnet, "telnet on socket lines: on (default) or off for raw TCP")
      ->envname("HOPGATE_TELNET");
  app.add_option("--charset", raw.charset,
                 "the caller's character set: cp437 (default), utf8, or auto (by the telnet caller's terminal type)")
      ->envname("HOPGATE_CHARSET");
  app.add_option("--answer-timeout", o.answer_timeout_s,
                 "listen: and pty lines: give up when no caller comes within SECONDS (default: wait for ever)")
      ->envname("HOPGATE_ANSWER_TIMEOUT")
      ->check(CLI::Range(-1, kMaxAnswerTimeoutS));
  app.add_option("--heap", o.heap_kb, "the program's heap in KiB (default 512; DOS programs had at most about 600)")
      ->envname("HOPGATE_HEAP")
      ->check(CLI::Range(1, 1024));
  app.add_flag("--pace", raw.pace, "send at the line rate the door sets, as a modem would")->envname("HOPGATE_PACE");
  app.add_option("--console", raw.console,
                 "the sysop's console: tty, none or listen:PATH (headless, served to hopgate-attach on a Unix socket; "
                 "%N in PATH is the node number) (default: tty when on a terminal)")
      ->envname("HOPGATE_CONSOLE");
  app.add_option("--adapter", raw.adapter, "video adapter: vga (default), ega, mda")->envname("HOPGATE_ADAPTER");
  app.add_option("--screen-dump", o.screen_dump, "write the local screen at exit (.txt, .ans or .png)")
      ->envname("HOPGATE_SCREEN_DUMP");
  app.add_option("--keys-out", o.keys_out, "write the keys left in the BIOS keyboard buffer at exit")
      ->envname("HOPGATE_KEYS_OUT");
  app.add_option("--record", o.record, "record the caller's stream as an asciicast (.cast)")->envname("HOPGATE_RECORD");
  app.add_option("--trace", raw.trace, "io or io:FILE: one line per port access and IRQ, to stderr or FILE")
      ->envname("HOPGATE_TRACE");

  try {
    std::vector<const char*> args(argv, argv + argc);
    app.parse(int(args.size()), args.data());
  } catch (const CLI::Success& e) {
    std::ostringstream out, err;
    result.exit_code = app.exit(e, out, err);
    result.message = out.str() + err.str();
    return false;
  } catch (const CLI::ParseError& e) {
    result.exit_code = kUsageError;
    result.message = program + ": " + e.what() + " (see --help)\n";
    return false;
  }
  o.door_args = app.remaining();
  if (!o.door_args.empty() && o.door_args.front() == "--") {
    o.door_args.erase(o.door_args.begin());
  } else if (!o.door_args.empty() && o.door_args.front().rfind("--", 0) == 0) {
    // The door's own parameters start with the node number; a sysop's typo
    // in a host option must not become one.
    result.exit_code = kUsageError;
    result.message = program + ": unknown option " + o.door_args.front() + " (see --help; end host options with --)\n";
    return false;
  }
  return true;
}

}  // namespace

ParseResult ParseHostOptions(const std::string& program, int argc, const char* const* argv, const DoorUsage& usage) {
  ParseResult result;
  RawOptions raw;
  if (!ReadPlainOptions(argc, argv, raw)) {
    raw = RawOptions();
    if (!ParseWithParser(program, argc, argv, usage, raw, result)) return result;
  }
  HostOptions& o = raw.o;
  const std::vector<std::string>& drives = raw.drives;
  const std::vector<std::string>& coms = raw.coms;
  const std::string &uart = raw.uart, &telnet = raw.telnet, &charset = raw.charset, &console = raw.console,
                    &adapter = raw.adapter, &trace = raw.trace;
  auto fail = [&](const std::string& msg) {
    result.exit_code = kUsageError;
    result.message = program + ": " + msg + "\n";
    return result;
  };
  for (const auto& d : drives) {
    if (d.size() < 3 || d[1] != '=' || !std::isalpha(static_cast<unsigned char>(d[0])))
      return fail("--drive wants LETTER=DIRECTORY, got \"" + d + "\"");
    o.drives[char(std::toupper(static_cast<unsigned char>(d[0])))] = d.substr(2);
  }
  for (const auto& c : coms) {
    size_t eq = c.find('=');
    int n = eq == 1 ? c[0] - '0' : 0;
    if (n < 1 || n > 8 || eq + 1 >= c.size()) return fail("--com wants N=LINE with N 1..8, got \"" + c + "\"");
    o.com[n] = c.substr(eq + 1);
    if (std::string err = CheckLineName(o.com[n]); !err.empty()) return fail("--com " + c + ": " + err);
  }
  if (!uart.empty()) {
    std::string u = Lower(uart);
    if (u == "8250b" || u == "8250")
      o.uart = pc::UartType::k8250B;
    else if (u == "8250a" || u == "16450")
      o.uart = pc::UartType::k16450;
    else if (u == "16550")
      o.uart = pc::UartType::k16550;
    else if (u == "16550a")
      o.uart = pc::UartType::k16550A;
    else
      return fail("unknown --uart \"" + uart + "\" (8250b, 16450, 16550, 16550a)");
  }
  o.fossil = raw.fossil;
  o.pace = raw.pace;
  if (!telnet.empty() && !ParseBool(telnet, o.telnet)) return fail("--telnet wants on or off");
  if (!charset.empty()) {
    std::optional<Charset> c = ParseCharset(charset);
    if (!c) return fail("unknown --charset \"" + charset + "\" (cp437, utf8, auto)");
    o.charset = *c;
  }
  if (!console.empty()) {
    if (Lower(console).rfind("listen:", 0) == 0) {
      o.console = "listen";
      o.console_path = console.substr(7);
      if (o.console_path.empty())
        return fail("--console listen: wants a socket path, e.g. listen:/run/hopgate/node%N.sock");
    } else {
      o.console = Lower(console);
      if (o.console != "tty" && o.console != "none") return fail("--console wants tty, none or listen:PATH");
    }
  }
  if (!adapter.empty()) {
    std::string a = Lower(adapter);
    if (a == "vga")
      o.adapter = pc::Adapter::kVga;
    else if (a == "ega")
      o.adapter = pc::Adapter::kEga;
    else if (a == "mda")
      o.adapter = pc::Adapter::kMda;
    else
      return fail("unknown --adapter \"" + adapter + "\" (vga, ega, mda)");
  }
  if (!trace.empty()) {
    if (trace == "io") {
      o.trace_io = true;
    } else if (trace.rfind("io:", 0) == 0 && trace.size() > 3) {
      o.trace_io = true;
      o.trace_file = trace.substr(3);
    } else {
      return fail("--trace wants io or io:FILE, got \"" + trace + "\"");
    }
  }
  // What is written at the end is checked now, not after the run.
  if (!o.screen_dump.empty())
    if (std::string err = ScreenDumpNameError(o.screen_dump); !err.empty()) return fail("--screen-dump " + err);
  if (!o.record.empty())
    if (std::string err = CastNameError(o.record); !err.empty()) return fail("--record " + err);
  for (const auto& a : o.door_args) {
    if (!o.command_tail.empty()) o.command_tail += ' ';
    o.command_tail += a;
  }
  result.options = std::move(o);
  return result;
}

}  // namespace host
