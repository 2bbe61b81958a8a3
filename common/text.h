// Texts as the door code keeps them: at most 255 characters of code page 437.
#pragma once
#include <string>

namespace common {
using Text = std::string;
}  // namespace common
