// The door kits on the test rig for the fuzz targets: a Korven BBS (kit A)
// or a Quarry/Z BBS (kit B) on a fresh drive C:, a caller (local or on the
// UART), and a program body run with the kit started, as HOPKOR or HOPQZ
// starts it.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kit_a/kit.h"
#include "kit_b/kit.h"
#include "pc/video.h"
#include "tests/rig/fixtures.h"
#include "tests/rig/rig.h"

namespace fuzz {

[[noreturn]] inline void Fail(const char* target, const char* what) {
  std::fprintf(stderr, "%s fuzz: %s\n", target, what);
  std::abort();
}

// A sample file with patches applied, each given as offset high, offset
// low, length and that many bytes; a patch past the end lengthens the file.
inline std::string Patched(std::string file, std::string_view patches) {
  size_t i = 0;
  while (i + 3 <= patches.size()) {
    const size_t offset = size_t(uint8_t(patches[i])) << 8 | uint8_t(patches[i + 1]);
    const size_t length = uint8_t(patches[i + 2]);
    i += 3;
    const std::string_view bytes = patches.substr(i, length);
    i += bytes.size();
    if (offset + bytes.size() > file.size()) file.resize(offset + bytes.size(), '\0');
    file.replace(offset, bytes.size(), bytes);
  }
  return file;
}

// The input's texts, separated by LF: at most 16.
inline std::vector<std::string> Texts(std::string_view input) {
  std::vector<std::string> texts;
  for (size_t start = 0; start <= input.size() && texts.size() < 16;) {
    size_t end = input.find('\n', start);
    if (end == std::string_view::npos) end = input.size();
    texts.emplace_back(input.substr(start, end - start));
    start = end + 1;
  }
  return texts;
}

// Runs `program` on the rig's machine; a run that waits through a whole
// simulated day without ending is a hang.
inline int RunOnRig(rig::Rig& r, const std::function<void(pc::Machine&)>& program, const char* target) {
  try {
    return r.Run(program);
  } catch (const rig::SimTimeLimit&) {
    Fail(target, "the door waits for ever on the simulated clock");
  }
}

struct KitDoor {
  // `remote`: a caller on COM1 through the UART; else a local logon.
  // `spare_keys`: both sides have keys ready for every pause and prompt.
  explicit KitDoor(bool remote, rig::KorvenBbs bbs_in = {}, std::string tail = "1 4", bool spare_keys = true)
      : bbs(std::move(bbs_in)) {
    if (remote) {
      rig::FieldList caller = rig::UartCaller();
      bbs.config.insert(bbs.config.begin(), caller.begin(), caller.end());
    }
    rig::RigOptions options;
    options.command_tail = std::move(tail);
    options.environment = {{"KORVEN", "C:\\KORVEN"}};
    rig = std::make_unique<rig::Rig>(options);
    bbs.Install(rig->drive_c);
    if (spare_keys) {
      // Each pause takes one key, each more prompt a line.
      std::string keys;
      for (int i = 0; i < 32; ++i) keys += " \r";
      rig->line.Send(keys);
      rig->console.Type(keys.substr(0, 16));
    }
  }

  int RunProgram(const std::function<void(pc::Machine&)>& program, const char* target) {
    return RunOnRig(*rig, program, target);
  }

  // Starts the kit (UartReset, DoorInit), then runs `body`.
  int Run(const std::function<void(kit_a::Kit&)>& body, const char* target) {
    return RunProgram(
        [&](pc::Machine& m) {
          std::shared_ptr<kit_a::Kit> kit = kit_a::Kit::Start(m);
          kit->comm().UartReset();
          kit->DoorInit();
          body(*kit);
        },
        target);
  }

  rig::KorvenBbs bbs;
  std::unique_ptr<rig::Rig> rig;
};

struct QzDoor {
  // `remote`: a caller on COM1 through the UART; else a local logon.
  // `spare_keys`: both sides have a blank ready for every pause.
  explicit QzDoor(bool remote, rig::QuarryBbs bbs_in = {}, std::string tail = "1 4", bool spare_keys = true)
      : bbs(std::move(bbs_in)) {
    if (remote) {
      rig::FieldList caller = rig::QuarryCaller();
      bbs.door.insert(bbs.door.begin(), caller.begin(), caller.end());
    }
    rig::RigOptions options;
    options.command_tail = std::move(tail);
    options.environment = {{"SYSTEM", "C:\\QZ"}};
    rig = std::make_unique<rig::Rig>(options);
    bbs.Install(rig->drive_c);
    if (spare_keys) {
      const std::string blanks(16, ' ');
      rig->line.Send(blanks);
      rig->console.Type(blanks);
    }
  }

  int RunProgram(const std::function<void(pc::Machine&)>& program, const char* target) {
    return RunOnRig(*rig, program, target);
  }

  // Starts the kit (the video routines, the serial layer, DoorInit), then
  // runs `body`.
  int Run(const std::function<void(kit_b::Kit&)>& body, const char* target) {
    return RunProgram(
        [&](pc::Machine& m) {
          std::shared_ptr<kit_b::Kit> kit = kit_b::Kit::Start(m);
          kit->DoorInit();
          body(*kit);
        },
        target);
  }

  rig::QuarryBbs bbs;
  std::unique_ptr<rig::Rig> rig;
};

// The conference look-up files on drive C:, for the caller's conference 1
// (ConferenceFields): C:\KORVEN\CONFCFG.1 names conference 1 "Main Board"
// in C:\KORVEN\CONF, whose CONFDATA.1 has file areas 1 and 3; the access
// list C:\KORVEN\CONF\ACC.NFO holds conferences 0, 1 and 2.
inline void InstallConferences(const rig::TempDir& drive) {
  drive.Write("KORVEN/CONFCFG.1",
              "; conferences\r\nCONFERENCE   1     MAIN_BOARD          C:\\KORVEN\\CONF\r\n"
              "CONFERENCE   2     OTHER               C:\\KORVEN\\OTHER\r\n");
  drive.Write("KORVEN/CONF/CONFDATA.1", "; areas\r\nCONF_FILEPATH 1 C:\\FILES\\A\r\nCONF_FILEPATH 3 C:\\FILES\\C\r\n");
  drive.Write("KORVEN/CONF/ACC.NFO", "CONFERENCE 0\r\nCONFERENCE 1\r\nCONFERENCE 2\r\n");
}
inline rig::FieldList ConferenceFields() { return {{"CONFACCESS", "ACC"}, {"CONFNUM", int64_t(1)}}; }

// The cursor of the local screen is inside the screen.
inline void ExpectCursorOnScreen(pc::Machine& m, const char* target) {
  pc::Video& v = m.video();
  if (v.CursorRow() < 0 || v.CursorRow() >= v.Rows() || v.CursorCol() < 0 || v.CursorCol() >= v.Columns())
    Fail(target, "the cursor is off the screen");
}

}  // namespace fuzz
