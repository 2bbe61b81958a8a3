#include "host/lines/line_stream.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

namespace host {

namespace {

// The output array holds kOutCap bytes of the door's data; twice that leaves
// room for what a wrapper adds past that room (TransmitAll): telnet's doubled
// 0xFF bytes and the protocol's own replies.
constexpr size_t kOutArray = 2 * StreamLine::kOutCap + 1024;

// How often a busy line looks at the host without a wait in between.
constexpr int64_t kPumpIntervalUs = 2000;
// Calls of Signals/CanTransmit between looks at the clock.
constexpr uint32_t kPollsPerClockLook = 64;
// How long a hang-up waits for the queued output to go out and for the
// caller to close its side.
constexpr int64_t kHangupLingerUs = 5000000;
// At the end of the run: for the queued output, then for the caller's close.
constexpr int64_t kFinalDrainUs = 2000000;
constexpr int64_t kFinalEofUs = 1000000;

int64_t MonoUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool WouldBlock(int e) { return e == EAGAIN || e == EWOULDBLOCK; }

// For a blocking fd: whether a call would return now. A hang-up or error
// counts as ready, so the call reports it.
bool Ready(int fd, short events) {
  pollfd p{fd, events, 0};
  int r;
  do {
    r = poll(&p, 1, 0);
  } while (r < 0 && errno == EINTR);
  return r > 0;
}

}  // namespace

StreamLine::StreamLine(std::string where)
    : where_(std::move(where)), out_(new char8_t[kOutArray]), in_(new uint8_t[kInCap]) {
  tx_buf_ = out_.get();
}

StreamLine::~StreamLine() { Finish(); }

void StreamLine::Attach(int in_fd, Io in_io, Owned in_owned, int out_fd, Io out_io, Owned out_owned) {
  in_fd_ = in_fd;
  out_fd_ = out_fd;
  in_io_ = in_io;
  out_io_ = out_io;
  in_owned_ = in_owned;
  out_owned_ = out_owned;
}

void StreamLine::Connect() {
  Unsnap();
  state_ = State::kConnected;
  Refit();
  readable_ = true;
  pump_due_ = true;
}

// ---- the door's side -------------------------------------------------------

size_t StreamLine::Receive(uint8_t* buf, size_t max) {
  Unsnap();
  MaybePump();
  if (in_begin_ == in_end_) Fill();
  size_t n = std::min(max, in_end_ - in_begin_);
  if (n == 0) return 0;
  std::memcpy(buf, in_.get() + in_begin_, n);
  in_begin_ += n;
  if (in_begin_ == in_end_) in_begin_ = in_end_ = 0;
  return n;
}

size_t StreamLine::Transmit(const uint8_t* buf, size_t n) {
  Unsnap();
  if (state_ != State::kConnected) return n;  // nobody there: discarded
  // The common case, one byte, where TransmitByte would store it.
  if (n == 1 && tx_end_ < tx_limit_) {
    out_[tx_end_++] = char8_t(buf[0]);
    return 1;
  }
  size_t queued = tx_end_ - out_begin_;
  if (queued >= kOutCap) {
    FlushSome();
    if (state_ != State::kConnected) return n;
    queued = tx_end_ - out_begin_;
    if (queued >= kOutCap) return 0;
  }
  size_t take = std::min(n, kOutCap - queued);
  Append(buf, take);
  if (tx_end_ - out_begin_ >= kOutCap) FlushSome();
  return take;
}

bool StreamLine::CanTransmit() {
  Unsnap();
  if (state_ != State::kConnected) return true;
  if (tx_end_ - out_begin_ < kOutCap) return true;
  if (pump_due_ || (++polls_ % kPollsPerClockLook == 0 && PumpTime())) Pump();
  return state_ != State::kConnected || tx_end_ - out_begin_ < kOutCap;
}

void StreamLine::Flush() {
  Unsnap();
  if (out_begin_ != tx_end_) FlushSome();
  ProgressClosing();
}

pc::ModemSignals StreamLine::Signals() {
  Unsnap();
  if (pump_due_ || (++polls_ % kPollsPerClockLook == 0 && PumpTime())) Pump();
  pc::ModemSignals s;
  s.dcd = state_ == State::kConnected;
  // Ready while output has room, and always once the caller is gone, so a
  // send after the drop never waits.
  s.cts = s.dsr = !s.dcd || tx_end_ - out_begin_ < kOutCap;
  // The calls up to the next look at the clock would change nothing and
  // give the same (TransmitByte keeps room for one more byte): they are
  // answered without a call, and counted now.
  if (!pump_due_) {
    signal_reads_ = kPollsPerClockLook - 1 - polls_ % kPollsPerClockLook;
    polls_ += signal_reads_;
    signal_snapshot_ = s;
  }
  return s;
}

void StreamLine::SetControl(bool dtr, bool rts) {
  Unsnap();
  // Until the door raises DTR the lines stay as the BBS handed them over: a
  // driver that programs the UART before its first send must not hang up.
  if (!dtr && !dtr_raised_) return;
  dtr_raised_ = true;
  bool dropped = dtr_ && !dtr;
  dtr_ = dtr;
  Control(dtr, rts);
  if (dropped) HangUp();
}

// ---- the host's side -------------------------------------------------------

short StreamLine::PollEvents() {
  Unsnap();
  pump_due_ = true;
  wait_quiet_ = false;
  bool queued = out_begin_ != tx_end_;
  bool have_input = in_begin_ != in_end_;
  uint32_t in_ev = 0;
  uint32_t out_ev = 0;
  if (state_ == State::kConnected) {
    // Hang-ups are always of interest; input only while the UART has room
    // and nothing read is still waiting for it.
    in_ev = uint32_t(EPOLLRDHUP) | (want_ && !have_input ? uint32_t(EPOLLIN) : 0u);
    out_ev = queued ? uint32_t(EPOLLOUT) : 0u;
    if ((want_ && have_input) || (want_ && in_always_ready_) || (queued && out_always_ready_)) events_.WakeNow();
  } else if (state_ == State::kClosing) {
    in_ev = uint32_t(EPOLLIN | EPOLLRDHUP);
    out_ev = queued ? uint32_t(EPOLLOUT) : 0u;
  } else if (want_ && have_input) {
    events_.WakeNow();  // what the caller sent before leaving still goes to the UART
  }
  if (in_fd_ >= 0) {
    if (in_fd_ == out_fd_) {
      events_.Want(in_fd_, in_ev | out_ev);
    } else {
      if (!events_.Want(in_fd_, in_ev)) in_always_ready_ = true;
      if (out_fd_ >= 0 && !events_.Want(out_fd_, out_ev)) out_always_ready_ = true;
    }
  }
  AddInterest();
  return POLLIN;
}

bool StreamLine::PumpTime() { return MonoUs() - last_pump_us_ >= kPumpIntervalUs; }

void StreamLine::Refit() {
  tx_limit_ = state_ == State::kConnected ? std::min(out_begin_ + kOutCap - 1, kOutArray) : 0;
}

void StreamLine::Pump() {
  Unsnap();
  pump_due_ = false;
  last_pump_us_ = MonoUs();
  LineEvents::Ready ready[4];
  bool ticked = false;
  size_t n = 0;
  if (wait_quiet_) {
    wait_quiet_ = false;
  } else {
    n = events_.Harvest(ready, 4, ticked);
  }
  bool hup = false;
  for (size_t i = 0; i < n; ++i) {
    int fd = ready[i].fd;
    uint32_t ev = ready[i].events;
    if (fd == in_fd_ || fd == out_fd_) {
      if (fd == in_fd_ && (ev & EPOLLIN)) readable_ = true;
      if (ev & (EPOLLHUP | EPOLLRDHUP | EPOLLERR)) hup = true;
    } else {
      OnReady(fd, ev);
    }
  }
  if (in_always_ready_) readable_ = true;
  Sample(ticked);
  if (hup) PeerHungUp();
  if (out_begin_ != tx_end_) FlushSome();
  ProgressClosing();
}

void StreamLine::Fill() {
  if (state_ != State::kConnected || !want_ || !readable_) return;
  ssize_t r = ReadFd(in_.get(), kInCap);
  if (r > 0) {
    if (size_t(r) < kInCap) readable_ = false;  // most likely all there was
    in_end_ = size_t(r);
  } else if (r < 0 && WouldBlock(errno)) {
    readable_ = false;
  } else {
    Lost();  // end of input or an error: the caller has gone
  }
}

void StreamLine::FlushSome() {
  while (out_begin_ != tx_end_ && out_fd_ >= 0) {
    size_t len = tx_end_ - out_begin_;
    ssize_t w = WriteFd(reinterpret_cast<const uint8_t*>(out_.get()) + out_begin_, len);
    if (w > 0) {
      out_begin_ += size_t(w);
      if (size_t(w) < len) break;  // the host's buffer is full
    } else if (w < 0 && errno == EINTR) {
      continue;
    } else if (w < 0 && WouldBlock(errno)) {
      break;
    } else {
      Lost();  // EPIPE, ECONNRESET, EIO: the caller has gone
      return;
    }
  }
  if (out_begin_ == tx_end_) out_begin_ = tx_end_ = 0;
  Refit();
}

void StreamLine::Append(const uint8_t* data, size_t n) {
  if (tx_end_ + n > kOutArray && out_begin_ > 0) {
    std::memmove(out_.get(), out_.get() + out_begin_, tx_end_ - out_begin_);
    tx_end_ -= out_begin_;
    out_begin_ = 0;
    Refit();
  }
  // Only protocol replies to a caller who reads nothing can overrun the
  // slack; they are dropped rather than held without bound.
  n = std::min(n, kOutArray - tx_end_);
  std::memcpy(out_.get() + tx_end_, data, n);
  tx_end_ += n;
}

void StreamLine::PeerHungUp() {
  if (state_ != State::kConnected) return;
  // What the caller sent before leaving, as far as it fits, still reaches the door.
  if (in_begin_ == in_end_) {
    bool want = want_;
    want_ = true;
    readable_ = true;
    Fill();
    want_ = want;
  }
  Lost();
}

void StreamLine::Lost() {
  if (state_ == State::kGone) return;
  Unsnap();
  state_ = State::kGone;
  out_begin_ = tx_end_ = 0;
  Refit();
  Release();
}

void StreamLine::Absent() {
  Unsnap();
  state_ = State::kWaiting;
  out_begin_ = tx_end_ = 0;
  Refit();
}

void StreamLine::HangUp() {
  if (state_ != State::kConnected) return;
  Unsnap();
  state_ = State::kClosing;
  Refit();
  closing_deadline_us_ = MonoUs() + kHangupLingerUs;
  FlushSome();
  ProgressClosing();
}

void StreamLine::ProgressClosing() {
  if (state_ != State::kClosing) return;
  // What the caller sends after the hang-up is dropped at once, also while
  // output still waits: unread, it would end every wait at once.
  DiscardInput();
  if (state_ != State::kClosing) return;
  bool late = MonoUs() >= closing_deadline_us_;
  if (out_begin_ != tx_end_ && !late) return;
  if (out_io_ != Io::kSocket) {
    state_ = State::kGone;
    Release();
    return;
  }
  if (!shut_wr_) {
    // FIN after the last byte; the caller's client closes in turn.
    shutdown(out_fd_, SHUT_WR);
    shut_wr_ = true;
  }
  if (late) {
    state_ = State::kGone;
    Release();
  }
}

// Reads and drops what the caller still sends after a hang-up, so closing
// the socket does not reset the connection; its end of input ends the line.
void StreamLine::DiscardInput() {
  uint8_t scratch[4096];
  for (;;) {
    ssize_t r = ReadFd(scratch, sizeof scratch);
    if (r > 0) continue;
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && WouldBlock(errno)) return;
    state_ = State::kGone;
    Release();
    return;
  }
}

void StreamLine::Finish() {
  if (finished_) return;
  finished_ = true;
  if (state_ == State::kConnected || state_ == State::kClosing) {
    int64_t now = MonoUs();
    DrainBlocking(now + kFinalDrainUs);
    if (out_fd_ >= 0 && out_io_ == Io::kSocket && (shutdown_at_end_ || state_ == State::kClosing)) {
      if (!shut_wr_) shutdown(out_fd_, SHUT_WR);
      shut_wr_ = true;
      AwaitEofBlocking(MonoUs() + kFinalEofUs);
    }
  }
  Release();
}

void StreamLine::DrainBlocking(int64_t deadline_us) {
  for (;;) {
    FlushSome();
    if (out_begin_ == tx_end_ || out_fd_ < 0) return;
    int64_t left = deadline_us - MonoUs();
    if (left <= 0) return;
    pollfd p{out_fd_, POLLOUT, 0};
    if (poll(&p, 1, int((left + 999) / 1000)) < 0 && errno != EINTR) return;
  }
}

void StreamLine::AwaitEofBlocking(int64_t deadline_us) {
  uint8_t scratch[4096];
  while (in_fd_ >= 0) {
    ssize_t r = ReadFd(scratch, sizeof scratch);
    if (r > 0 || (r < 0 && errno == EINTR)) continue;
    if (r == 0 || !WouldBlock(errno)) return;
    int64_t left = deadline_us - MonoUs();
    if (left <= 0) return;
    pollfd p{in_fd_, POLLIN, 0};
    if (poll(&p, 1, int((left + 999) / 1000)) < 0 && errno != EINTR) return;
  }
}

void StreamLine::Release() {
  if (in_fd_ < 0 && out_fd_ < 0) return;
  BeforeRelease();
  if (in_fd_ >= 0) events_.Want(in_fd_, 0);
  if (out_fd_ >= 0) events_.Want(out_fd_, 0);
  if (in_fd_ >= 0 && in_owned_ == Owned::kYes) close(in_fd_);
  if (out_fd_ >= 0 && out_fd_ != in_fd_ && out_owned_ == Owned::kYes) close(out_fd_);
  in_fd_ = out_fd_ = -1;
}

ssize_t StreamLine::ReadFd(uint8_t* buf, size_t n) {
  if (in_fd_ < 0) return 0;
  ++counters_.read_calls;
  ssize_t r;
  if (in_io_ == Io::kPolled && !Ready(in_fd_, POLLIN)) {
    errno = EAGAIN;
    return -1;
  }
  do {
    r = in_io_ == Io::kSocket ? recv(in_fd_, buf, n, MSG_DONTWAIT) : read(in_fd_, buf, n);
  } while (r < 0 && errno == EINTR);
  if (r > 0) counters_.bytes_in += uint64_t(r);
  return r;
}

ssize_t StreamLine::WriteFd(const uint8_t* buf, size_t n) {
  ++counters_.write_calls;
  ssize_t w;
  if (out_io_ == Io::kPolled) {
    // Ready for output promises room for PIPE_BUF bytes, no more.
    if (!Ready(out_fd_, POLLOUT)) {
      errno = EAGAIN;
      return -1;
    }
    n = std::min<size_t>(n, PIPE_BUF);
  }
  do {
    w = out_io_ == Io::kSocket ? send(out_fd_, buf, n, MSG_DONTWAIT | MSG_NOSIGNAL) : write(out_fd_, buf, n);
  } while (w < 0 && errno == EINTR);
  if (w > 0) counters_.bytes_out += uint64_t(w);
  return w;
}

}  // namespace host
