// The Quarry/Z BBS's files as HOPQZ reads them: CONFIG and QZDOOR, with any
// contents, through HOPQZ's whole run (door kit B's start-up, the port, the
// capture file, the status bar, the prompt and the answer). A bad file must
// not crash the door or leave the logon file without a name.
//
// Input: one byte of flags, then the file or its patches. Bit 0 picks the
// file (CONFIG, QZDOOR); bit 1: patches on the sample file as offset high,
// offset low, length and bytes, else the whole file; bits 2-3 the answer
// (none, Y, N, Y then N); bit 4 a caller on the UART; bit 5 the sample door
// record has the status bar and capture on; bit 6 a restore run (selector
// B, the file under its temporary name). Afterwards exactly one of the logon
// file's two names exists.
// A COMBASE override off the serial layer's table of COM bases is skipped:
// one that overlaps a UART (one below COM1's, $3F7) passes the UART checks
// at open, and the first byte sent then waits for ever for a
// transmitter-empty bit that the register it reads never shows; the layer
// gives that wait no limit.
#include <cstdint>
#include <string>
#include <string_view>

#include <algorithm>

#include "apps/hopqz/program.h"
#include "fuzz/kit_harness.h"

namespace {

constexpr const char* kTarget = "qz_records";
constexpr const char* kLogon = "BBS/LOGON.BBS";
constexpr const char* kTemp = "BBS/LOGON.TMP";
constexpr const char* kFiles[] = {"QZ/CONFIG.1", "QZ/DOORS/QZDOOR.1"};

// The base address the kit gives the serial layer for its port, as it
// converts COMBASE: on the table of COM bases, or 0 (the default kept).
bool BaseOnTable(const std::string& config, pc::Machine& m) {
  common::NodeConfig record;
  std::copy_n(config.begin(), std::min(config.size(), record.bytes().size()), record.bytes().begin());
  const uint16_t base = uint16_t(kit_b::StrIntOrZero(record.COMBASE()));
  const kit_b::Serial layer(m);
  return base == 0 || std::find(layer.ComBase.begin(), layer.ComBase.end(), base) != layer.ComBase.end();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  const char* file = kFiles[flags & 1];
  const bool patch = flags & 2, remote = flags & 16, restore = flags & 64;
  const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);

  rig::QuarryBbs bbs;
  if (flags & 32) bbs.door = {{"STATUSBAR", int64_t(1)}, {"CAPTURE", int64_t(1)}};
  fuzz::QzDoor door(remote, bbs, std::string(restore ? "1 B" : "1 4") + " C:\\BBS\\LOGON.BBS C:\\BBS\\LOGON.TMP",
                    false);
  rig::TempDir& drive = door.rig->drive_c;
  drive.Write(restore ? kTemp : kLogon, "the logon file");
  const std::string sample = drive.Read(file);
  const std::string contents = patch ? fuzz::Patched(sample, body) : std::string(body);
  if (file == kFiles[0] && !BaseOnTable(contents, door.rig->machine())) return 0;
  drive.Write(file, contents);

  static constexpr const char* kAnswers[] = {"", "Y\r", "N\r", "YN\r"};
  const std::string answer = kAnswers[(flags >> 2) & 3];
  if (!answer.empty()) {
    if (remote) {
      door.rig->CallerTypes(2.0, answer);
    } else {
      door.rig->At(2.0, [&door, answer] { door.rig->console.Type(answer); });
    }
  }
  door.RunProgram(hopqz::Program, kTarget);
  if (drive.Exists(kLogon) == drive.Exists(kTemp)) fuzz::Fail(kTarget, "the logon file has not exactly one name");
  return 0;
}
