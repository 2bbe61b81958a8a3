#include "host/consoles/keys.h"

#include <array>
#include <optional>

#include "common/text.h"

namespace host {

namespace {

constexpr uint8_t kEscByte = 0x1B;

// Scan codes of the US keyboard for the printable ASCII characters 20h..7Eh
// (shifted characters share the scan code of their key).
constexpr std::array<uint8_t, 95> kPrintableScan = {
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28, 0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34, 0x35,  //  !"#$%&'()*+,-./
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x27, 0x27, 0x33, 0x0D, 0x34, 0x35,  // 0123456789:;<=>?
    0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // @ABCDEFGHIJKLMNO
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x07, 0x0C,  // PQRSTUVWXYZ[\]^_
    0x29, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // `abcdefghijklmno
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x29,        // pqrstuvwxyz{|}~
};

uint16_t Key(uint8_t scan, uint8_t ch) { return uint16_t(scan << 8 | ch); }

bool IsLetter(uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Modifier bits of the xterm parameter (1 + bits).
struct Mods {
  bool shift = false, alt = false, ctrl = false;
};
Mods ModsOf(int param) {
  int bits = param > 1 ? param - 1 : 0;
  // Meta (8) counts as Alt: terminals send it for the same key.
  return {(bits & 1) != 0, (bits & 0xA) != 0, (bits & 4) != 0};
}

// F1..F12 (n = 1..12) with the BIOS's precedence Alt > Ctrl > Shift.
uint16_t FunctionKey(int n, Mods m) {
  if (n >= 1 && n <= 10) {
    uint8_t base = m.alt ? 0x68 : m.ctrl ? 0x5E : m.shift ? 0x54 : 0x3B;
    return Key(uint8_t(base + n - 1), 0);
  }
  if (n == 11 || n == 12) {
    uint8_t base = m.alt ? 0x8B : m.ctrl ? 0x89 : m.shift ? 0x87 : 0x85;
    return Key(uint8_t(base + n - 11), 0);
  }
  return 0;
}

// The grey keys: plain (Shift gives the same), with Ctrl, with Alt.
enum class Nav { kHome, kUp, kPgUp, kLeft, kCentre, kRight, kEnd, kDown, kPgDn, kIns, kDel };
struct NavScans {
  uint8_t plain, ctrl, alt;
};
constexpr std::array<NavScans, 11> kNavScans = {{
    {0x47, 0x77, 0x97},
    {0x48, 0x8D, 0x98},
    {0x49, 0x84, 0x99},
    {0x4B, 0x73, 0x9B},
    {0x4C, 0x8F, 0x4C},
    {0x4D, 0x74, 0x9D},
    {0x4F, 0x75, 0x9F},
    {0x50, 0x91, 0xA0},
    {0x51, 0x76, 0xA1},
    {0x52, 0x92, 0xA2},
    {0x53, 0x93, 0xA3},
}};
uint16_t NavKey(Nav k, Mods m) {
  const NavScans& s = kNavScans[size_t(k)];
  return Key(m.alt ? s.alt : m.ctrl ? s.ctrl : s.plain, 0);
}

// The keys of a final letter shared by CSI and SS3: arrows, Home/End, keypad
// 5, F1..F4.
uint16_t LetterKey(uint8_t final_byte, Mods m) {
  switch (final_byte) {
    case 'A': return NavKey(Nav::kUp, m);
    case 'B': return NavKey(Nav::kDown, m);
    case 'C': return NavKey(Nav::kRight, m);
    case 'D': return NavKey(Nav::kLeft, m);
    case 'E': return NavKey(Nav::kCentre, m);
    case 'H': return NavKey(Nav::kHome, m);
    case 'F': return NavKey(Nav::kEnd, m);
    case 'P': return FunctionKey(1, m);
    case 'Q': return FunctionKey(2, m);
    case 'R': return FunctionKey(3, m);
    case 'S': return FunctionKey(4, m);
    default: return 0;
  }
}

// CSI n ~ (VT220 editing and function keys).
uint16_t TildeKey(int n, Mods m) {
  switch (n) {
    case 1:
    case 7: return NavKey(Nav::kHome, m);
    case 2: return NavKey(Nav::kIns, m);
    case 3: return NavKey(Nav::kDel, m);
    case 4:
    case 8: return NavKey(Nav::kEnd, m);
    case 5: return NavKey(Nav::kPgUp, m);
    case 6: return NavKey(Nav::kPgDn, m);
    case 11:
    case 12:
    case 13:
    case 14:
    case 15: return FunctionKey(n - 10, m);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21: return FunctionKey(n - 11, m);
    case 23:
    case 24: return FunctionKey(n - 12, m);
    default: return 0;  // 200/201 (bracketed paste) and the rest: no key
  }
}

// The keypad in application mode (SS3 j..y, M, X): the characters it types
// with Num Lock on, with the keypad's scan codes.
uint16_t KeypadKey(uint8_t final_byte) {
  static constexpr std::array<uint8_t, 10> kDigitScan = {0x52, 0x4F, 0x50, 0x51, 0x4B, 0x4C, 0x4D, 0x47, 0x48, 0x49};
  if (final_byte >= 'p' && final_byte <= 'y') {
    int d = final_byte - 'p';
    return Key(kDigitScan[size_t(d)], uint8_t('0' + d));
  }
  switch (final_byte) {
    case 'M': return bios_key::kEnter;
    case 'j': return Key(0x37, '*');
    case 'k': return Key(0x4E, '+');
    case 'l': return Key(0x33, ',');
    case 'm': return Key(0x4A, '-');
    case 'n': return Key(0x53, '.');
    case 'o': return Key(0x35, '/');
    case 'X': return Key(0x0D, '=');
    default: return 0;
  }
}

// Up to two decimal parameters "a;b" (missing ones are `dflt`); false when
// the bytes hold anything else (private markers, intermediates).
bool ParseParams(const std::string& s, int& a, int& b, int dflt) {
  a = b = dflt;
  int* cur = &a;
  bool any = false;
  int index = 0;
  for (char ch : s) {
    if (ch >= '0' && ch <= '9') {
      if (!any) *cur = 0;
      any = true;
      if (*cur < 100000) *cur = *cur * 10 + (ch - '0');
    } else if (ch == ';') {
      if (++index > 1) return true;  // further parameters carry nothing we use
      cur = &b;
      any = false;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

uint16_t AsciiKey(uint8_t c) {
  if (c >= 0x20 && c <= 0x7E) return Key(kPrintableScan[c - 0x20], c);
  switch (c) {
    case 0x00: return 0x0300;  // Ctrl-@ (Ctrl-2)
    case 0x08: return bios_key::kBackspace;
    case 0x09: return bios_key::kTab;
    case 0x0A: return 0x1C0A;  // Ctrl-Enter
    case 0x0D: return bios_key::kEnter;
    case 0x1B: return bios_key::kEsc;
    case 0x1C: return 0x2B1C;
    case 0x1D: return 0x1B1D;
    case 0x1E: return 0x071E;
    case 0x1F: return 0x0C1F;
    case 0x7F: return bios_key::kBackspace;  // what terminals send for Backspace
    default: break;
  }
  if (c >= 0x01 && c <= 0x1A) return Key(kPrintableScan['a' + c - 1 - 0x20], c);  // Ctrl-letter
  return 0;
}

uint16_t AltKey(uint8_t c) {
  switch (c) {
    case 0x08:
    case 0x7F: return 0x0E00;  // Alt-Backspace
    case 0x09: return 0xA500;  // Alt-Tab
    case 0x0A:
    case 0x0D: return 0x1C00;  // Alt-Enter
    case 0x20: return 0x3920;  // Alt-Space types a blank
    default: break;
  }
  if (c >= 0x01 && c <= 0x1A) c = uint8_t('a' + c - 1);  // Ctrl-Alt-letter: as Alt-letter
  if (c < 0x21 || c > 0x7E) return 0;
  uint8_t scan = kPrintableScan[c - 0x20];
  if (IsLetter(c)) return Key(scan, 0);
  if (scan >= 0x02 && scan <= 0x0D) return Key(uint8_t(scan + 0x76), 0);  // Alt-1..Alt-0, Alt--, Alt-=
  switch (scan) {
    case 0x1A:
    case 0x1B:
    case 0x27:
    case 0x28:
    case 0x29:
    case 0x2B:
    case 0x33:
    case 0x34:
    case 0x35: return Key(scan, 0);
    default: return 0;
  }
}

void KeyDecoder::Feed(const uint8_t* data, size_t n, std::vector<uint16_t>& out) {
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = data[i];
    switch (state_) {
      case State::kGround: Ground(b, out); break;
      case State::kEsc:
        if (b == '[') {
          state_ = State::kCsi;
          params_.clear();
          overlong_ = false;
        } else if (b == 'O') {
          state_ = State::kSs3;
          params_.clear();
          overlong_ = false;
        } else if (b == kEscByte) {
          // Esc pressed twice: the first is a key, the second may start a sequence.
          out.push_back(bios_key::kEsc);
        } else if (uint16_t k = AltKey(b)) {
          out.push_back(k);
          state_ = State::kGround;
        } else {
          out.push_back(bios_key::kEsc);
          state_ = State::kGround;
          Ground(b, out);
        }
        break;
      case State::kCsi:
        if (params_.empty() && !overlong_ && b == '[') {
          state_ = State::kLinuxF;
        } else if (b >= 0x40 && b <= 0x7E) {
          FinishCsi(b, out);
        } else if (b >= 0x20 && b <= 0x3F) {
          if (params_.size() < kMaxSequence)
            params_.push_back(char(b));
          else
            overlong_ = true;
        } else {
          // A control byte inside a sequence: the sequence is broken, start over.
          state_ = State::kGround;
          Ground(b, out);
        }
        break;
      case State::kSs3:
        if ((b >= '0' && b <= '9') || b == ';') {
          if (params_.size() < kMaxSequence)
            params_.push_back(char(b));
          else
            overlong_ = true;
        } else if (b >= 0x40 && b <= 0x7E) {
          FinishSs3(b, out);
        } else {
          state_ = State::kGround;
          Ground(b, out);
        }
        break;
      case State::kLinuxF:
        state_ = State::kGround;
        if (b >= 'A' && b <= 'E') out.push_back(FunctionKey(b - 'A' + 1, {}));
        break;
      case State::kUtf8:
        if ((b & 0xC0) != 0x80) {
          state_ = State::kGround;  // malformed: drop what was collected
          Ground(b, out);
          break;
        }
        code_point_ = code_point_ << 6 | (b & 0x3F);
        if (--utf8_left_ == 0) {
          state_ = State::kGround;
          // Overlong forms (one gives U+0000, a key of 0), surrogates and code
          // points past U+10FFFF are no characters.
          const bool valid =
              code_point_ >= utf8_min_ && code_point_ <= 0x10FFFF && (code_point_ < 0xD800 || code_point_ > 0xDFFF);
          if (valid)
            if (std::optional<uint8_t> c = common::UnicodeToCp437(code_point_)) out.push_back(Key(0, *c));
        }
        break;
    }
  }
}

void KeyDecoder::Ground(uint8_t b, std::vector<uint16_t>& out) {
  if (b == kEscByte) {
    state_ = State::kEsc;
  } else if (b < 0x80) {
    if (uint16_t k = AsciiKey(b)) out.push_back(k);
  } else if (b >= 0xC2 && b <= 0xF4) {
    utf8_left_ = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
    utf8_min_ = utf8_left_ == 3 ? 0x10000 : utf8_left_ == 2 ? 0x800 : 0x80;
    code_point_ = b & (0x3F >> utf8_left_);
    state_ = State::kUtf8;
  }
  // Other bytes above 7Fh are not the start of a character: dropped.
}

void KeyDecoder::FinishCsi(uint8_t final_byte, std::vector<uint16_t>& out) {
  state_ = State::kGround;
  int a, b;
  if (overlong_ || !ParseParams(params_, a, b, 1)) return;
  Mods m = ModsOf(b);
  uint16_t key = 0;
  if (final_byte == '~') {
    key = TildeKey(a, m);
  } else if (final_byte == 'Z') {
    key = bios_key::kShiftTab;
  } else if (final_byte == 'u') {
    // CSI code ; modifiers u: a character with modifiers.
    if (a >= 0 && a < 0x80) {
      uint8_t c = uint8_t(a);
      if (m.alt)
        key = AltKey(c);
      else if (m.ctrl && IsLetter(c))
        key = AsciiKey(uint8_t(c & 0x1F));
      else
        key = AsciiKey(c);
    }
  } else {
    key = LetterKey(final_byte, m);
  }
  if (key) out.push_back(key);
}

void KeyDecoder::FinishSs3(uint8_t final_byte, std::vector<uint16_t>& out) {
  state_ = State::kGround;
  int a, b;
  if (overlong_ || !ParseParams(params_, a, b, 1)) return;
  // Modifiers come as "1;5" or, from older terminals, as a single "5".
  Mods m = ModsOf(params_.find(';') == std::string::npos ? a : b);
  uint16_t key = LetterKey(final_byte, m);
  if (!key) key = KeypadKey(final_byte);
  if (key) out.push_back(key);
}

void KeyDecoder::Flush(std::vector<uint16_t>& out) {
  switch (state_) {
    case State::kGround: break;
    case State::kEsc: out.push_back(bios_key::kEsc); break;
    case State::kCsi:
      // ESC [ and nothing more: Alt-[. A longer unfinished sequence is dropped.
      if (params_.empty() && !overlong_) out.push_back(AltKey('['));
      break;
    case State::kSs3:
      if (params_.empty() && !overlong_) out.push_back(AltKey('O'));
      break;
    case State::kLinuxF:
    case State::kUtf8: break;
  }
  state_ = State::kGround;
}

}  // namespace host
