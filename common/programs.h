// The two door programs and the BBS each serves, named once for the
// programs, the demo, the tools, the benchmarks and the tests.
#pragma once
#include <string_view>

#include "common/dropfile.h"

namespace common {

struct ProgramFacts {
  std::string_view name;     // the Linux program, "hopkor"
  std::string_view title;    // as the BBS's sysop knows it, "HOPKOR"
  std::string_view dos_exe;  // what ParamStr(0) shows, "C:\HOPKOR.EXE"
  std::string_view env_var;  // the variable that names the BBS's directory
  std::string_view bbs_dir;  // that directory as the sample BBS has it, a DOS path
  std::string_view bbs;      // the BBS, "Korven"
  int max_node;              // the door's node numbers are 1..max_node
  DropKit drop_kit;          // whose records a drop file gives
};

// The door's own parameters, the same for both.
inline constexpr std::string_view kDoorParameters = "NODE SELECTOR LOGONFILE TEMPFILE";

inline constexpr ProgramFacts kHopkor{
    .name = "hopkor",
    .title = "HOPKOR",
    .dos_exe = "C:\\HOPKOR.EXE",
    .env_var = "KORVEN",
    .bbs_dir = "C:\\KORVEN",
    .bbs = "Korven",
    .max_node = 225,
    .drop_kit = DropKit::kKorven,
};
inline constexpr ProgramFacts kHopqz{
    .name = "hopqz",
    .title = "HOPQZ",
    .dos_exe = "C:\\HOPQZ.EXE",
    .env_var = "SYSTEM",
    .bbs_dir = "C:\\QZ",
    .bbs = "Quarry/Z",
    .max_node = 255,
    .drop_kit = DropKit::kQuarry,
};

// The program of that name, or null.
constexpr const ProgramFacts* FindProgram(std::string_view name) {
  if (name == kHopkor.name) return &kHopkor;
  if (name == kHopqz.name) return &kHopqz;
  return nullptr;
}

}  // namespace common
