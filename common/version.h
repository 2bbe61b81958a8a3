// The version of this build, as --version prints it.
#pragma once
#include <string>

namespace common {

inline constexpr const char* kVersion = HOPGATE_VERSION;

// "hopkor (Hopgate) 1.0.0": the one line --version prints.
inline std::string VersionLine(const std::string& program) { return program + " (Hopgate) " + kVersion; }

}  // namespace common
