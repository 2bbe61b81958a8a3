// The two-line status bar at the top of the local screen, written straight
// into the colour text memory field by field.
#include <algorithm>
#include <cmath>

#include "kit_b/kit.h"
#include "pc/machine.h"

namespace kit_b {

namespace {

constexpr uint16_t kStatusSeg = 0xB800;

// NaN and infinities show as 0. The clamp stays just under the int64_t limit of about 9.223e18,
// because llround gives no defined result beyond it.
Text Rounded(double v) {
  if (!std::isfinite(v)) return "0";
  return IntStr(int64_t(std::llround(std::clamp(v, -9.2e18, 9.2e18))));
}

char Flag(uint8_t on, char letter) { return on ? letter : char(letter - 'A' + 'a'); }

}  // namespace

// Column and row count from 1, with 2 bytes per cell and 160 per row: column 43, row 2 starts at
// 160 + 84 = 244. The cursor and the window of Crt play no part, so the door's own output position
// is undisturbed.
void Kit::StatusWrite(int column, int row, std::string_view text, uint8_t foreground, uint8_t background) {
  pc::Memory& mem = m_.mem();
  const uint8_t attribute = uint8_t(foreground + 16 * background);
  uint32_t offset = uint32_t((row - 1) * 160 + (column - 1) * 2);
  for (char c : text) {
    // Stops at the end of the 32 KB text memory. A negative start wraps to a huge unsigned offset
    // and ends here too.
    if (offset + 1 >= 0x8000) break;
    // The cast to uint8_t keeps a character above 127 from sign-extending into the attribute byte.
    mem.Write16(pc::Linear(kStatusSeg, uint16_t(offset)), uint16_t(uint8_t(c) | attribute << 8));
    offset += 2;
  }
}

void Kit::DrawStatusBar(int mode) {
  const NodeConfig& c = node_config_;
  const DoorInfo& d = door_info_;
  const uint8_t fg = c.STATUSFG(), bg = c.STATUSBG();

  auto name = [&] {
    const Text text = PadRight(d.USERNAME(), 28);
    // While paged, the paged colour with its top bit inverted stands for
    // the foreground, on the bar's background.
    StatusWrite(1, 1, text, d.PAGED() ? uint8_t(c.PAGEDCOLOR() + 128) : fg, bg);
  };
  auto location = [&] { StatusWrite(1, 2, PadRight(d.LOCATION(), 28), fg, bg); };
  auto time = [&] { StatusWrite(43, 1, "Left: " + PadRight(IntStr(TimeLeft() / 60), 11), fg, bg); };
  auto memory = [&] {
    const size_t free_bytes = m_.runner().heap().MemAvail();
    StatusWrite(76, 1, PadLeft(IntStr(int64_t(free_bytes / 1000)) + "kb", 5), fg, bg);
  };
  auto flags = [&] {
    std::string f = "Flags:[";
    f += Ansi() ? 'A' : 'a';
    f += Flag(d.SFLAG(), 'S');
    f += Flag(d.CFLAG(), 'C');
    f += Flag(d.CAPTURE(), 'Q');
    f += Flag(d.FFLAG(), 'F');
    f += "-]";
    StatusWrite(61, 1, f, fg, bg);
  };
  auto blank = [&](uint8_t f, uint8_t b) {
    StatusWrite(1, 1, Text(80, ' '), f, b);
    StatusWrite(1, 2, Text(80, ' '), f, b);
  };

  switch (mode) {
    case 1:
      name();
      StatusWrite(30, 1, "SecLvl:[" + PadRight(IntStr(d.SECURITY()), 3) + "]", fg, bg);
      time();
      flags();
      memory();
      location();
      StatusWrite(30, 2, "CnfAxs:[" + PadRight(UpperStr(d.CONFACCESS()), 3) + "]", fg, bg);
      StatusWrite(43, 2, "UL:" + PadRight(Rounded(d.UPBYTES()) + "(" + IntStr(d.UPFILES()) + ")", 16), fg, bg);
      StatusWrite(62, 2, "DL:" + PadRight(Rounded(d.DLBYTES()) + "(" + IntStr(d.DLFILES()) + ")", 16), fg, bg);
      break;
    case 2:
      name();
      location();
      break;
    case 3:
      if (!d.USERNAME().empty()) time();
      memory();
      break;
    case 4: blank(fg, bg); break;
    case 5: flags(); break;
    case 6: blank(0, 0); break;
    default: break;
  }
}

}  // namespace kit_b
