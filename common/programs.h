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

inline constexpr ProgramFacts kHopkor{"hopkor", "HOPKOR", "C:\\HOPKOR.EXE", "KORVEN", "C:\\KORVEN", "Korven",
                                      225,      DropKit::kKorven};
inline constexpr ProgramFacts kHopqz{"hopqz", "HOPQZ", "C:\\HOPQZ.EXE", "SYSTEM", "C:\\QZ", "Quarry/Z",
                                     255,     DropKit::kQuarry};

// The program of that name, or null.
constexpr const ProgramFacts* FindProgram(std::string_view name) {
  if (name == kHopkor.name) return &kHopkor;
  if (name == kHopqz.name) return &kHopqz;
  return nullptr;
}

}  // namespace common
