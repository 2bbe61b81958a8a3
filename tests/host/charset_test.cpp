// The caller's character set: the CP437 -> UTF-8 table, the streaming UTF-8
// decoder (whole characters at any cut, malformed input dropped without
// taking the next byte), the terminal types and the option's spellings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/lines/charset.h"

namespace {

using host::Charset;

// The size goes into the string explicitly, so byte 0x00 gives a string of one NUL instead of an
// empty one.
std::string Utf8Of(uint8_t b) {
  const host::Utf8Form& f = host::Cp437ToUtf8()[b];
  return std::string(reinterpret_cast<const char*>(f.bytes), f.size);
}

std::string Decode(host::Utf8Decoder& d, const std::string& in) {
  // One CP437 byte comes out for a whole character, and the call that finishes a character takes
  // in at least one byte of it. The output therefore never outgrows the input of the same call,
  // even when earlier bytes were still held in the decoder.
  std::string out(in.size(), '\0');
  const size_t n =
      d.Decode(reinterpret_cast<const uint8_t*>(in.data()), in.size(), reinterpret_cast<uint8_t*>(out.data()));
  out.resize(n);
  return out;
}

// Starts with a fresh decoder, so an unfinished character at the end of one input cannot leak into
// the next case.
std::string Decode(const std::string& in) {
  host::Utf8Decoder d;
  return Decode(d, in);
}

// Every CP437 byte in order, and the UTF-8 the caller gets for it.
std::string AllBytes() {
  std::string s;
  for (int b = 0; b < 256; ++b) s.push_back(char(b));
  return s;
}
// The expected wire form of AllBytes(), built from the same table that the decoder has to invert.
std::string AllBytesUtf8() {
  std::string s;
  for (int b = 0; b < 256; ++b) s += Utf8Of(uint8_t(b));
  return s;
}

TEST(Charset, TableGivesThePcGlyphsAndLeavesControlsAlone) {
  const struct {
    int byte;
    std::string utf8;
  } cases[] = {
      {0x00, std::string(1, '\0')},
      {0x0D, "\r"},
      {0x1B, "\x1B"},
      {0x7F, "\x7F"},
      {'A', "A"},
      {0x80, "\u00C7"},
      {0x98, "\u00FF"},
      {0xB3, "\u2502"},
      {0xC9, "\u2554"},
      {0xDB, "\u2588"},
      {0xF7, "\u2248"},  // design 5's wave
      {0xFF, "\u00A0"},  // no 0xFF on the wire for telnet to double
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8Of(uint8_t(c.byte)), c.utf8) << c.byte;
  // UTF-8 spends a single byte only on values below 0x80, so a high byte with a one-byte form
  // would be a hole in the table.
  for (int b = 0x80; b < 0x100; ++b) EXPECT_GE(host::Cp437ToUtf8()[size_t(b)].size, 2) << b;
}

TEST(Charset, EveryByteComesBackWholeAtEveryCut) {
  const std::string utf8 = AllBytesUtf8();
  EXPECT_EQ(Decode(utf8), AllBytes());
  // Both ends are included: at cut 0 the first piece is empty, at utf8.size() the second one is.
  // Each cut gets its own decoder, which has to carry a split character from the first piece into
  // the second.
  for (size_t cut = 0; cut <= utf8.size(); ++cut) {
    host::Utf8Decoder d;
    std::string got = Decode(d, utf8.substr(0, cut));
    got += Decode(d, utf8.substr(cut));
    ASSERT_EQ(got, AllBytes()) << "cut at " << cut;
  }
  // One byte at a time; the start of a character waits for the rest.
  host::Utf8Decoder d;
  std::string got;
  for (char c : utf8) got += Decode(d, std::string(1, c));
  EXPECT_EQ(got, AllBytes());
  // These are the first two of the three bytes of U+2248. Nothing may come out yet, both bytes
  // count as pending, and the third one, 0x88, releases 0xF7 and empties the decoder.
  EXPECT_EQ(Decode(d, "\xE2\x89"), "");
  EXPECT_EQ(d.Pending(), 2u);
  EXPECT_EQ(Decode(d, "\x88"), "\xF7");
  EXPECT_EQ(d.Pending(), 0u);
}

TEST(Charset, CharactersWithoutCp437AndMalformedInputAreDropped) {
  const struct {
    const char* name;
    std::string in;
    std::string door_gets;
  } cases[] = {
      {"y with diaeresis", "\xC3\xBF", "\x98"},
      {"look-alike beta", "\u03B2", "\xE1"},
      {"no CP437 form", "a\u20ACb\U0001F600c", "abc"},
      {"control glyph smiley", "\u263A!", "!"},
      {"control glyph house", "\u2302!", "!"},
      {"overlong slash", "\xC0\xAF/", "/"},
      {"overlong three bytes", "\xE0\x80\xAF/", "/"},
      {"surrogate", "\xED\xA0\x80/", "/"},
      {"past U+10FFFF", "\xF4\x90\x80\x80/", "/"},
      {"lead F5", "\xF5\x80\x80\x80/", "/"},
      {"stray continuations", "\x80\xBF/", "/"},
      {"bytes never in UTF-8", "\xFE\xFF\xF8/", "/"},
      {"lead cut off by ASCII", "\xC3/", "/"},
      {"three-byte lead cut off by ASCII", "\xE2\x89/", "/"},
      {"lead cut off by a lead", "\xC3\xC3\xBF", "\x98"},
      {"escape sequence", "\x1B[1;31mx", "\x1B[1;31mx"},
  };
  // The slash or letter after a malformed sequence has to arrive: a decoder that swallowed the
  // byte which exposed the error would give an empty string here.
  for (const auto& c : cases) EXPECT_EQ(Decode(c.in), c.door_gets) << c.name;
}

// Case does not matter, but a bare prefix is not enough: linux is UTF-8 and linuxish is not,
// st-256color is and stterm is not. Unknown names fall back to CP437.
TEST(Charset, TerminalTypesPickUtf8OnlyForKnownUtf8Terminals) {
  const struct {
    const char* type;
    Charset charset;
  } cases[] = {
      {"XTERM", Charset::kUtf8},
      {"xterm-256color", Charset::kUtf8},
      {"XTERM-KITTY", Charset::kUtf8},
      {"screen.xterm-256color", Charset::kUtf8},
      {"tmux-256color", Charset::kUtf8},
      {"rxvt-unicode-256color", Charset::kUtf8},
      {"PuTTY", Charset::kUtf8},
      {"linux", Charset::kUtf8},
      {"st-256color", Charset::kUtf8},
      {"ANSI-BBS", Charset::kCp437},
      {"ANSI", Charset::kCp437},
      {"SYNCTERM", Charset::kCp437},
      {"NetRunner", Charset::kCp437},
      {"VT100", Charset::kCp437},
      {"rxvt", Charset::kCp437},
      {"stterm", Charset::kCp437},
      {"linuxish", Charset::kCp437},
      {"", Charset::kCp437},
      {"a-terminal-nobody-knows", Charset::kCp437},
  };
  for (const auto& c : cases) EXPECT_EQ(host::CharsetForTerminal(c.type), c.charset) << c.type;
}

// An unknown spelling yields no value at all, so a caller can tell a typing error from a request
// for Auto.
TEST(Charset, OptionSpellings) {
  EXPECT_EQ(host::ParseCharset("cp437"), Charset::kCp437);
  EXPECT_EQ(host::ParseCharset("UTF8"), Charset::kUtf8);
  EXPECT_EQ(host::ParseCharset("utf-8"), Charset::kUtf8);
  EXPECT_EQ(host::ParseCharset("Auto"), Charset::kAuto);
  EXPECT_FALSE(host::ParseCharset("latin1"));
  EXPECT_FALSE(host::ParseCharset(""));
}

}  // namespace
