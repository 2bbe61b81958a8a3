// A UTF-8 caller on a line that carries the PC's code page 437: a line that
// wraps the transport, turns the door's bytes into UTF-8 on their way out
// and the caller's UTF-8 into CP437 bytes on their way in. The UART, the
// capture file and every record above it see CP437 only; telnet below it
// escapes and strips its commands as before (UTF-8 never holds 0xFF).
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "host/lines/charset.h"
#include "host/lines/line.h"

namespace host {

class Utf8Line : public HostLine {
 public:
  explicit Utf8Line(std::unique_ptr<HostLine> inner);

  // At most this many of the caller's bytes are decoded by one Receive, so a
  // flood of bytes that all get dropped cannot hold the UART's service.
  static constexpr size_t kMaxDecodedPerReceive = 4096;

  size_t Receive(uint8_t* buf, size_t max) override;
  // One byte becomes up to three: when the transport takes only part of a
  // character, its rest is held here and goes first, and the byte counts as
  // sent; what the transport refused is refused to the UART too, so a slow
  // caller throttles the door as before.
  size_t Transmit(const uint8_t* buf, size_t n) override;
  bool CanTransmit() override;
  void Flush() override;
  pc::ModemSignals Signals() override { return inner_->Signals(); }
  void SetControl(bool dtr, bool rts) override { inner_->SetControl(dtr, rts); }
  void SetFormat(const pc::LineFormat& format) override { inner_->SetFormat(format); }
  void WantReceive(bool room) override { inner_->WantReceive(room); }

  int PollFd() override { return inner_->PollFd(); }
  short PollEvents() override { return inner_->PollEvents(); }
  void Polled(short revents) override { inner_->Polled(revents); }

  std::string Where() const override { return inner_->Where(); }
  LineCounters Counters() const override { return inner_->Counters(); }
  size_t QueuedOut() const override { return inner_->QueuedOut() + (held_end_ - held_begin_); }
  size_t QueuedIn() const override { return inner_->QueuedIn() + decoder_.Pending(); }
  bool AskTerminalType() override { return inner_->AskTerminalType(); }
  std::optional<std::string> TerminalType() const override { return inner_->TerminalType(); }

 private:
  // Hands the held rest of a character to the transport; true once none is held.
  bool PushHeld();

  std::unique_ptr<HostLine> inner_;
  Utf8Decoder decoder_;
  uint8_t held_[3] = {};
  uint8_t held_begin_ = 0;
  uint8_t held_end_ = 0;
};

// Text a caller sent (a terminal type) as the host may log it: printable
// ASCII as it is, a backslash and a double quote with a backslash before
// them, every other byte as \xNN, so a caller can put neither escape
// sequences nor line ends of its own into the log.
std::string PrintableText(std::string_view caller_text);

// The line for the caller's character set of `opts`: the transport itself
// for CP437, wrapped in a Utf8Line for UTF-8. With kAuto, a telnet line with
// its caller there is asked for the terminal type and the answer chosen by
// (CharsetForTerminal); no answer within opts.terminal_type_wait_ms, a
// refusal, input from the caller before the answer, a stop signal, or a line
// without telnet or caller give CP437. The choice is told on opts.notices.
std::unique_ptr<HostLine> WithCharset(std::unique_ptr<HostLine> line, const LineOptions& opts);

}  // namespace host
