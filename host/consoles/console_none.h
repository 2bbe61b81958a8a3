// The headless console (`none`): no screen and no keys. The program runs as
// if the sysop never touched the keyboard; the screen lives on only in video
// memory (and in the dumps written at exit). Lines meant for the sysop alone
// (why the program stopped) go to stderr, one UTF-8 line each.
#pragma once
#include <cstdio>
#include <string>
#include <string_view>

#include "pc/console_device.h"

namespace host {

class HeadlessConsole : public pc::ConsoleDevice {
 public:
  // Sysop messages go to `out` (stderr by default; null: nowhere).
  explicit HeadlessConsole(std::FILE* out = stderr) : out_(out) {}
  void Pump(pc::Keyboard& kb) override;
  void Present(pc::Video& video) override;
  void SysopMessage(std::string_view cp437_line) override;

 private:
  std::FILE* out_;
};

// A CP437 line as one line of UTF-8 text for a log: control bytes and ANSI
// escape sequences removed, bytes 128-255 as their glyphs.
std::string SysopLineUtf8(std::string_view cp437_line);

}  // namespace host
