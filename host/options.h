// Host options: flags before the door's own parameters (ended by "--" when
// needed), each also settable as HOPGATE_<NAME> in the environment. The
// door's command line passes through untouched.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/lines/charset.h"
#include "pc/adapter.h"
#include "pc/uart_regs.h"

namespace host {

// The exit code of a bad host option: the usage error of sysexits.h, apart
// from every DOS exit code a door gives (2 would read as "file not found").
constexpr int kUsageError = 64;

struct HostOptions {
  std::map<char, std::string> drives;  // --drive C=DIR
  std::map<int, std::string> com;      // --com 1=LINE
  pc::UartType uart = pc::UartType::k16550A;
  bool fossil = false;
  bool telnet = true;         // on socket lines
  bool pace = false;          // transmit at the rate the divisor sets
  int heap_kb = 512;          // the program's heap, so free memory is a real figure
  int answer_timeout_s = -1;  // listen:/pty lines: how long to wait for the caller, <0 = for ever
  std::string console;        // "tty", "none", "listen" or empty = choose
  std::string console_path;   // listen: the socket's path, %N not yet replaced
  pc::Adapter adapter = pc::Adapter::kVga;
  std::string screen_dump;  // .txt, .ans or .png
  std::string keys_out;
  std::string record;          // asciicast of the caller's stream
  bool trace_io = false;       // trace port accesses and IRQs
  std::string trace_file;      // where to; empty = stderr
  std::string log = "stderr";  // the host's lines: stderr, syslog or a file
  std::string command_tail;    // the door's parameters, joined by blanks
  std::vector<std::string> door_args;
  Charset charset = Charset::kCp437;  // the caller's line: cp437, utf8 or auto
  std::string dropfile;               // the BBS's DOOR32.SYS or DOOR.SYS for this call
  std::string state;                  // with dropfile: the door's directory, %N not yet replaced

  bool operator==(const HostOptions&) const = default;
};

// What --help says of the door's own command line.
struct DoorUsage {
  std::string parameters = "PARAMETERS...";  // e.g. "NODE SELECTOR LOGONFILE TEMPFILE"
  std::string environment;                   // the environment the door reads, one line
};

struct ParseResult {
  std::optional<HostOptions> options;  // empty when the program should exit
  int exit_code = 0;                   // then: 0 after --help or --version, kUsageError after an error
  std::string message;                 // help text, version line or the error (one line)
};

// HOPGATE_<NAME> variables are read from the process environment.
// `usage` names the door's own parameters and environment for --help.
ParseResult ParseHostOptions(const std::string& program, int argc, const char* const* argv,
                             const DoorUsage& usage = {});

}  // namespace host
