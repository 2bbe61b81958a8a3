// The real far ends of the COM ports: a telnet server waiting for one caller,
// a socket inherited from a BBS, stdin/stdout, a serial port, a pseudo
// terminal, or nobody. Each is a pc::Line for the UART model and a Pollable
// for the real clock's wait.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
  // A caller is there, as far as the transport knows.
  virtual bool Connected() const { return false; }
  // Queues bytes that go out whole, past the room Transmit grants: a
  // wrapper's own protocol bytes and the escapes of bytes already taken.
  // Dropped while no caller is there.
  virtual void TransmitAll(const uint8_t* data, size_t n) { Transmit(data, n); }
  // Ends the next wait at once: a wrapper holds input for a receiver with room.
  virtual void WakeNow() {}

 protected:
  // For a line that wraps `inner`: the room for TransmitByte and the
  // promised signal reads that `inner` grants become this line's own. The
  // promise is of the answer of inner's last Signals(), which the wrapper
  // passes on (Promise).
  void Borrow(const HostLine& inner) {
    tx_buf_ = inner.tx_buf_;
    tx_end_ = inner.tx_end_;
    // Two loads, not one wide load over both: a wide load of tx_end_, which
    // GiveBack has just stored, would wait for that store to complete.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    tx_limit_ = inner.tx_limit_;
    signal_reads_ = inner.signal_reads_;
  }
  // The answer of inner's Signals(): what its promised reads give.
  pc::ModemSignals Promise(const pc::ModemSignals& answer) {
    signal_snapshot_ = answer;
    return answer;
  }
  // Before a call of `inner`: it gets the promised reads not used, and the
  // bytes stored in its room up to `lent_end` as its own.
  void GiveBack(HostLine& inner, size_t lent_end) const {
    inner.tx_end_ = lent_end;
    inner.signal_reads_ = signal_reads_;
  }
};

// The forms of the line names, in the order the help lists them
// ("listen:[ADDR:]PORT", "fd:N", ...).
std::vector<std::string> LineForms();
// Opens the line `name` names (one of LineForms()). On failure returns null
// and a one-line message in `error`.
std::unique_ptr<HostLine> OpenLine(std::string_view name, const LineOptions& opts, std::string& error);
// "" when `name` has the form of one of those lines, else the one-line error
// OpenLine would give for its form: the options check it before a run.
std::string CheckLineName(std::string_view name);

}  // namespace host
