// The console of a headless node (`listen:PATH`): the node runs as with no
// console, and serves its local screen and keyboard on a Unix socket for
// hopgate-attach. The node never waits for the sysop: the sockets are
// non-blocking, a slow attach gets only the latest screen (never a backlog),
// and one that sends garbage, or no hello in time, is dropped. An attach that
// says hello takes over from the one before it, which is told so. Lines meant
// for the sysop alone go to stderr too, since nobody may be attached.
//
// With nobody connected the node does nothing more than with no console: the
// listening socket sits in the real clock's wait and raises SIGIO when a
// connection comes, which ends the wait and is the only sign looked at.
#pragma once
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "host/clock.h"
#include "host/consoles/console_wire.h"
#include "host/dumps/dump.h"
#include "pc/console_device.h"

namespace host {

struct ListenConsoleOptions {
  std::string path;
  std::string who;               // what the hello names, e.g. "hopkor node 3"
  std::FILE* messages = stderr;  // where sysop messages go as UTF-8 lines
  int hello_timeout_ms = 5000;   // a peer must say hello within this
  int check_interval_us = 2000;  // while a peer is connected, its socket is looked at no more often
};

class ListenConsole : public pc::ConsoleDevice {
 public:
  // Keys taken from the attach but not yet by the BIOS buffer; past this the
  // socket keeps them.
  static constexpr size_t kMaxQueued = 64;

  explicit ListenConsole(ListenConsoleOptions options);
  ~ListenConsole() override;
  ListenConsole(const ListenConsole&) = delete;
  ListenConsole& operator=(const ListenConsole&) = delete;

  // Creates the socket (mode 0600). A socket left by a node that is gone is
  // replaced; a live one or another kind of file is refused. "" or why not.
  std::string Open();
  // Drops the peers, closes the socket and removes it.
  void Close();

  // What the real clock's wait watches: the listening socket, and the
  // peers while there are any.
  std::vector<Pollable*> Pollables();

  void Pump(pc::Keyboard& kb) override;
  void Present(pc::Video& video) override;
  // An attached sysop sees a busy door's screen within 20 ms: half the
  // usual interval leaves room for the frame's way to the terminal. With
  // nobody attached a presentation is a flag test.
  int64_t PresentIntervalUs() const override { return 10000; }
  void Tone(int hz) override;
  void ProgramEnded(pc::Video& video) override;
  void SysopMessage(std::string_view cp437_line) override;

  // Sends a snapshot to the attach now (Present uses it; tests may call it).
  void Show(const ScreenSnapshot& s);
  // Looks at the sockets now, whatever the interval (tests).
  void CheckSockets();
  bool Attached() const { return attached_.fd >= 0; }
  const std::string& path() const { return options_.path; }

 private:
  struct Peer {
    int fd = -1;
    wire::FrameReader reader{wire::FromAttach};
    std::string out;     // bytes owed to the stream: a frame begun and small frames
    std::string screen;  // the latest screen frame, not yet begun
    int64_t since_us = 0;
  };
  class Watch : public Pollable {
   public:
    Watch(ListenConsole& c, int which) : c_(c), which_(which) {}
    int PollFd() override;
    short PollEvents() override;

   private:
    ListenConsole& c_;
    int which_;
  };

  void Accept();
  void ReadPending(Peer& p);
  void ReadAttached();
  void Drop(Peer& p);
  // Writes what the peer is owed as far as the socket takes it; false when
  // the peer is gone.
  bool Flush(Peer& p);
  void Take(Peer& p);
  void SendScreen();
  bool TakeFrames(const std::vector<wire::Frame>& frames);

  ListenConsoleOptions options_;
  int listen_fd_ = -1;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  // Connections that have not said hello yet: a few, so a probe or a silent
  // peer does not push out an attach that is saying hello; a new one takes
  // the place of the oldest.
  static constexpr int kPendingSlots = 4;
  static constexpr int kAttachedWatch = kPendingSlots + 1;
  std::array<Peer, kPendingSlots> pending_;
  Peer attached_;
  std::array<Watch, kPendingSlots + 2> watches_{Watch{*this, 0}, Watch{*this, 1}, Watch{*this, 2},
                                                Watch{*this, 3}, Watch{*this, 4}, Watch{*this, 5}};
  int64_t last_check_us_ = 0;

  std::deque<uint16_t> queue_;
  std::vector<wire::Frame> frames_;
  int locks_ = -1;  // lock states to set in the BIOS status byte, -1 = none asked

  // The screen as last sent to the attach; cleared for a new attach.
  bool sent_ = false;
  ScreenSnapshot last_;
  uint16_t last_tones_ = 0;
  uint16_t tone_hz_ = 0, tones_ = 0;
};

// The socket path with %N replaced by the node number and %% by %.
std::string ExpandNodePath(const std::string& pattern, int node);

}  // namespace host
