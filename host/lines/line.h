// The real far ends of the COM ports: a telnet server waiting for one caller,
// a socket inherited from a BBS, stdin/stdout, a serial port, a pseudo
// terminal, or nobody. Each is a pc::Line for the UART model and a Pollable
// for the real clock's wait.
#pragma once
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/clock.h"
#include "host/lines/charset.h"
#include "pc/line.h"

namespace host {

enum class Telnet { kOff, kOn };

struct LineOptions {
  // Telnet protocol on socket lines (listen:, fd:); off for raw TCP gateways.
  Telnet telnet = Telnet::kOn;
  // Tells the sysop what the line is doing, one line each ("waiting for a
  // caller on 127.0.0.1:2323", the pty's name). Empty = say nothing.
  std::function<void(const std::string&)> notice;
  // How long opening a listen: or pty line waits for the caller: below 0 for
  // ever, 0 not at all (the caller may come later; DCD rises then), otherwise
  // milliseconds, after which opening fails.
  int answer_timeout_ms = -1;
  // A descriptor that turns readable when the run is being stopped (the stop
  // signals' signalfd): it ends that wait for the caller early. -1 = none.
  int stop_fd = -1;
  // The caller's character set. With kAuto, opening a telnet line whose
  // caller is there asks the terminal type and waits at most
  // `terminal_type_wait_ms` for the answer; without one the line stays CP437.
  Charset charset = Charset::kCp437;
  int terminal_type_wait_ms = 1500;
};

// What a line has done on the host, for benchmarks and tests.
struct LineCounters {
  uint64_t write_calls = 0;  // write/send system calls
  uint64_t read_calls = 0;   // read/recv system calls
  uint64_t bytes_out = 0;    // bytes handed to the host (after telnet escaping)
  uint64_t bytes_in = 0;     // bytes read from the host (before telnet parsing)
};

class HostLine : public pc::Line, public Pollable {
 public:
  // The far end in words for messages: "127.0.0.1:2323", "/dev/pts/4", "stdio".
  virtual std::string Where() const = 0;
  virtual LineCounters Counters() const { return {}; }
  // Bytes the line holds on their way to the caller, and from the caller.
  virtual size_t QueuedOut() const { return 0; }
  virtual size_t QueuedIn() const { return 0; }
  // Asks the caller's terminal for its type (telnet TTYPE); false when the
  // line cannot ask (no telnet, no caller).
  virtual bool AskTerminalType() { return false; }
  // The answer: empty while it has not come, "" when the caller refused.
  virtual std::optional<std::string> TerminalType() const { return std::string(); }
};

// Opens the line a name such as these describes:
//   listen:[ADDR:]PORT   telnet server for one caller (ADDR defaults to 127.0.0.1)
//   fd:N                 a connected socket inherited from the BBS
//   stdio                stdin/stdout
//   tty:PATH             a serial port
//   pty                  a new pseudo terminal; the far end opens its slave
//   none                 no caller ever
// On failure returns null and a one-line message in `error`.
std::unique_ptr<HostLine> OpenLine(std::string_view name, const LineOptions& opts, std::string& error);
// "" when `name` has the form of one of those lines, else the one-line error
// OpenLine would give for its form: the options check it before a run.
std::string CheckLineName(std::string_view name);

}  // namespace host
