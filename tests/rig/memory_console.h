// An in-memory sysop console for the test rig: keys the script presses are
// fed to the BIOS buffer as it has room; the screen is read from video memory;
// the sysop messages are kept.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "pc/console_device.h"

namespace rig {

class MemoryConsole : public pc::ConsoleDevice {
 public:
  void Pump(pc::Keyboard& kb) override;
  void Present(pc::Video&) override {}
  void Tone(int hz) override { last_tone_ = hz; }
  void SysopMessage(std::string_view line) override { sysop_messages_.emplace_back(line); }

  // The sysop presses a key: scan code << 8 | character.
  void Press(uint16_t key) { keys_.push_back(key); }
  void Type(std::string_view text);
  size_t Pending() const { return keys_.size(); }
  int last_tone() const { return last_tone_; }
  // Every sysop message so far, in CP437, in order.
  const std::vector<std::string>& SysopMessages() const { return sysop_messages_; }

 private:
  std::deque<uint16_t> keys_;
  int last_tone_ = 0;
  std::vector<std::string> sysop_messages_;
};

}  // namespace rig
