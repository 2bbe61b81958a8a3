// Kit A's events list and file display: any bytes as the EVENTS file of the
// node, read into the next event, and as a text screen shown with both
// display routines. No crash and no hang; the next event's time has at most
// five characters, its data at most 30, and the status bar's event text fits
// its field.
//
// Input: one byte of flags (bit 0 an ANSI caller, bit 1 a caller on the
// UART), then the file.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/kit_harness.h"

namespace {

constexpr const char* kTarget = "events";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  const std::string file(reinterpret_cast<const char*>(data + 1), size - 1);
  rig::KorvenBbs bbs;
  bbs.door = {{"GRAPHICS", (flags & 1) ? "ANS" : "ASC"}};
  fuzz::KitDoor door(flags & 2, bbs);
  door.rig->drive_c.Write("KORVEN/DOORS/EVENTS.1", file);
  door.rig->drive_c.Write("SCREEN.TXT", file);
  door.Run(
      [&](kit_a::Kit& kit) {
        kit.FindNextEvent();
        const kit_a::EventRecord& e = kit.session().NEXTEVENT;
        // With no valid time in the file the last line is chosen all the same;
        // its first word, cut to five, stands as a time that never falls due.
        if (e.time.size() > 5) fuzz::Fail(kTarget, "the next event's time is longer than five characters");
        if (e.data.size() > 30) fuzz::Fail(kTarget, "the event's data is longer than 30 characters");
        if (kit.NextEventText().size() > 80) fuzz::Fail(kTarget, "the event text does not fit the status bar");
        kit.DisplayFile("C:\\SCREEN.TXT");
        fuzz::ExpectCursorOnScreen(kit.machine(), kTarget);
        kit.DisplayFileRaw("C:\\SCREEN.TXT");
        fuzz::ExpectCursorOnScreen(kit.machine(), kTarget);
      },
      kTarget);
  return 0;
}
