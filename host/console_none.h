// The headless console (`none`): no screen and no keys. The program runs as
// if the sysop never touched the keyboard; the screen lives on only in video
// memory (and in the dumps written at exit).
#pragma once
#include "pc/console_device.h"

namespace host {

class HeadlessConsole : public pc::ConsoleDevice {
 public:
  void Pump(pc::Keyboard& kb) override;
  void Present(pc::Video& video) override;
};

}  // namespace host
