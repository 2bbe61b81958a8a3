// Texts as the door code keeps them: a length byte and at most 255 characters
// of code page 437, with the string rules of the PC's Pascal (assignment and
// concatenation cut at 255, 1-based Copy/Pos/Delete/Insert). Also the String[n]
// fields of record buffers and the CP437 <-> Unicode mapping.
#pragma once
#include <array>
#include <cassert>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace common {

class Text {
 public:
  static constexpr size_t kMaxLength = 255;

  Text() = default;
  // Implicit, so door code can pass literals and strings where a Text goes;
  // anything past 255 characters is cut off.
  Text(std::string_view s) { Assign(s); }
  Text(const char* s) : Text(std::string_view(s)) {}
  Text(const std::string& s) : Text(std::string_view(s)) {}
  // `count` copies of `c` (up to 255), e.g. a rule line.
  Text(size_t count, char c);

  operator std::string_view() const { return {chars_.data(), length_}; }
  std::string_view view() const { return *this; }
  std::string str() const { return std::string(view()); }

  size_t Length() const { return length_; }
  size_t size() const { return length_; }
  bool empty() const { return length_ == 0; }
  const char* data() const { return chars_.data(); }
  const char* begin() const { return chars_.data(); }
  const char* end() const { return chars_.data() + length_; }
  void clear() { length_ = 0; }

  // 0-based; `i` must be below Length().
  char operator[](size_t i) const {
    assert(i < length_);
    return chars_[i];
  }
  char& operator[](size_t i) {
    assert(i < length_);
    return chars_[i];
  }

  // `count` characters from position `index` (1-based). An index below 1
  // counts as 1; past the end, or a count below 1, gives the empty text.
  Text Copy(int index, int count) const;
  // 1-based position of the first occurrence of `sub`; 0 when absent or empty.
  int Pos(std::string_view sub) const;
  // Removes `count` characters from `index` (1-based); an index outside the
  // text removes nothing.
  void Delete(int index, int count);
  // Puts `source` before position `index` (1-based, clamped to 1..Length()+1);
  // the result is cut at 255.
  void Insert(std::string_view source, int index);

  Text& operator+=(std::string_view s);
  Text& operator+=(const Text& s) { return *this += s.view(); }
  Text& operator+=(const char* s) { return *this += std::string_view(s); }
  Text& operator+=(char c);

  friend Text operator+(Text a, const Text& b) { return a += b; }
  friend Text operator+(Text a, char c) { return a += c; }
  friend Text operator+(char c, const Text& b) { return Text(1, c) += b; }

  // Byte-wise, as unsigned characters. The overloads for the other string
  // kinds keep mixed comparisons unambiguous.
  friend bool operator==(const Text& a, const Text& b) { return a.view() == b.view(); }
  friend bool operator==(const Text& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const Text& a, const char* b) { return a.view() == b; }
  friend bool operator==(const Text& a, const std::string& b) { return a.view() == b; }
  friend std::strong_ordering operator<=>(const Text& a, const Text& b) { return a.view() <=> b.view(); }
  friend std::strong_ordering operator<=>(const Text& a, std::string_view b) { return a.view() <=> b; }
  friend std::strong_ordering operator<=>(const Text& a, const char* b) { return a.view() <=> std::string_view(b); }
  friend std::strong_ordering operator<=>(const Text& a, const std::string& b) {
    return a.view() <=> std::string_view(b);
  }

 private:
  void Assign(std::string_view s);

  uint8_t length_ = 0;
  std::array<char, kMaxLength> chars_{};
};

std::ostream& operator<<(std::ostream& out, const Text& text);

// A String[capacity] field at `offset` of a record buffer: one length byte,
// then room for `capacity` characters (capacity + 1 bytes in all).
// Reading cuts a stored length above the capacity down to the capacity.
Text ReadStringField(std::span<const uint8_t> bytes, size_t offset, size_t capacity);
// Writes the length byte and the characters, cut to the capacity; the bytes
// of the field past the new text keep what they held, as on the PC.
void WriteStringField(std::span<uint8_t> bytes, size_t offset, size_t capacity, std::string_view text);

// The Unicode code point of every CP437 byte as the PC shows it on screen:
// 0x00 as a blank, 0x01 U+263A ... 0x7F U+2302, 0xB0 U+2591 ... 0xFF U+00A0.
extern const std::array<char32_t, 256> kCp437Glyphs;

// How Cp437ToUtf8 treats the control bytes 0x00..0x1F and 0x7F.
enum class Cp437Controls {
  kGlyphs,       // as the screen shows them (video memory, screen dumps)
  kPassThrough,  // unchanged (streams to a terminal, where ESC, CR, LF act)
};

std::string Cp437ToUtf8(std::string_view cp437, Cp437Controls controls = Cp437Controls::kGlyphs);
// UTF-8 to CP437: ASCII and the controls stay as they are, every glyph of the
// table maps back to its byte, anything else (and malformed UTF-8) becomes '?'.
std::string Utf8ToCp437(std::string_view utf8);
// UTF-8 encoding of one code point, appended to `out`.
void AppendUtf8(std::string& out, char32_t code_point);
// The code points of a UTF-8 text; a malformed sequence reads as U+FFFD.
std::u32string Utf8CodePoints(std::string_view utf8);
// As Utf8ToCp437, but nothing when any character has no CP437 byte or the
// UTF-8 is malformed.
std::optional<std::string> Utf8ToCp437Exact(std::string_view utf8);
// Utf8ToCp437 for a byte stream that arrives in pieces: a character whose
// bytes are split between two pieces comes out whole with the second.
class Utf8ToCp437Stream {
 public:
  std::string Feed(std::string_view utf8);

 private:
  std::string pending_;  // the start of a character cut short, at most 3 bytes
};

// The CP437 byte showing `code_point`, if there is one.
std::optional<uint8_t> UnicodeToCp437(char32_t code_point);

}  // namespace common
