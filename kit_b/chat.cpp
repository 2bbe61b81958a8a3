// The sysop's chat with the caller: opened and closed by F1 (or the sysop's
// ESC, or "EXIT" on a line of its own from either side), run inside the
// poll that started it, with each side's colour and word wrap at column 80.
#include "common/ascii.h"
#include "kit_b/kit.h"
#include "pc/machine.h"

namespace kit_b {

namespace {

using common::ascii::kBs;
using common::ascii::kCr;
using common::ascii::kTab;
constexpr uint8_t kCtrlX = 24;
constexpr size_t kWrapWidth = 80;
constexpr std::string_view kSysopColour = "@X02", kCallerColour = "@X05";

}  // namespace

void Kit::SysopChat() {
  if (!chat_active_) {
    DoorWrite("\r\n\nEnding Chat.\r\n");
    return;
  }
  DoorWrite("\r\n\nThis is Sysop, How can I help you?\r\n");
  door_info_.set_CHATTED(1);
  door_info_.set_PAGED(0);
  if (!door_info_.USERNAME().empty() && StatusShown()) DrawStatusBar(1);
  KeySource speaker = KeySource::kLocal;
  if (Ansi()) DoorWrite(kSysopColour);
  std::string line;
  while (chat_active_) {
    idle_ticks_ = Ticks();  // a chat never times out for inactivity
    const uint8_t k = DoorPollKey();
    // Whoever pressed the last key speaks, also with a hot key (k = 0).
    if (key_source_ != speaker) {
      speaker = key_source_;
      if (Ansi()) DoorWrite(speaker == KeySource::kLocal ? kSysopColour : kCallerColour);
    }
    if (k == kBs) {
      EraseBack(1);
      if (!line.empty()) line.pop_back();
    } else if (k == kTab) {
      if (line.size() < kWrapWidth - 1) {
        const size_t n = (line.size() / 8 + 1) * 8 - line.size();
        for (size_t i = 0; i < n; ++i) {
          DoorWriteRaw(" ");
          line += ' ';
        }
      }
    } else if (k == kCr) {
      DoorWriteRawLn("");
      if (UpperStr(line).view() == "EXIT") {
        chat_active_ = false;
        DoorWrite("\r\n\n@X07Ending Chat.\r\n");
      }
      line.clear();
    } else if (k == kCtrlX) {
      EraseBack(uint8_t(line.size()));
      line.clear();
    } else if (k >= 32) {
      line += char(k);
      std::string moved;
      if (line.size() >= kWrapWidth) {
        const size_t blank = line.rfind(' ');
        if (line.back() == ' ' || blank == std::string::npos) {
          line.clear();
        } else {
          for (size_t i = 0; i < kWrapWidth - (blank + 1); ++i) DoorWriteRaw("\b \b");
          moved = line.substr(blank + 1);
          line = moved;
        }
      }
      if (moved.empty()) {
        DoorWriteRaw(std::string(1, char(k)));
      } else {
        DoorWriteRaw("\r\n" + moved);
      }
    }
  }
}

}  // namespace kit_b
