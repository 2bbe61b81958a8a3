// SIGTERM, SIGINT and SIGHUP for a running door: the BBS or the sysop stops
// the node. The signals arrive through a signalfd, made for the first wait,
// so they wake the idle wait at once (until then a look asks the pending set
// itself); at the next service point the program is stopped as a run-time
// stop is (the exit chain runs: capture file closed, line released, the
// console gives the terminal back), with exit code 128 + the signal.
//
// Also here: what a crash must not leave behind. A terminal put into raw
// mode is registered with its saved settings; a fatal signal (a crash, and
// every other signal whose default action ends the process but the stop
// signals and the ignored ones) puts it back before the process dies of the
// signal as it would have.
#pragma once
#include <termios.h>

#include <csignal>
#include <string_view>

#include "host/clock.h"
#include "pc/service.h"

namespace host {

// Blocks the stop signals for the rest of the process: from here on they
// only ever arrive through a StopSignals or a stdio line's signalfd, and one
// that comes after the door has ended stays pending until the process exits
// instead of killing it on its way out. Call it first thing in main.
void BlockStopSignals();

class StopSignals : public pc::Serviced, public Pollable {
 public:
  // `hangup`: take SIGHUP as well (not when a stdio line owns it as carrier loss).
  explicit StopSignals(bool hangup);
  ~StopSignals() override;
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Looks at the signalfd after a wait that found it readable (or could not
  // tell) and otherwise at most once a millisecond of the host's time, so
  // neither a busy nor a waiting door pays a system call per service point.
  void Service(int64_t now_us) override;
  int PollFd() override;
  short PollEvents() override;
  void Polled(short revents) override;

  // Takes a signal that has come, without stopping anything: the signal, or
  // 0 when none is there (or one was taken already). For the waits before
  // the program runs.
  int Take();
  // The signal that stopped the program, or 0.
  int Caught() const { return caught_; }

 private:
  // One signal taken from the signalfd or the pending set, or 0.
  int TakePending();

  bool made_ = false;  // the signalfd has been made (fd_, -1 if that failed)
  int fd_ = -1;
  sigset_t set_{}, saved_{};
  int caught_ = 0;
  bool look_ = true;     // a signal may have come since the last look
  bool waited_ = false;  // a wait has looked at the signalfd
  int64_t last_look_us_ = 0;
};

// Registers a terminal to put back on a fatal signal: its settings from
// before it was changed, and bytes to write to it first (leave the alternate
// screen, show the cursor). Returns a slot for ForgetTerminal, or -1 when all
// slots are taken. Installs the fatal-signal handlers on first use.
int RestoreTerminalOnCrash(int fd, const termios& saved, std::string_view reset_bytes = {});
// The terminal has been given back normally.
void ForgetTerminal(int slot);

}  // namespace host
