// The BBS's files as the door reads them: CONFIG, KORDOOR, QZDOOR, the string
// table, CONFCFG, CONFDATA and the conference access list, with any
// contents. A bad file must not crash the door or leave the logon file
// without a name.
//
// Input: one byte that picks the file (bits 0-2, in the order above) and how
// the rest makes it (bit 3: patches on the sample file as offset high, offset
// low, length and bytes; else the whole file), the caller's answer (bits
// 4-5: none, Y, N, Y then N) and a caller on the UART (bit 6).
// The record files are read by HOPKOR's whole run, after which exactly one
// of the logon file's two names exists; the conference files by the kit's
// look-ups after its start-up.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "apps/hopkor/program.h"
#include "fuzz/kit_harness.h"

namespace {

constexpr const char* kTarget = "records";
constexpr const char* kLogon = "BBS/LOGON.BBS";
constexpr const char* kTemp = "BBS/LOGON.TMP";

enum FileKind { kConfig, kKorDoor, kQzDoor, kStrings, kConfCfg, kConfData, kAccess, kCount };

constexpr const char* kFiles[] = {"KORVEN/CONFIG.1",    "KORVEN/DOORS/KORDOOR.1", "KORVEN/DOORS/QZDOOR.1",
                                  "KORVEN/STRS1.1",     "KORVEN/CONFCFG.1",       "KORVEN/CONF/CONFDATA.1",
                                  "KORVEN/CONF/ACC.NFO"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  const int kind = (flags & 7) % kCount;
  const bool patch = flags & 8, remote = flags & 0x40;
  const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);

  rig::KorvenBbs bbs;
  bbs.strings = {"", "", "Press a key"};
  bbs.door = fuzz::ConferenceFields();
  if (kind == kQzDoor) bbs.config = {{"READQZDOOR", int64_t(1)}};
  fuzz::KitDoor door(remote, bbs, "1 4 C:\\BBS\\LOGON.BBS C:\\BBS\\LOGON.TMP", false);
  rig::TempDir& drive = door.rig->drive_c;
  fuzz::InstallConferences(drive);
  if (kind == kQzDoor) drive.Write(kFiles[kQzDoor], drive.Read(kFiles[kKorDoor]));
  drive.Write(kLogon, "the logon file");
  const std::string sample = drive.Read(kFiles[kind]);
  drive.Write(kFiles[kind], patch ? fuzz::Patched(sample, body) : std::string(body));

  switch ((flags >> 4) & 3) {
    case 1: door.rig->CallerTypes(2.0, "Y"); break;
    case 2: door.rig->CallerTypes(2.0, "N"); break;
    case 3: door.rig->CallerTypes(2.0, "YN\r"); break;
    default: break;
  }
  if (kind <= kStrings) {
    door.RunProgram(hopkor::Program, kTarget);
    if (drive.Exists(kLogon) == drive.Exists(kTemp)) fuzz::Fail(kTarget, "the logon file has not exactly one name");
  } else {
    door.Run(
        [](kit_a::Kit& kit) {
          for (uint8_t conf : {0, 1, 2, 255}) {
            kit.ConferencePath(conf);
            kit.ConferencePosition(conf);
          }
          kit.ConferenceName(1);
          kit.ConferenceName(2);
          kit.LastFileArea(1);
        },
        kTarget);
  }
  return 0;
}
