#include "host/lines/charset.h"

#include <string>

#include "common/ascii.h"
#include "common/text.h"

namespace host {

namespace {

std::array<Utf8Form, 256> BuildUtf8Forms() {
  std::array<Utf8Form, 256> forms{};
  for (int b = 0; b < 256; ++b) {
    const bool control = b < 0x20 || b == 0x7F;
    std::string utf8;
    common::AppendUtf8(utf8, control ? char32_t(b) : common::kCp437Glyphs[size_t(b)]);
    Utf8Form& f = forms[size_t(b)];
    f.size = uint8_t(utf8.size());
    for (size_t i = 0; i < utf8.size(); ++i) f.bytes[i] = uint8_t(utf8[i]);
  }
  return forms;
}

// Terminal types as telnet clients report them, matched without regard to
// case: a name ending in '*' matches every type that starts with the rest.
// The first match decides; a type matching none is taken for CP437.
struct TerminalKind {
  const char* name;
  Charset charset;
};
constexpr TerminalKind kTerminals[] = {
    // BBS clients and the terminals they emulate: the PC's bytes as they are.
    {"ansi*", Charset::kCp437},  // ansi, ansi-bbs, ansi-mono
    {"pcansi*", Charset::kCp437},
    {"syncterm*", Charset::kCp437},
    {"netrunner*", Charset::kCp437},
    {"qodem*", Charset::kCp437},
    {"cterm*", Charset::kCp437},
    {"scoansi*", Charset::kCp437},
    {"vt52", Charset::kCp437},
    {"vt100*", Charset::kCp437},
    {"vt102*", Charset::kCp437},
    {"vt220*", Charset::kCp437},
    {"vt320*", Charset::kCp437},
    {"dumb", Charset::kCp437},
    {"unknown", Charset::kCp437},
    // Terminals of today, which all read UTF-8.
    {"xterm*", Charset::kUtf8},  // xterm-256color, xterm-kitty, xterm-ghostty, Windows Terminal
    {"rxvt-unicode*", Charset::kUtf8},
    {"screen*", Charset::kUtf8},
    {"tmux*", Charset::kUtf8},
    {"putty*", Charset::kUtf8},
    {"linux", Charset::kUtf8},
    {"alacritty*", Charset::kUtf8},
    {"kitty*", Charset::kUtf8},
    {"foot*", Charset::kUtf8},
    {"wezterm*", Charset::kUtf8},
    {"iterm*", Charset::kUtf8},
    {"gnome*", Charset::kUtf8},
    {"vte*", Charset::kUtf8},
    {"konsole*", Charset::kUtf8},
    {"mintty*", Charset::kUtf8},
    {"contour*", Charset::kUtf8},
    {"mlterm*", Charset::kUtf8},
    {"st", Charset::kUtf8},
    {"st-*", Charset::kUtf8},
};

bool Matches(std::string_view pattern, std::string_view type) {
  if (!pattern.empty() && pattern.back() == '*') {
    pattern.remove_suffix(1);
    return type.substr(0, pattern.size()) == pattern;
  }
  return type == pattern;
}

}  // namespace

const std::array<Utf8Form, 256>& Cp437ToUtf8() {
  static const std::array<Utf8Form, 256> forms = BuildUtf8Forms();
  return forms;
}

std::optional<Charset> ParseCharset(std::string_view name) {
  const std::string l = common::ascii::LowerCase(name);
  if (l == "cp437") return Charset::kCp437;
  if (l == "utf8" || l == "utf-8") return Charset::kUtf8;
  if (l == "auto") return Charset::kAuto;
  return std::nullopt;
}

const char* CharsetName(Charset charset) {
  switch (charset) {
    case Charset::kCp437: return "cp437";
    case Charset::kUtf8: return "utf8";
    case Charset::kAuto: return "auto";
  }
  return "?";
}

Charset CharsetForTerminal(std::string_view terminal_type) {
  const std::string type = common::ascii::LowerCase(terminal_type);
  for (const TerminalKind& k : kTerminals)
    if (Matches(k.name, type)) return k.charset;
  return Charset::kCp437;
}

std::optional<uint8_t> CharToCp437(char32_t code_point) {
  if (code_point < 0x80) return uint8_t(code_point);
  const std::optional<uint8_t> b = common::UnicodeToCp437(code_point);
  if (b && (*b < 0x20 || *b == 0x7F)) return std::nullopt;
  return b;
}

size_t Utf8Decoder::Decode(const uint8_t* in, size_t n, uint8_t* out) {
  size_t k = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = in[i];
    if (need_ != 0) {
      if ((b & 0xC0) == 0x80) {
        cp_ = (cp_ << 6) | (b & 0x3F);
        ++have_;
        if (--need_ == 0) {
          const bool valid = cp_ >= min_ && cp_ <= 0x10FFFF && !(cp_ >= 0xD800 && cp_ <= 0xDFFF);
          if (const std::optional<uint8_t> c = valid ? CharToCp437(cp_) : std::nullopt) out[k++] = *c;
        }
        continue;
      }
      need_ = 0;  // cut off: the sequence is dropped, `b` starts afresh
    }
    if (b < 0x80) {
      out[k++] = b;
    } else if ((b & 0xE0) == 0xC0) {
      cp_ = b & 0x1F, min_ = 0x80, need_ = 1, have_ = 1;
    } else if ((b & 0xF0) == 0xE0) {
      cp_ = b & 0x0F, min_ = 0x800, need_ = 2, have_ = 1;
    } else if ((b & 0xF8) == 0xF0) {
      cp_ = b & 0x07, min_ = 0x10000, need_ = 3, have_ = 1;
    }
    // Anything else (a stray continuation byte, 0xF8-0xFF) is dropped.
  }
  return k;
}

}  // namespace host
