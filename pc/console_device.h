// The sysop's side of the local screen and keyboard, implemented by host/
// (ncurses terminal, headless) and the test rig.
#pragma once
#include <cstdint>
#include <string_view>

namespace pc {

class Keyboard;
class Video;

class ConsoleDevice {
 public:
  virtual ~ConsoleDevice() = default;
  // Moves keys the sysop pressed into the BIOS keyboard buffer while it has
  // room, and keeps the lock states of the status byte current.
  virtual void Pump(Keyboard& kb) = 0;
  // Shows the video memory as it is now. Called before idle waits, after
  // delays and every few milliseconds while the program is busy.
  virtual void Present(Video& video) = 0;
  // How often Present is called while the program is busy.
  virtual int64_t PresentIntervalUs() const { return 20000; }
  // Speaker: a tone of `hz`, 0 = off.
  virtual void Tone(int /*hz*/) {}
  // The program has ended: leave the last picture readable.
  virtual void ProgramEnded(Video& /*video*/) {}
  // A line meant for the sysop alone (an error report, a start-up failure),
  // in CP437, also written to the local screen. A console that shows the
  // screen needs nothing more; one without a screen passes it on.
  virtual void SysopMessage(std::string_view /*cp437_line*/) {}
};

}  // namespace pc
