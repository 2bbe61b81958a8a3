#include "host/lines/line_charset.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ostream>

namespace host {

namespace {

// Source bytes converted per call of the transport's Transmit.
constexpr size_t kChunk = 512;

int64_t MonoMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Waits for the answer to the terminal-type question: the caller's type, or
// empty when none came in time (or the wait had to end early).
std::optional<std::string> AwaitTerminalType(HostLine& line, const LineOptions& opts) {
  const int64_t until = MonoMs() + std::max(0, opts.terminal_type_wait_ms);
  for (;;) {
    // A read of nothing: the line looks at its fds and parses what came,
    // leaving the caller's data (if any) where it is.
    uint8_t none = 0;
    line.Receive(&none, 0);
    if (std::optional<std::string> type = line.TerminalType()) return type;
    // Typing that came first stops the line from reading further; it goes to
    // the door as CP437.
    if (!line.Signals().dcd || line.QueuedIn() > 0) return std::nullopt;
    const int64_t left = until - MonoMs();
    if (left <= 0) return std::nullopt;
    line.Flush();
    pollfd p[2] = {{line.PollFd(), line.PollEvents(), 0}, {opts.stop_fd, POLLIN, 0}};
    const int r = poll(p, opts.stop_fd >= 0 ? 2 : 1, int(std::min<int64_t>(left, 100)));
    if (r > 0 && opts.stop_fd >= 0 && p[1].revents) return std::nullopt;
  }
}

}  // namespace

Utf8Line::Utf8Line(std::unique_ptr<HostLine> inner) : inner_(std::move(inner)) {}

size_t Utf8Line::Receive(uint8_t* buf, size_t max) {
  size_t k = 0, read = 0;
  while (k < max && read < kMaxDecodedPerReceive) {
    // The caller's bytes land where their CP437 form goes: decoding never
    // writes ahead of what it has read.
    const size_t r = inner_->Receive(buf + k, max - k);
    if (r == 0) break;
    read += r;
    k += decoder_.Decode(buf + k, r, buf + k);
  }
  return k;
}

size_t Utf8Line::Transmit(const uint8_t* buf, size_t n) {
  if (held_begin_ != held_end_ && !PushHeld()) return 0;
  // The common case, one ASCII byte from the UART's THR.
  if (n == 1 && buf[0] < 0x80) return inner_->Transmit(buf, 1);
  const std::array<Utf8Form, 256>& forms = Cp437ToUtf8();
  uint8_t out[3 * kChunk + 2];
  size_t done = 0;
  while (done < n) {
    const size_t end = std::min(n, done + kChunk);
    size_t m = 0;
    for (size_t i = done; i < end; ++i) {
      const Utf8Form& f = forms[buf[i]];
      std::memcpy(out + m, f.bytes, 3);
      m += f.size;
    }
    const size_t taken = inner_->Transmit(out, m);
    if (taken >= m) {
      done = end;
      continue;
    }
    // Count the bytes whose form went out whole; a form cut in two counts as
    // sent, its rest is held.
    size_t sent = 0;
    while (sent + forms[buf[done]].size <= taken) sent += forms[buf[done++]].size;
    if (sent < taken) {
      const Utf8Form& f = forms[buf[done++]];
      held_begin_ = 0;
      held_end_ = uint8_t(f.size - (taken - sent));
      std::memcpy(held_, f.bytes + (taken - sent), held_end_);
    }
    return done;
  }
  return n;
}

bool Utf8Line::PushHeld() {
  while (held_begin_ < held_end_) {
    const size_t n = inner_->Transmit(held_ + held_begin_, size_t(held_end_ - held_begin_));
    if (n == 0) return false;
    held_begin_ += uint8_t(n);
  }
  held_begin_ = held_end_ = 0;
  return true;
}

bool Utf8Line::CanTransmit() {
  if (held_begin_ != held_end_ && !PushHeld()) return false;
  return inner_->CanTransmit();
}

void Utf8Line::Flush() {
  if (held_begin_ != held_end_) PushHeld();
  inner_->Flush();
}

std::string PrintableText(std::string_view caller_text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(caller_text.size());
  for (char ch : caller_text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\\' || c == '"') {
      out += '\\';
      out += char(c);
    } else if (c >= 0x20 && c <= 0x7E) {
      out += char(c);
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

std::unique_ptr<HostLine> WithCharset(std::unique_ptr<HostLine> line, const LineOptions& opts) {
  Charset charset = opts.charset;
  if (charset == Charset::kAuto) {
    charset = Charset::kCp437;
    if (line->AskTerminalType()) {
      const std::optional<std::string> type = AwaitTerminalType(*line, opts);
      if (type && !type->empty()) charset = CharsetForTerminal(*type);
      if (opts.notice) {
        opts.notice(std::string("caller's terminal: ") +
                    (!type           ? "no answer"
                     : type->empty() ? "not told"
                                     : "\"" + PrintableText(*type) + "\"") +
                    ", sending " + (charset == Charset::kUtf8 ? "UTF-8" : "CP437"));
      }
    }
  }
  if (charset == Charset::kUtf8) return std::make_unique<Utf8Line>(std::move(line));
  return line;
}

}  // namespace host
