// Door kit B's local ANSI interpreter: raw output, escape sequences and all,
// carried out on the sysop's screen.
//
// Input: one byte that sets the write size (bits 0-4: 1..32), the status
// bar (bit 5) and MONO (bit 6), then the bytes shown. They are shown twice,
// on two machines: with DoorWriteRaw in writes of that size, and with
// LocalAnsi one character at a time, which is what DoorWriteRaw feeds them
// to. No crash, the cursor stays on the screen, and both screens end alike
// (characters, colours, cursor, colour for the next character).
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/kit_harness.h"
#include "pc/crt.h"
#include "pc/video.h"

namespace {

constexpr const char* kTarget = "qz_ansi";

struct Screen {
  std::string cells;
  int row = 0, col = 0;
  uint8_t attr = 0;
  bool operator==(const Screen&) const = default;
};

Screen Show(std::string_view bytes, uint8_t flags, bool raw) {
  const size_t chunk = 1 + (flags & 31);
  rig::QuarryBbs bbs;
  bbs.door = {{"STATUSBAR", int64_t((flags & 32) != 0)}};
  bbs.config = {{"MONO", int64_t((flags & 64) != 0)}};
  fuzz::QzDoor door(false, bbs);
  Screen screen;
  door.Run(
      [&](kit_b::Kit& kit) {
        for (size_t i = 0; i < bytes.size(); i += chunk) {
          const std::string_view piece = bytes.substr(i, chunk);
          if (raw) {
            kit.DoorWriteRaw(piece);
          } else {
            for (char c : piece) kit.LocalAnsi(c);
          }
          fuzz::ExpectCursorOnScreen(kit.machine(), kTarget);
        }
        pc::Video& v = kit.machine().video();
        screen.cells.assign(reinterpret_cast<const char*>(v.Text()), size_t(v.Rows() * v.Columns() * 2));
        screen.row = v.CursorRow();
        screen.col = v.CursorCol();
        screen.attr = kit.machine().crt().TextAttr();
      },
      kTarget);
  return screen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  if (Show(bytes, data[0], true) != Show(bytes, data[0], false))
    fuzz::Fail(kTarget, "DoorWriteRaw shows other than LocalAnsi character by character");
  return 0;
}
