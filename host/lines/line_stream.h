// The common body of the lines that are byte streams on host fds (sockets,
// stdio, serial ports, ptys). Output is batched into few large writes; input
// is read only while the UART has room, into a small buffer, so a flood waits
// in the host; carrier comes from the fds' hang-up conditions; a DTR drop
// hangs up after the queued output has gone out. No call blocks except the
// bounded drain when the line is destroyed.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "host/lines/line.h"
#include "host/lines/line_events.h"

namespace host {

class StreamLine : public HostLine {
 public:
  static constexpr size_t kOutCap = 64 * 1024;  // output held for the caller
  static constexpr size_t kInCap = 4 * 1024;    // input held for the UART

  ~StreamLine() override;

  size_t Receive(uint8_t* buf, size_t max) override;
  size_t Transmit(const uint8_t* buf, size_t n) override;
  bool CanTransmit() override;
  void Flush() override;
  pc::ModemSignals Signals() override;
  void SetControl(bool dtr, bool rts) override;
  void WantReceive(bool want) override { want_ = want; }

  int PollFd() override { return events_.Fd(); }
  short PollEvents() override;
  // A wait that found nothing on the line's fds spares the look at them
  // that follows it (one system call per wake of a waiting door).
  void Polled(short revents) override { wait_quiet_ = revents == 0; }

  std::string Where() const override { return where_; }
  LineCounters Counters() const override { return counters_; }
  size_t QueuedOut() const override { return tx_end_ - out_begin_; }
  size_t QueuedIn() const override { return in_end_ - in_begin_; }
  bool Connected() const override { return state_ == State::kConnected; }
  void TransmitAll(const uint8_t* data, size_t n) override {
    Unsnap();
    if (state_ == State::kConnected) Append(data, n);
  }
  void WakeNow() override { events_.WakeNow(); }

 protected:
  enum class Io {
    kSocket,  // recv/send with per-call flags
    kFile,    // read/write on an O_NONBLOCK description (or a regular file)
    kPolled,  // a blocking description shared with others: poll first, write at most PIPE_BUF
  };
  enum class Owned { kNo, kYes };  // whether releasing the line closes the fds
  enum class State {
    kWaiting,    // no caller yet (a pty: nobody has its slave open)
    kConnected,  // a caller is there
    kClosing,    // the door hung up: queued output goes out, then the connection ends
    kGone,       // the connection has ended; it does not come back
  };

  explicit StreamLine(std::string where);
  bool EventsOk() const { return events_.Ok(); }

  // Uses these fds for the caller (the same fd for a socket).
  void Attach(int in_fd, Io in_io, int out_fd, Io out_io, Owned owned) {
    Attach(in_fd, in_io, owned, out_fd, out_io, owned);
  }
  void Attach(int in_fd, Io in_io, Owned in_owned, int out_fd, Io out_io, Owned out_owned);
  // The caller is there: DCD rises.
  void Connect();
  State state() const { return state_; }
  int in_fd() const { return in_fd_; }
  // The end of the run shuts a socket down (sends FIN) before closing it.
  void SetShutdownAtEnd() { shutdown_at_end_ = true; }

  // The caller is gone: DCD drops, queued output is dropped, the fds are
  // released. A pty overrides it to wait for its far end to come back.
  virtual void Lost();
  // Nobody there for now, but the fds stay: DCD low, output discarded.
  void Absent();
  // DTR dropped after the door had raised it.
  virtual void HangUp();
  // DTR or RTS changed, once the door has raised DTR (a tty passes them on).
  virtual void Control(bool /*dtr*/, bool /*rts*/) {}
  // Every pump: state that can only be sampled (modem lines, a pty's far end).
  virtual void Sample(bool /*ticked*/) {}
  // A ready fd that is not one of the stream's own (a listening socket, a signalfd).
  virtual void OnReady(int /*fd*/, uint32_t /*events*/) {}
  // Before the wait: watch the subclass's own fds.
  virtual void AddInterest() {}
  // Just before the fds are released (closed or left to their owner).
  virtual void BeforeRelease() {}

  // Learns what the host has for the line (one epoll_wait without waiting)
  // when a wait has passed or some time has gone by since the last look.
  void MaybePump() {
    if (pump_due_ || PumpTime()) Pump();
  }
  // Ends the run: queued output goes out within a bounded time, the
  // connection ends as the transport wants, the fds are released. Subclasses
  // that restore something in BeforeRelease call it in their destructor.
  void Finish();

  LineEvents events_;

 private:
  bool PumpTime();
  void Pump();
  // The room TransmitByte may fill without a call: what Transmit's own
  // one-byte path would take. Kept after every change of state_ or out_begin_.
  void Refit();
  // Takes back the reads of a signals answer not used yet, before anything
  // that could change the answer or counts polls.
  void Unsnap() {
    polls_ -= signal_reads_;
    signal_reads_ = 0;
  }
  void Fill();
  void FlushSome();
  void Append(const uint8_t* data, size_t n);
  void PeerHungUp();
  void ProgressClosing();
  void DiscardInput();
  void DrainBlocking(int64_t deadline_us);
  void AwaitEofBlocking(int64_t deadline_us);
  void Release();
  ssize_t ReadFd(uint8_t* buf, size_t n);
  ssize_t WriteFd(const uint8_t* buf, size_t n);

  std::string where_;
  State state_ = State::kWaiting;
  int in_fd_ = -1;
  int out_fd_ = -1;
  Io in_io_ = Io::kFile;
  Io out_io_ = Io::kFile;
  Owned in_owned_ = Owned::kNo;
  Owned out_owned_ = Owned::kNo;
  bool in_always_ready_ = false;  // epoll cannot watch it (a regular file)
  bool out_always_ready_ = false;
  bool shutdown_at_end_ = false;
  bool shut_wr_ = false;
  bool finished_ = false;
  bool want_ = true;         // the UART has room
  bool readable_ = false;    // a read may find something
  bool pump_due_ = true;     // a wait has passed since the last pump
  bool wait_quiet_ = false;  // the last wait found none of our fds ready
  uint32_t polls_ = 0;       // calls between looks at the clock
  int64_t last_pump_us_ = 0;
  int64_t closing_deadline_us_ = 0;

  bool dtr_ = false;
  bool dtr_raised_ = false;  // the door has raised DTR at least once

  std::unique_ptr<char8_t[]> out_;  // [out_begin_, tx_end_) waits for the host (char8_t: see pc::Line::tx_buf_)
  size_t out_begin_ = 0;
  std::unique_ptr<uint8_t[]> in_;  // [in_begin_, in_end_) waits for the UART
  size_t in_begin_ = 0;
  size_t in_end_ = 0;

  LineCounters counters_;
};

}  // namespace host
