// Whether the door's parameters ask for the restore run, which renames the
// logon file back and never talks to the caller: parameter 2 is "B" in
// either case, as both programs' flow reads it. For the host before the
// program runs.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace apps {

inline bool IsRestoreRun(const std::vector<std::string>& door_args) {
  if (door_args.size() < 2) return false;
  const std::string_view selector = std::string_view(door_args[1]).substr(0, door_args[1].find(' '));
  return selector == "B" || selector == "b";
}

}  // namespace apps
