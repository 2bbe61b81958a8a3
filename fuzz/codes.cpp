// Kit A's code scanner: texts with X-codes, clear-screen codes, MCI and
// width codes and Control-A written to the caller, shown locally and
// captured.
//
// Input: one byte of flags (bit 0 an ANSI caller, bit 1 a caller on the
// UART, bit 2 capture on, bit 3 local only, bit 4 the first text is the
// pause and the more prompt, strings 71 and 72, instead of being written,
// bit 5 lines written with DoorWriteLn on pages of three lines), then texts
// separated by LF, each expanded in both passes and written. No crash,
// the local cursor stays on the screen, and a remote caller receives exactly
// the pieces of each text (texts without the codes that also talk to the
// caller on their own).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/ascii.h"
#include "fuzz/kit_harness.h"

namespace {

constexpr const char* kTarget = "codes";

// Control-A and the codes that pause, move the cursor or hang up talk to
// the caller while the text is being expanded, besides its pieces.
bool SendsOnItsOwn(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = common::ascii::ToUpper(c);
  for (std::string_view code : {"\x01", "PAUSE", "GOTOXY", "HANGUP"})
    if (upper.find(code) != std::string::npos) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  const bool ansi = flags & 1, remote = flags & 2, capture = flags & 4, local_only = flags & 8;
  const bool lines = flags & 32;
  std::vector<std::string> texts = fuzz::Texts(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));

  rig::KorvenBbs bbs;
  if ((flags & 16) && !texts.empty()) {
    bbs.strings.resize(72);
    bbs.strings[70] = bbs.strings[71] = texts.front();
    texts.erase(texts.begin());
  }
  bbs.door = fuzz::ConferenceFields();
  bbs.door.insert(
      bbs.door.end(),
      {{"GRAPHICS", ansi ? "ANS" : "ASC"}, {"CAPTURE", int64_t(capture)}, {"LOCALONLY", int64_t(local_only)}});
  if (lines) bbs.door.push_back({"PAGELINES", int64_t(3)});
  fuzz::KitDoor door(remote, bbs);
  fuzz::InstallConferences(door.rig->drive_c);
  std::string expected;
  bool finished = false;
  bool comparable = remote && !local_only;
  door.Run(
      [&](kit_a::Kit& kit) {
        door.rig->line.ClearOutput();
        for (const std::string& t : texts) {
          const common::Text text(t);
          kit.ExpandCodes(text, kit_a::Pass::kCapture);
          const kit_a::Pieces live = kit.ExpandCodes(text, kit_a::Pass::kLive);
          if (SendsOnItsOwn(text.view())) comparable = false;
          expected += live.str();
          if (lines) {
            // A full page brings up the more prompt, which talks to the caller too.
            if (kit.session().PAUSEON) comparable = false;
            expected += "\n\r";  // the UART driver's line end
            kit.DoorWriteLn(text);
          } else {
            kit.DoorWrite(text);
          }
          fuzz::ExpectCursorOnScreen(kit.machine(), kTarget);
        }
        kit.comm().ComFlush();
        finished = true;
      },
      kTarget);
  // A run-time error (a code reading a file that is not there) ends the run early.
  if (comparable && finished && door.rig->line.Output() != expected)
    fuzz::Fail(kTarget, "the caller receives other bytes than the pieces");
  return 0;
}
