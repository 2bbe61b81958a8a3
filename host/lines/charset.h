// The caller's character set: the PC's code page 437 as it is, or UTF-8 for
// the terminals most callers use today. The tables turn every byte the door
// sends into its UTF-8 form and every UTF-8 character a caller types back
// into its byte; the decoder takes the caller's stream in pieces of any size.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace host {

enum class Charset {
  kCp437,  // bytes pass as they are (what BBS terminal programs expect)
  kUtf8,   // the door's bytes go out as UTF-8, the caller's UTF-8 comes in as bytes
  kAuto,   // chosen by the terminal type a telnet caller reports
};

// "cp437", "utf8" (also "utf-8") or "auto", in any case.
std::optional<Charset> ParseCharset(std::string_view name);
const char* CharsetName(Charset charset);

// The character set for a terminal type a telnet caller reports ("XTERM",
// "ANSI-BBS"): UTF-8 for terminals known to be UTF-8, CP437 for everything
// else, BBS clients and unknown names alike.
Charset CharsetForTerminal(std::string_view terminal_type);

// The UTF-8 form of one CP437 byte: 1 to 3 bytes. The controls 0-31 and 127
// stay themselves, so CR, LF, BS and ESC sequences act as they do in CP437.
struct Utf8Form {
  uint8_t size;
  uint8_t bytes[3];
};
// The table of all 256, built at its first use (only a UTF-8 line needs it).
const std::array<Utf8Form, 256>& Cp437ToUtf8();

// The CP437 byte a caller's character stands for, if it has one: ASCII as
// it is, every glyph of 128-255 (and a few look-alikes). The glyphs the PC
// shows for the control bytes (U+263A for 1, U+2302 for 127) have none: a
// typed smiley must not reach the door as Ctrl-A.
std::optional<uint8_t> CharToCp437(char32_t code_point);

// UTF-8 from the caller to CP437, fed in pieces. A character split between
// pieces comes out with the piece that completes it; a character with no
// CP437 byte is dropped; a malformed sequence (an overlong form, a
// surrogate, past U+10FFFF, a stray continuation byte, a lead byte cut off
// by another) is dropped without taking the byte that ended it.
class Utf8Decoder {
 public:
  // Decodes `n` bytes into `out`, which has room for `n`; returns how many
  // bytes it wrote (never more than `n`).
  size_t Decode(const uint8_t* in, size_t n, uint8_t* out);
  // Bytes of a character that is not complete yet (0-3).
  size_t Pending() const { return need_ == 0 ? 0 : have_; }

 private:
  char32_t cp_ = 0;
  char32_t min_ = 0;  // the smallest code point the sequence's length may carry
  uint8_t need_ = 0;  // continuation bytes still to come
  uint8_t have_ = 0;  // bytes of the sequence so far
};

}  // namespace host
