/*
 * Implements a fixed-capacity string whose length fits one byte, the same length-byte layout
 * inside record buffers, and conversion between CP437 and UTF-8. Text operations cut their result
 * to 255 characters before the length is stored, so bytes past the length are stale and readers go
 * through view(). For conversion to CP437, DecodeUtf8 splits the input into code points,
 * UnicodeToCp437 looks each one up in a table inverted from kCp437Glyphs, and ConvertUtf8 joins
 * the two for the plain, exact and streaming entry points. The opposite direction indexes the
 * glyph table directly and encodes with AppendUtf8.
 */
#include "common/text.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <ostream>
#include <utility>
#include <vector>

namespace common {

Text::Text(size_t count, char c) {
  // The minimum is taken before the cast; a count of 256 narrowed first would wrap to length 0.
  length_ = static_cast<uint8_t>(std::min(count, kMaxLength));
  std::fill_n(chars_.begin(), length_, c);
}

// Copies with memcpy, so `s` must not overlap chars_. Insert meets this by building its result in
// a separate string first.
void Text::Assign(std::string_view s) {
  length_ = static_cast<uint8_t>(std::min(s.size(), kMaxLength));
  std::memcpy(chars_.data(), s.data(), length_);
}

// Raising a low index leaves the count alone: on "HELLO", Copy(-2, 3) gives "HEL". A count running
// past the end is clipped by substr, so Copy(4, 10) gives "LO".
Text Text::Copy(int index, int count) const {
  if (index < 1) index = 1;
  if (count < 1 || index > int(length_)) return {};
  const size_t start = size_t(index - 1);
  return Text(view().substr(start, size_t(count)));
}

int Text::Pos(std::string_view sub) const {
  // Tested separately because find() reports an empty string at offset 0, which would come out as
  // position 1.
  if (sub.empty()) return 0;
  const size_t at = view().find(sub);
  return at == std::string_view::npos ? 0 : int(at) + 1;
}

void Text::Delete(int index, int count) {
  if (index < 1 || index > int(length_) || count < 1) return;
  const size_t start = size_t(index - 1);
  // Clips the count to what follows `start`. Delete(2, 3) on "HELLO" has start 1 and n 3, so one
  // byte, the "O", moves down and "HO" remains.
  const size_t n = std::min(size_t(count), length_ - start);
  std::memmove(chars_.data() + start, chars_.data() + start + n, length_ - start - n);
  length_ = static_cast<uint8_t>(length_ - n);
}

// With "HELLO", inserting "XY" at 3 splits after two characters and gives "HEXYLLO". When the
// result is too long, Assign drops characters from its end, so the old tail is lost before the
// inserted part. `source` may view this text, since chars_ is not written until `joined` is
// complete.
void Text::Insert(std::string_view source, int index) {
  index = std::clamp(index, 1, int(length_) + 1);
  const size_t at = size_t(index - 1);
  std::string joined;
  joined.reserve(length_ + source.size());
  joined.append(view().substr(0, at)).append(source).append(view().substr(at));
  Assign(joined);
}

Text& Text::operator+=(std::string_view s) {
  // The room left: at length 250, appending ten characters takes the first five.
  const size_t n = std::min(s.size(), kMaxLength - length_);
  // `s` may be a view of this text itself; memmove copes with that.
  std::memmove(chars_.data() + length_, s.data(), n);
  length_ = static_cast<uint8_t>(length_ + n);
  return *this;
}

Text& Text::operator+=(char c) {
  // The test keeps the write inside chars_ and the length byte from wrapping from 255 to 0; a
  // character that does not fit is dropped.
  if (length_ < kMaxLength) chars_[length_++] = c;
  return *this;
}

std::ostream& operator<<(std::ostream& out, const Text& text) { return out << text.view(); }

Text ReadStringField(std::span<const uint8_t> bytes, size_t offset, size_t capacity) {
  // The caller must supply the whole field, capacity + 1 bytes from `offset`, and a capacity that
  // one length byte can express.
  assert(capacity <= Text::kMaxLength && offset + capacity + 1 <= bytes.size());
  // A stored length of 200 in a field of capacity 30 reads as 30, which keeps the view from
  // running into the bytes after the field.
  const size_t length = std::min<size_t>(bytes[offset], capacity);
  return Text(std::string_view(reinterpret_cast<const char*>(bytes.data() + offset + 1), length));
}

void WriteStringField(std::span<uint8_t> bytes, size_t offset, size_t capacity, std::string_view text) {
  assert(capacity <= Text::kMaxLength && offset + capacity + 1 <= bytes.size());
  const size_t length = std::min(text.size(), capacity);
  bytes[offset] = static_cast<uint8_t>(length);
  // `text` must not overlap the field's character bytes, as memcpy does not handle that.
  std::memcpy(bytes.data() + offset + 1, text.data(), length);
}

// clang-format off
const std::array<char32_t, 256> kCp437Glyphs = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 50
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 70
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};
// clang-format on

namespace {

bool IsControl(uint8_t c) { return c < 0x20 || c == 0x7F; }

// Code point -> byte for every glyph above ASCII (the control bytes' glyphs
// included), sorted for binary search,
// plus a few look-alikes that text written elsewhere commonly uses.
using ReverseEntry = std::pair<char32_t, uint8_t>;

std::vector<ReverseEntry> BuildReverse() {
  std::vector<ReverseEntry> table;
  for (int b = 0; b < 256; ++b) {
    // Glyphs below 0x80 stay out because UnicodeToCp437 answers those itself. This also keeps byte
    // 0x00, whose glyph is a blank, from competing with 0x20, while 0x7F goes in under U+2302.
    if (kCp437Glyphs[b] >= 0x80) table.emplace_back(kCp437Glyphs[b], uint8_t(b));
  }
  table.emplace_back(0x03B2, 0xE1);  // GREEK SMALL BETA, shown by the sharp s
  table.emplace_back(0x03BC, 0xE6);  // GREEK SMALL MU, shown by the micro sign
  table.emplace_back(0x2126, 0xEA);  // OHM SIGN, shown by capital omega
  table.emplace_back(0x2211, 0xE4);  // N-ARY SUMMATION, shown by capital sigma
  // Pairs order by code point first, which the binary search in UnicodeToCp437 relies on.
  std::sort(table.begin(), table.end());
  return table;
}

enum class Decoded { kChar, kMalformed, kIncomplete };

// Decodes one UTF-8 sequence at `pos` into `cp` and moves past it. Malformed
// input moves one byte; a sequence cut short by the end of `s` moves nothing.
Decoded DecodeUtf8(std::string_view s, size_t& pos, char32_t& cp) {
  // `pos` must be below s.size(), as the lead byte is read unchecked. `cp` holds a usable value
  // after kChar alone; other results may leave partial bits in it.
  const auto byte = [&](size_t i) { return uint8_t(s[i]); };
  const uint8_t lead = byte(pos);
  size_t extra;
  // The smallest code point that needs this sequence length, used below to reject overlong forms.
  char32_t min;
  if (lead < 0x80) {
    ++pos;
    cp = lead;
    return Decoded::kChar;
  } else if ((lead & 0xE0) == 0xC0) {
    extra = 1, cp = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, cp = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, cp = lead & 0x07, min = 0x10000;
  } else {
    ++pos;
    return Decoded::kMalformed;
  }
  for (size_t i = 1; i <= extra; ++i) {
    if (pos + i >= s.size()) return Decoded::kIncomplete;
    if ((byte(pos + i) & 0xC0) != 0x80) {
      // Moving one byte lets the byte that broke the sequence be decoded afresh: C3 41 gives one
      // malformed result and then "A".
      ++pos;
      return Decoded::kMalformed;
    }
    // Each continuation byte adds six bits: E2 82 AC goes from 0x02 to 0x82 to 0x20AC.
    cp = (cp << 6) | (byte(pos + i) & 0x3F);
  }
  // Well-formed bits can still be invalid: C1 81 yields 0x41, below the two-byte minimum 0x80.
  // Surrogates and values past the Unicode range are refused too.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++pos;
    return Decoded::kMalformed;
  }
  pos += extra + 1;
  return Decoded::kChar;
}

enum class Tail { kConvert, kKeep };

// Converts, counting the characters that had no CP437 byte. With Tail::kKeep
// a sequence cut short at the end is left unconverted; `used` tells how many
// bytes were converted.
std::string ConvertUtf8(std::string_view utf8, Tail tail, size_t& unknown, size_t& used) {
  std::string out;
  // Enough for the whole result, since each pass writes one byte and consumes at least one.
  out.reserve(utf8.size());
  unknown = 0;
  size_t pos = 0;
  while (pos < utf8.size()) {
    char32_t cp = 0;
    const Decoded d = DecodeUtf8(utf8, pos, cp);
    if (d == Decoded::kIncomplete) {
      if (tail == Tail::kKeep) break;
      ++pos;
    }
    const std::optional<uint8_t> b = d == Decoded::kChar ? UnicodeToCp437(cp) : std::nullopt;
    if (b) {
      out += char(*b);
    } else {
      out += '?';
      ++unknown;
    }
  }
  used = pos;
  return out;
}

}  // namespace

std::optional<uint8_t> UnicodeToCp437(char32_t code_point) {
  if (code_point < 0x80) return uint8_t(code_point);
  // Built once, at the first lookup outside ASCII, and kept for later calls.
  static const std::vector<ReverseEntry> reverse = BuildReverse();
  // Byte 0 makes the key sort no later than an entry with the same code point, so the search lands
  // on that entry if it exists.
  const auto it = std::lower_bound(reverse.begin(), reverse.end(), ReverseEntry{code_point, 0});
  if (it != reverse.end() && it->first == code_point) return it->second;
  return std::nullopt;
}

std::string Cp437ToUtf8(std::string_view cp437, Cp437Controls controls) {
  std::string out;
  out.reserve(cp437.size() * 2);
  for (const char ch : cp437) {
    const uint8_t c = uint8_t(ch);
    // Byte 0x1B stays ESC under kPassThrough but becomes the arrow U+2190 under kGlyphs.
    if (controls == Cp437Controls::kPassThrough && IsControl(c)) {
      out += ch;
    } else {
      AppendUtf8(out, kCp437Glyphs[c]);
    }
  }
  return out;
}

std::string Utf8ToCp437(std::string_view utf8) {
  size_t unknown, used;
  return ConvertUtf8(utf8, Tail::kConvert, unknown, used);
}

std::optional<std::string> Utf8ToCp437Exact(std::string_view utf8) {
  size_t unknown, used;
  std::string out = ConvertUtf8(utf8, Tail::kConvert, unknown, used);
  // The count decides, not the output: a genuine '?' in the input has a CP437 byte and does not
  // cause a refusal.
  if (unknown != 0) return std::nullopt;
  return out;
}

// New bytes join the held ones before decoding, and the converted part is then erased. For U+2591,
// feeding E2 96 returns nothing and holds both bytes; feeding 91 next returns byte 0xB0.
std::string Utf8ToCp437Stream::Feed(std::string_view utf8) {
  pending_.append(utf8);
  size_t unknown, used;
  std::string out = ConvertUtf8(pending_, Tail::kKeep, unknown, used);
  pending_.erase(0, used);
  return out;
}

// The lead byte carries the top bits and each following byte six more, so U+2591 is written as E2
// 96 91.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

std::u32string Utf8CodePoints(std::string_view utf8) {
  std::u32string out;
  size_t pos = 0;
  while (pos < utf8.size()) {
    char32_t cp = 0;
    const Decoded d = DecodeUtf8(utf8, pos, cp);
    // Skips the whole cut tail, giving one U+FFFD for it, where ConvertUtf8 gives a '?' per byte.
    // Without the jump the loop would not end.
    if (d == Decoded::kIncomplete) pos = utf8.size();
    out += d == Decoded::kChar ? cp : U'\uFFFD';
  }
  return out;
}

}  // namespace common
