// ASCII control characters by name and ASCII-only case folding. The PC's
// upper and lower case are those of plain ASCII: bytes 128-255 keep their
// case, whatever the host's locale says.
#pragma once
#include <string>
#include <string_view>

namespace common::ascii {

// Bytes below 128, so they compare equal whether a byte is held as char or
// as uint8_t.
constexpr char kNul = 0, kCtrlA = 1, kBel = 7, kBs = 8, kTab = 9, kLf = 10, kFf = 12, kCr = 13, kXon = 0x11,
               kXoff = 0x13, kEsc = 27, kDel = 127;

constexpr char ToUpper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }
constexpr char ToLower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

inline std::string UpperCase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ToUpper(c);
  return out;
}
inline std::string LowerCase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ToLower(c);
  return out;
}
constexpr bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ToUpper(a[i]) != ToUpper(b[i])) return false;
  return true;
}

}  // namespace common::ascii
