/*
 * Turns the command line and the HOPGATE_ environment variables into checked host options, and
 * leaves what follows them on the command line to the door. One table drives the getopt_long list,
 * the variable names, the storing of values and the help text. Control runs from ParseHostOptions
 * into Read, which fills a RawOptions from the command line first and the environment second. Back
 * in ParseHostOptions the raw texts are checked and converted one option at a time. The first
 * error ends the parse with a message and no options.
 */
#include "host/options.h"

#include <getopt.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "common/version.h"
#include "host/dumps/dump.h"
#include "host/lines/line.h"

namespace host {

namespace {

// The lines take the answer timeout in milliseconds as an int.
constexpr int kMaxAnswerTimeoutS = std::numeric_limits<int>::max() / 1000;

// The cast matters: tolower is undefined for a negative char, which a byte above 127 can be where
// char is signed.
std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Case does not matter. On an unknown word `out` keeps its value, so a caller's default survives
// until the error is reported.
bool ParseBool(const std::string& v, bool& out) {
  std::string l = Lower(v);
  if (l == "1" || l == "on" || l == "yes" || l == "true") return out = true, true;
  if (l == "0" || l == "off" || l == "no" || l == "false") return out = false, true;
  return false;
}

// What the command line and the environment give, before it is checked.
struct RawOptions {
  // Text and list values wait here as written. An empty string stands for "not set", so the later
  // checks skip it and the default in HostOptions stays.
  std::vector<std::string> drives, coms;
  std::string uart, console, adapter, telnet, charset, trace, screen_dump, keys_out, record, dropfile, state, log;
  bool fossil = false, pace = false;
  // Numbers go straight in here, since Store has already checked their range; the rest is filled
  // in by ParseHostOptions.
  HostOptions o;
};

enum class Kind {
  kFlag,  // no value on the command line; =1/=0 (on/off, yes/no, true/false) too, and so in the environment
  kText,  // one value, given once
  kList,  // given any number of times; a value may hold several, separated by ';'
  kInt,   // one number in [lo, hi], given once
};

// One host option: its name (the environment variable is HOPGATE_ and the
// name in capitals, '-' as '_'), what it takes, where it goes and its help.
struct Option {
  const char* name;
  Kind kind;
  const char* value;  // the value's name in --help
  std::string help;
  // Of these four member pointers a row sets the one that fits its kind. Store picks by kind and
  // dereferences without a null test, so a row whose kind and pointer disagree is undefined
  // behaviour.
  bool RawOptions::*flag = nullptr;
  std::string RawOptions::*text = nullptr;
  std::vector<std::string> RawOptions::*list = nullptr;
  // Points into HostOptions, not RawOptions like the three above, so Store applies it to `raw.o`.
  int HostOptions::*number = nullptr;
  int lo = 0, hi = 0;
};

// getopt_long returns these in the same int as the table indices, so they must stay above every
// index. The indices in turn must stay below the character codes ':' , '?' and 'h', which come
// back through that int too.
constexpr int kHelpId = 1000, kVersionId = 1001;

// The forms of the line names, one `separator` apart.
std::string LineFormsText(std::string_view separator) {
  std::string text;
  for (const std::string& form : LineForms()) text += (text.empty() ? "" : std::string(separator)) + form;
  return text;
}

// A row's position is its id: it is what getopt_long returns, the index into `given`, and the
// order in --help. After the help text the initialisers are flag, text, list, number, lo and hi,
// so a nullptr holds the place of each pointer skipped.
const Option kOptions[] = {
    {"drive", Kind::kList, "C=DIR",
     "map a DOS drive to a host directory, e.g. C=/srv/bbs, or C=/srv/bbs:links to follow links out of it (default "
     "C: = .)",
     nullptr, nullptr, &RawOptions::drives},
    {"com", Kind::kList, "N=LINE", "attach a COM port to a line: N=" + LineFormsText(" | "), nullptr, nullptr,
     &RawOptions::coms},
    {"uart", Kind::kText, "TYPE", "UART type: 8250b, 16450, 16550, 16550a (default)", nullptr, &RawOptions::uart},
    {"fossil", Kind::kFlag, "", "install the FOSSIL driver at int 14h", &RawOptions::fossil},
    {"telnet", Kind::kText, "on|off", "telnet on socket lines: on (default) or off for raw TCP", nullptr,
     &RawOptions::telnet},
    {"charset", Kind::kText, "SET",
     "the caller's character set: cp437 (default), utf8, or auto (by the telnet caller's terminal type)", nullptr,
     &RawOptions::charset},
    {"answer-timeout", Kind::kInt, "SECONDS",
     "listen: and pty lines: give up when no caller comes within SECONDS (default: wait for ever)", nullptr, nullptr,
     nullptr, &HostOptions::answer_timeout_s, -1, kMaxAnswerTimeoutS},
    {"heap", Kind::kInt, "KB", "the program's heap in KiB (default 512; DOS programs had at most about 600)", nullptr,
     nullptr, nullptr, &HostOptions::heap_kb, 1, 1024},
    {"pace", Kind::kFlag, "", "send at the line rate the door sets, as a modem would", &RawOptions::pace},
    {"console", Kind::kText, "KIND",
     "the sysop's console: tty, none or listen:PATH (headless, served to hopgate-attach on a Unix socket; %N in PATH is "
     "the node number) (default: tty when on a terminal)",
     nullptr, &RawOptions::console},
    {"adapter", Kind::kText, "TYPE", "video adapter: vga (default), ega, mda", nullptr, &RawOptions::adapter},
    {"screen-dump", Kind::kText, "FILE", "write the local screen at exit (.txt, .ans or .png)", nullptr,
     &RawOptions::screen_dump},
    {"keys-out", Kind::kText, "FILE", "write the keys left in the BIOS keyboard buffer at exit", nullptr,
     &RawOptions::keys_out},
    {"record", Kind::kText, "FILE", "record the caller's stream as an asciicast (.cast)", nullptr, &RawOptions::record},
    {"trace", Kind::kText, "io[:FILE]", "one line per port access and IRQ, to stderr or FILE", nullptr,
     &RawOptions::trace},
    {"dropfile", Kind::kText, "PATH",
     "the BBS's DOOR32.SYS or DOOR.SYS for this call: the door's records are built from it, and its line is used "
     "unless --com names that port",
     nullptr, &RawOptions::dropfile},
    {"state", Kind::kText, "DIR",
     "with --dropfile: the directory of the built records and of what the door writes, as the first drive from D: "
     "not mapped (%N in DIR is the node number) (default: the root of C:)",
     nullptr, &RawOptions::state},
    {"log", Kind::kText, "stderr|syslog|FILE",
     "where the host's lines and the outcome line of the run go: stderr (default), syslog (daemon facility) or "
     "appended to FILE with a timestamp (nodes may share one)",
     nullptr, &RawOptions::log},
};
constexpr size_t kOptionCount = std::size(kOptions);

// For example "screen-dump" becomes HOPGATE_SCREEN_DUMP.
std::string EnvName(const Option& opt) {
  std::string env = "HOPGATE_";
  for (const char* c = opt.name; *c; ++c) env += *c == '-' ? '_' : char(std::toupper(static_cast<unsigned char>(*c)));
  return env;
}

// A list value's pieces; empty pieces between ';' are dropped, but a value
// that is empty as a whole is one empty piece, which its check refuses.
void AppendPieces(const std::string& value, std::vector<std::string>& out) {
  if (value.find(';') == std::string::npos) {
    out.push_back(value);
    return;
  }
  // "C=/a;;D=/b" has size 10: the first piece ends at 4, the empty one at 5 is dropped, the last
  // runs from 6 to 10, and `at` becomes 11, which ends the loop. A value of just ";" adds nothing.
  size_t at = 0;
  while (at <= value.size()) {
    size_t end = std::min(value.find(';', at), value.size());
    if (end > at) out.push_back(value.substr(at, end - at));
    at = end + 1;
  }
}

bool ParseInt(const std::string& text, int lo, int hi, int& out) {
  // Without this test "" would pass as 0, because strtol would stop at once on the terminating
  // zero.
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(text.c_str(), &end, 10);
  // The end pointer refuses trailing text such as "12k", and errno a number too big for a long.
  // The range is compared as a long, before the narrowing to int. Leading blanks and a sign are
  // accepted, as strtol takes them.
  if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
  out = int(v);
  return true;
}

// Stores `value` for `opt`, from the command line or (`from_env`) the
// environment; "" or what is wrong with it.
std::string Store(const Option& opt, const std::string& value, bool from_env, RawOptions& raw) {
  // Errors name the source the value came from, so a bad variable is not mistaken for a bad
  // argument.
  const std::string where = from_env ? EnvName(opt) : "--" + std::string(opt.name);
  switch (opt.kind) {
    case Kind::kFlag:
      if (!ParseBool(value, raw.*opt.flag))
        return where + " wants 1 or 0 (on/off, yes/no, true/false), got \"" + value + "\"";
      return "";
    // Any text is accepted here; whether it makes sense is decided in ParseHostOptions, after both
    // sources have been read.
    case Kind::kText: raw.*opt.text = value; return "";
    case Kind::kList: AppendPieces(value, raw.*opt.list); return "";
    case Kind::kInt:
      if (!ParseInt(value, opt.lo, opt.hi, raw.o.*opt.number))
        return where + " wants a number from " + std::to_string(opt.lo) + " to " + std::to_string(opt.hi) + ", got \"" +
               value + "\"";
      return "";
  }
  return "";
}

std::string Help(const std::string& program, const DoorUsage& usage) {
  std::string out = "Usage: " + program + " [OPTIONS] " + usage.parameters +
                    "\nRuns the door on a model PC. Host options come before the door's own\nparameters.\n\n"
                    "Options (each also set by the environment variable shown):\n";
  // The option in a column of 30, its help wrapped at 79.
  auto line = [&out](const std::string& left, const std::string& help) {
    constexpr size_t kColumn = 30, kWidth = 79;
    std::string row = "  " + left;
    // A left part that already reaches column 30 stays on a row of its own and the help starts on
    // the next one.
    row += row.size() < kColumn ? std::string(kColumn - row.size(), ' ') : "\n" + std::string(kColumn, ' ');
    size_t at = 0, width = 0;
    while (at < help.size()) {
      size_t end = help.find(' ', at);
      if (end == std::string::npos) end = help.size();
      const std::string word = help.substr(at, end - at);
      // This leaves 49 characters for the text, counting the blank before the word. The width test
      // keeps a word longer than that from producing an empty row first.
      if (width > 0 && kColumn + width + 1 + word.size() > kWidth) {
        row += "\n" + std::string(kColumn, ' ');
        width = 0;
      }
      if (width > 0) row += ' ', ++width;
      row += word;
      width += word.size();
      at = end + 1;
    }
    out += row + "\n";
  };
  line("-h, --help", "print this help and exit");
  line("--version", "print the version and exit");
  for (const Option& opt : kOptions) {
    std::string left = "--" + std::string(opt.name);
    if (opt.kind != Kind::kFlag) left += " " + std::string(opt.value);
    std::string help = opt.help;
    if (opt.kind == Kind::kList) help += "; may be repeated";
    line(left, help + " [" + EnvName(opt) + "]");
  }
  out += "\nDoor parameters: " + usage.parameters + "\n";
  if (!usage.environment.empty()) out += usage.environment + "\n";
  out +=
      "Host options go first; end them with -- when a parameter could look like\n"
      "one. The command line wins over the environment; a list in the environment\n"
      "is separated by ';'.\n"
      "Exit codes: the door's DOS exit code; 1 a host problem; 64 a bad host option.\n";
  return out;
}

// Reads the command line, then the environment for what it did not set;
// false with `result` set when the program should exit (help, version, or
// an error).
bool Read(const std::string& program, int argc, const char* const* argv, const DoorUsage& usage, RawOptions& raw,
          ParseResult& result) {
  auto fail = [&](const std::string& msg) {
    result.exit_code = kUsageError;
    result.message = program + ": " + msg + "\n";
    return false;
  };
  // Three more than the table: help, version and the all-zero entry that getopt_long needs to find
  // the end.
  option longs[kOptionCount + 3] = {};
  for (size_t i = 0; i < kOptionCount; ++i) {
    const Option& opt = kOptions[i];
    // With a null flag pointer getopt_long returns the last field, the table index. An optional
    // argument is taken only after '=', so in "--fossil 0" the 0 is the first door parameter,
    // while "--fossil=0" turns the option off.
    longs[i] = {opt.name, opt.kind == Kind::kFlag ? optional_argument : required_argument, nullptr, int(i)};
  }
  longs[kOptionCount] = {"help", no_argument, nullptr, kHelpId};
  longs[kOptionCount + 1] = {"version", no_argument, nullptr, kVersionId};

  bool given[kOptionCount] = {};
  int door_start = -1;
  // '+': the first parameter that is no option ends the host options, so the
  // door's own pass through untouched; ':' reports a missing value apart.
  optind = 0;
  // getopt's own messages are turned off, as errors go back through `fail`. The zero in optind
  // above makes glibc start its scan afresh, so a second parse in one process works.
  opterr = 0;
  // getopt_long wants a non-const array, but with '+' it does not reorder the words.
  char* const* args = const_cast<char* const*>(argv);
  for (;;) {
    // The index of the word about to be read, noted before the call moves optind on. optind is 0
    // only before the first call, when that word is argv[1].
    const int token = optind == 0 ? 1 : optind;
    int index = -1;
    const int c = getopt_long(argc, args, "+:h", longs, &index);
    // Reached at the end of the words, at the first that is no option, or after "--", which optind
    // has then passed.
    if (c == -1) break;
    const std::string_view arg = token < argc ? argv[token] : "";
    // The option as written: up to its '=', or all of a word such as "--=x".
    std::string_view written = arg.substr(0, arg.find('='));
    // "--=x" is cut at its '=' to a bare "--", which would read as the end marker in the error
    // message.
    if (written == "--") written = arg;
    // The door's own parameters start with the node number; a sysop's typo
    // in a host option must not become one.
    const std::string unknown = "unknown option " + std::string(written) + " (see --help; end host options with --)";
    if (c == ':') return fail(std::string(written) + " wants a value");
    // Also returned for an ambiguous abbreviation and for a value given to an option that takes
    // none, such as "--help=1".
    if (c == '?') {
      if (arg.rfind("--", 0) == 0) return fail(unknown);
      // A word of one dash is the first of the door's parameters.
      door_start = token;
      break;
    }
    // getopt_long takes an unambiguous abbreviation; a host option is
    // written out in full.
    if (c != 'h' && written != "--" + std::string(longs[c < kHelpId ? c : kOptionCount + (c - kHelpId)].name))
      return fail(unknown);
    // The exit code stays 0 and no options are set. Words after this one are not looked at, nor is
    // the environment, so a bad variable cannot get in the way of the help.
    if (c == 'h' || c == kHelpId) {
      result.message = Help(program, usage);
      return false;
    }
    if (c == kVersionId) {
      result.message = common::VersionLine(program) + "\n";
      return false;
    }
    const std::string name = longs[c].name;
    const Option& opt = kOptions[c];
    // Flags and lists may be repeated: the last flag wins and lists grow.
    if (given[c] && (opt.kind == Kind::kText || opt.kind == Kind::kInt))
      return fail("--" + name + " is given more than once");
    given[c] = true;
    // A bare flag means 1. "--fossil=" has an empty optarg, not a null one, and is refused by
    // ParseBool.
    const std::string value = opt.kind == Kind::kFlag && !optarg ? "1" : optarg ? optarg : "";
    if (std::string err = Store(opt, value, false, raw); !err.empty()) return fail(err);
  }
  // Only when the loop did not stop at a one-dash word. For the words "--fossil 5 --pace" optind
  // is 2, so the door gets both "5" and "--pace".
  if (door_start < 0) door_start = std::min(optind, argc);
  raw.o.door_args.assign(argv + door_start, argv + argc);

  for (size_t i = 0; i < kOptionCount; ++i) {
    // An option given on the command line shuts out its variable entirely: lists are not merged,
    // and even an empty "--log=" keeps HOPGATE_LOG from being used.
    if (given[i]) continue;
    const char* env = std::getenv(EnvName(kOptions[i]).c_str());
    // An empty variable sets nothing.
    if (!env || !*env) continue;
    if (std::string err = Store(kOptions[i], env, true, raw); !err.empty()) return fail(err);
  }
  return true;
}

}  // namespace

// `options` is set only at the very end, so any earlier return leaves it empty, which tells the
// caller to print the message and exit.
ParseResult ParseHostOptions(const std::string& program, int argc, const char* const* argv, const DoorUsage& usage) {
  ParseResult result;
  RawOptions raw;
  if (!Read(program, argc, argv, usage, raw, result)) return result;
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
  // At least one character must follow the '='. The letter is stored in upper case, so "c=/x" and
  // "C=/y" name the same drive and the later one wins.
  for (const auto& d : drives) {
    if (d.size() < 3 || d[1] != '=' || !std::isalpha(static_cast<unsigned char>(d[0])))
      return fail("--drive wants LETTER=DIRECTORY, got \"" + d + "\"");
    o.drives[char(std::toupper(static_cast<unsigned char>(d[0])))] = d.substr(2);
  }
  for (const auto& c : coms) {
    size_t eq = c.find('=');
    // Only a one-character number counts: "10=..." has its '=' at 2 and gives 0, which is refused.
    // So is a value without '=', before `eq + 1` could wrap round.
    int n = eq == 1 ? c[0] - '0' : 0;
    if (n < 1 || n > 8 || eq + 1 >= c.size()) return fail("--com wants N=LINE with N 1..8, got \"" + c + "\"");
    // A repeated port keeps its last line, but each one given must pass the check.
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
  o.screen_dump = raw.screen_dump;
  o.keys_out = raw.keys_out;
  o.record = raw.record;
  o.dropfile = raw.dropfile;
  o.state = raw.state;
  // Checked once both sources are merged, so HOPGATE_STATE without a drop file fails as well.
  if (!o.state.empty() && o.dropfile.empty()) return fail("--state goes with --dropfile");
  if (!raw.log.empty()) o.log = raw.log;
  if (!telnet.empty() && !ParseBool(telnet, o.telnet)) return fail("--telnet wants on or off");
  if (!charset.empty()) {
    std::optional<Charset> c = ParseCharset(charset);
    if (!c) return fail("unknown --charset \"" + charset + "\" (cp437, utf8, auto)");
    o.charset = *c;
  }
  if (!console.empty()) {
    // The keyword is matched in any case, but the path is cut from the text as written, since host
    // paths are case-sensitive: "LISTEN:/run/Node%N" gives "/run/Node%N".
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
  // Matched exactly, unlike the other keywords. "io:" with no file name after it is an error
  // rather than a trace to stderr.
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
  // The tail loses the word boundaries that door_args keeps. The words "5", "" and "x" give "5  x"
  // with two blanks, while an empty first word leaves no trace.
  for (const auto& a : o.door_args) {
    if (!o.command_tail.empty()) o.command_tail += ' ';
    o.command_tail += a;
  }
  // `o` refers into `raw`, which ends with this function, so its contents can be moved out.
  result.options = std::move(o);
  return result;
}

}  // namespace host
