// Kit A's local ANSI display: everything sent to the caller, escape
// sequences and all, carried out on the sysop's screen.
//
// Input: one byte that sets the write size (1..32) and the status bar's
// screen size (bit 7: 50 lines), then the bytes shown. The display takes any
// bytes, split anywhere, without a crash, and the cursor stays on the screen.
#include <cstdint>
#include <string_view>

#include "fuzz/kit_harness.h"

namespace {
constexpr const char* kTarget = "ansi";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t chunk = 1 + (data[0] & 31);
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  rig::KorvenBbs bbs;
  if (data[0] & 0x80) bbs.config = {{"LINES25", int64_t(0)}, {"LINES50", int64_t(1)}};
  fuzz::KitDoor door(false, bbs);
  door.Run(
      [&](kit_a::Kit& kit) {
        for (size_t i = 0; i < bytes.size(); i += chunk) {
          kit.LocalShow(bytes.substr(i, chunk));
          fuzz::ExpectCursorOnScreen(kit.machine(), kTarget);
        }
      },
      kTarget);
  return 0;
}
