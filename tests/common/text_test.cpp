/*
 * Checks Text, a byte string with Pascal rules (at most 255 characters, positions from 1), then
 * the String[n] fields in a byte buffer, and last the conversion between code page 437 and UTF-8.
 * Most tests run small tables in which each row is one edge of a rule, such as an index before the
 * start or a broken UTF-8 sequence. The conversion comes in three forms: replacing what does not
 * fit by "?", refusing it, and keeping an unfinished character until the next piece of a stream.
 */
#include "common/text.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace common {
namespace {

TEST(Text, AssignmentAndConcatenationStopAt255) {
  const std::string long_text(300, 'x');
  EXPECT_EQ(Text(long_text).Length(), 255u);
  EXPECT_EQ(Text(300, '-').Length(), 255u);

  Text t(250, 'a');
  // 250 + 9 is 259, so only "bcdef" still fits. Copy from position 250 then gives the last "a" and
  // those five.
  t += "bcdefghij";
  EXPECT_EQ(t.Length(), 255u);
  EXPECT_EQ(t.Copy(250, 10), "abcdef");
  t += 'z';
  EXPECT_EQ(t.Length(), 255u);
  // Square brackets count from 0, unlike Copy and Pos: index 254 is character 255.
  EXPECT_EQ(t[254], 'f');

  const Text sum = Text(200, 'p') + Text(100, 'q');
  EXPECT_EQ(sum.Length(), 255u);
  // The 200 "p" come first, so the first "q" is at position 201; 55 of the 100 are kept.
  EXPECT_EQ(sum.Pos("q"), 201);

  // Appending a text to itself reads the old characters, not the new ones.
  Text self("abc");
  self += self;
  EXPECT_EQ(self, "abcabc");
}

TEST(Text, PascalStringOperations) {
  const Text t("Hello, world");
  struct CopyCase {
    int index, count;
    const char* expected;
  };
  // An index below 1 counts as 1 and the count is not shortened for it: -4 with count 2 still
  // gives "He". Past the end, or with a count of 0 or less, the result is empty.
  for (const CopyCase& c : std::vector<CopyCase>{{1, 5, "Hello"},
                                                 {8, 100, "world"},
                                                 {0, 2, "He"},
                                                 {-4, 2, "He"},
                                                 {12, 1, "d"},
                                                 {13, 1, ""},
                                                 {3, 0, ""},
                                                 {3, -1, ""}}) {
    EXPECT_EQ(t.Copy(c.index, c.count), c.expected) << c.index << "," << c.count;
  }
  EXPECT_EQ(t.Pos("o"), 5);
  EXPECT_EQ(t.Pos("world"), 8);
  EXPECT_EQ(t.Pos("x"), 0);
  // An empty pattern counts as not found, so 0 is the answer here too.
  EXPECT_EQ(t.Pos(""), 0);

  struct DeleteCase {
    int index, count;
    const char* expected;
  };
  // Unlike Copy, Delete does not move an index of 0 to 1; it then removes nothing. A count past
  // the end removes just what is there.
  for (const DeleteCase& c : std::vector<DeleteCase>{{1, 7, "world"},
                                                     {6, 100, "Hello"},
                                                     {0, 3, "Hello, world"},
                                                     {13, 1, "Hello, world"},
                                                     {2, 0, "Hello, world"}}) {
    Text d = t;
    d.Delete(c.index, c.count);
    EXPECT_EQ(d, c.expected) << c.index << "," << c.count;
  }

  struct InsertCase {
    int index;
    const char* expected;
  };
  // The index is kept inside the text: below 1 inserts in front, past the end appends.
  for (const InsertCase& c : std::vector<InsertCase>{{1, "[]Hello, world"},
                                                     {6, "Hello[], world"},
                                                     {13, "Hello, world[]"},
                                                     {99, "Hello, world[]"},
                                                     {-1, "[]Hello, world"}}) {
    Text i = t;
    i.Insert("[]", c.index);
    EXPECT_EQ(i, c.expected) << c.index;
  }
  Text full(254, 'a');
  // 254 + 3 is 257. The overflow is cut at the end of the result, so the inserted text stays whole
  // and two "a" are lost.
  full.Insert("XYZ", 1);
  EXPECT_EQ(full.Length(), 255u);
  EXPECT_EQ(full.Copy(1, 4), "XYZa");
}

TEST(Text, ComparesBytesAsUnsigned) {
  EXPECT_LT(Text("abc"), Text("abd"));
  EXPECT_LT(Text("ab"), "abc");
  EXPECT_LT(Text("z"), Text("\xC4"));  // byte 196 sorts after every ASCII byte
  EXPECT_EQ(Text("ANS"), std::string("ANS"));
  EXPECT_NE(Text("ans"), std::string_view("ANS"));
  EXPECT_EQ(Text("x") + 'y' + "z", "xyz");
  EXPECT_EQ('>' + Text("x"), ">x");
  // Embedded NUL bytes are characters like any other.
  EXPECT_EQ(Text(std::string_view("a\0b", 3)).Length(), 3u);
}

TEST(StringField, ReadCapsLengthAndWriteKeepsTrailingBytes) {
  std::array<uint8_t, 12> buf{};
  buf.fill(0xEE);
  // With offset 2 and capacity 5 the length byte is buf[2], the characters are buf[3] to buf[7],
  // and buf[8] is already outside.
  WriteStringField(buf, 2, 5, "abcdefgh");
  EXPECT_EQ(buf[2], 5);
  EXPECT_EQ(ReadStringField(buf, 2, 5), "abcde");
  EXPECT_EQ(buf[8], 0xEE);  // the byte after the field is not touched

  WriteStringField(buf, 2, 5, "xy");
  EXPECT_EQ(buf[2], 2);
  EXPECT_EQ(buf[5], 'c');  // room past the text keeps its old byte
  EXPECT_EQ(ReadStringField(buf, 2, 5), "xy");

  buf[2] = 200;  // a length the field cannot hold
  // The length is capped at 5, which brings back "cde" from the first write behind the new "xy".
  EXPECT_EQ(ReadStringField(buf, 2, 5), "xycde");
}

// Control bytes have glyphs of their own in this table, and 0x00 shows as a blank.
TEST(Cp437, GlyphsOfThePc) {
  struct Case {
    uint8_t byte;
    char32_t code_point;
  };
  for (const Case& c : std::vector<Case>{{0x00, U' '},
                                         {0x01, U'\u263A'},
                                         {0x1B, U'\u2190'},
                                         {'A', U'A'},
                                         {0x7F, U'\u2302'},
                                         {0x80, U'\u00C7'},
                                         {0xB0, U'\u2591'},
                                         {0xC4, U'\u2500'},
                                         {0xDB, U'\u2588'},
                                         {0xE1, U'\u00DF'},
                                         {0xFE, U'\u25A0'},
                                         {0xFF, U'\u00A0'}}) {
    EXPECT_EQ(kCp437Glyphs[c.byte], c.code_point) << int(c.byte);
  }
  EXPECT_EQ(Cp437ToUtf8("\xFE \xC4\xC4"), "■ ──");
  // The length is given because the literal starts with a NUL, where a plain C string would end.
  EXPECT_EQ(Cp437ToUtf8(std::string_view("\0\x01", 2)), " ☺");
  // With kPassThrough, ESC, CR and LF stay control bytes, so terminal sequences keep working,
  // while bytes from 0x80 up are still converted.
  EXPECT_EQ(Cp437ToUtf8("\x1B[0m\r\n\xB0", Cp437Controls::kPassThrough), "\x1B[0m\r\n░");
}

TEST(Cp437, Utf8BackToBytes) {
  // Every byte survives the trip through UTF-8 when the controls pass through.
  std::string all;
  // An int counter, because a uint8_t would wrap from 255 to 0 and the loop would not end.
  for (int b = 0; b < 256; ++b) all += char(b);
  EXPECT_EQ(Utf8ToCp437(Cp437ToUtf8(all, Cp437Controls::kPassThrough)), all);
  // The glyphs of the control bytes map back to them; blanks stay blanks.
  EXPECT_EQ(Utf8ToCp437("☺ ⌂"), "\x01 \x7F");

  struct Case {
    const char* utf8;
    const char* cp437;
  };
  // A valid character without a CP437 byte gives one "?", but in a malformed sequence each byte
  // gives its own, hence three for the surrogate. The Greek beta shares byte 0xE1 with the sharp
  // s, which is what that byte converts to in the other direction.
  for (const Case& c : std::vector<Case>{{"€", "?"},
                                         {"a\xFFz", "a?z"},        // not UTF-8
                                         {"\xC3", "?"},            // cut short
                                         {"\xC0\xAF", "??"},       // overlong '/'
                                         {"\xED\xA0\x80", "???"},  // surrogate
                                         {"β", "\xE1"}}) {
    EXPECT_EQ(Utf8ToCp437(c.utf8), c.cp437) << c.utf8;
  }
  // The exact form gives no result at all instead of a "?".
  EXPECT_EQ(Utf8ToCp437Exact("€"), std::nullopt);

  // A character split between pieces of a stream comes out whole.
  Utf8ToCp437Stream stream;
  // E2 94 80 is one character spread over three calls: E2 and 94 are held back and give no output,
  // 80 completes it as 0xC4. The C3 behind it is held in turn, until "b" shows that it cannot be
  // completed.
  EXPECT_EQ(stream.Feed("a\xE2"), "a");
  EXPECT_EQ(stream.Feed("\x94"), "");
  EXPECT_EQ(stream.Feed("\x80\xC3"), "\xC4");
  EXPECT_EQ(stream.Feed("b"), "?b");  // a lead byte that never got its rest
  EXPECT_EQ(Utf8ToCp437Exact("é─"), "\x82\xC4");
}

}  // namespace
}  // namespace common
