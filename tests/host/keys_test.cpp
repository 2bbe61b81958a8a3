/*
 * Checks the decoder that turns a terminal's input bytes into 16-bit key words, the character in
 * the low byte and the scan code in the high byte. A table pairs byte strings with the words they
 * must give; each row goes through a new decoder, and both sides are compared as hex text. The
 * decoder holds an unfinished sequence between Feed calls until Flush settles it, so two further
 * tests drive one decoder by hand to see that state. The last two call the key lookups directly,
 * without a decoder.
 */
#include "host/consoles/keys.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace host {
namespace {

// Makes a failed comparison print as "1E61h 011Bh " instead of decimal numbers. An empty list
// becomes an empty string, so rows that expect no keys compare the same way.
std::string Hex(const std::vector<uint16_t>& keys) {
  std::string s;
  for (uint16_t k : keys) {
    // Four digits, the h, the blank and the terminating zero take 7 bytes.
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04Xh ", k);
    s += buf;
  }
  return s;
}

// A new decoder for each call keeps bytes held from one split out of the next.
std::vector<uint16_t> Decode(const std::vector<std::string>& pieces) {
  KeyDecoder d;
  std::vector<uint16_t> out;
  for (const std::string& p : pieces) d.Feed(p, out);
  // Flush comes once, after the last piece; between pieces it would settle a cut sequence as
  // separate keys.
  d.Flush(out);
  return out;
}

struct Case {
  const char* name;
  std::string bytes;
  std::vector<uint16_t> keys;
};

// Every case is decoded whole, then once more split at every byte boundary,
// then byte by byte: a terminal (or tmux) may hand a sequence over in pieces.
TEST(KeyDecoder, Table) {
  // Some literals are split because a hex escape takes in every hex digit after it: "\x1b"
  // followed directly by a would read as one number, 0x1BA. The words show the pattern: plain a is
  // 0x1E61, while Alt-A keeps scan code 0x1E with a zero character, 0x1E00.
  const std::vector<Case> cases = {
      {"lower letter", "a", {0x1E61}},
      {"upper letter", "Q", {0x1051}},
      {"digits", "10", {0x0231, 0x0B30}},
      {"shifted punctuation", "!~", {0x0221, 0x297E}},
      {"blank", " ", {0x3920}},
      {"Enter", "\r", {0x1C0D}},
      {"Ctrl-Enter", "\n", {0x1C0A}},
      {"Backspace as DEL", "\x7f", {0x0E08}},
      {"Backspace as ^H", "\b", {0x0E08}},
      {"Tab", "\t", {0x0F09}},
      {"Ctrl-A, Ctrl-C", "\x01\x03", {0x1E01, 0x2E03}},
      {"lone Esc", "\x1b", {0x011B}},
      {"Esc twice", "\x1b\x1b", {0x011B, 0x011B}},
      {"F1 SS3", "\x1bOP", {0x3B00}},
      {"F4 SS3", "\x1bOS", {0x3E00}},
      {"F5", "\x1b[15~", {0x3F00}},
      {"F6..F10", "\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~", {0x4000, 0x4100, 0x4200, 0x4300, 0x4400}},
      {"F1 linux console", "\x1b[[A", {0x3B00}},
      {"Shift-F1", "\x1b[1;2P", {0x5400}},
      {"Shift-F1 old SS3", "\x1bO2P", {0x5400}},
      {"Shift-F10", "\x1b[21;2~", {0x5D00}},
      {"Ctrl-F1", "\x1b[1;5P", {0x5E00}},
      {"Ctrl-F5", "\x1b[15;5~", {0x6200}},
      {"Ctrl-F10", "\x1b[21;5~", {0x6700}},
      {"Alt-F1", "\x1b[1;3P", {0x6800}},
      {"Alt-F10", "\x1b[21;3~", {0x7100}},
      {"Ctrl-Alt-F2 is Alt-F2", "\x1b[1;7Q", {0x6900}},
      {"F11 F12", "\x1b[23~\x1b[24~", {0x8500, 0x8600}},
      {"Alt-A",
       "\x1b"
       "a",
       {0x1E00}},
      {"Alt-X upper", "\x1bX", {0x2D00}},
      {"Alt-H Alt-Q Alt-V", "\x1bh\x1bq\x1bv", {0x2300, 0x1000, 0x2F00}},
      {"Alt-1 Alt-9 Alt-0",
       "\x1b"
       "1\x1b"
       "9\x1b"
       "0",
       {0x7800, 0x8000, 0x8100}},
      {"Alt-Backspace", "\x1b\x7f", {0x0E00}},
      {"arrows CSI", "\x1b[A\x1b[B\x1b[D\x1b[C", {0x4800, 0x5000, 0x4B00, 0x4D00}},
      {"arrows SS3", "\x1bOA\x1bOB\x1bOD\x1bOC", {0x4800, 0x5000, 0x4B00, 0x4D00}},
      {"Ctrl-Left", "\x1b[1;5D", {0x7300}},
      {"Home End CSI", "\x1b[H\x1b[F", {0x4700, 0x4F00}},
      {"Home End SS3", "\x1bOH\x1bOF", {0x4700, 0x4F00}},
      {"Home End VT", "\x1b[1~\x1b[4~\x1b[7~\x1b[8~", {0x4700, 0x4F00, 0x4700, 0x4F00}},
      {"PgUp PgDn", "\x1b[5~\x1b[6~", {0x4900, 0x5100}},
      {"Ins Del", "\x1b[2~\x1b[3~", {0x5200, 0x5300}},
      {"Shift-Tab", "\x1b[Z", {0x0F00}},
      {"keypad application", "\x1bOp\x1bOy\x1bOM", {0x5230, 0x4939, 0x1C0D}},
      {"CSI u Ctrl-letter", "\x1b[97;5u", {0x1E01}},
      {"UTF-8 to CP437", "\xc3\xa4\xe2\x96\x88", {0x0084, 0x00DB}},
      {"UTF-8 without CP437 byte",
       "\xe2\x82\xac"
       "a",
       {0x1E61}},
      {"overlong UTF-8 and surrogates dropped",
       "\xe0\x80\x80"
       "\xf0\x80\x81\x84"
       "\xed\xa0\x80"
       "a",
       {0x1E61}},
      {"focus and mouse reports dropped",
       "\x1b[I\x1b[<0;3;4M"
       "a",
       {0x1E61}},
      {"bracketed paste markers dropped", "\x1b[200~hi\x1b[201~", {0x2368, 0x1769}},
      {"unknown sequence dropped",
       "\x1b[99~"
       "b",
       {0x3062}},
      {"Esc then non-ASCII", "\x1b\xc3\xa4", {0x011B, 0x0084}},
      {"broken sequence restarts", "\x1b[1\r", {0x1C0D}},
      {"unfinished CSI is Alt-[", "\x1b[", {0x1A00}},
      {"unfinished SS3 is Alt-O", "\x1bO", {0x1800}},
      {"unfinished CSI with params dropped", "\x1b[1;5", {}},
      {"stray continuation byte dropped", "\x80z", {0x2C7A}},
      {"overlong sequence dropped", "\x1b[" + std::string(100, '1') + "~c", {0x2E63}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Hex(Decode({c.bytes})), Hex(c.keys)) << "whole";
    // Both pieces are never empty: the five bytes of F5 are cut at 1 to 4, and a one-byte row has
    // no cut at all.
    for (size_t cut = 1; cut < c.bytes.size(); ++cut) {
      // A cut is only a pause for the decoder, not a timeout: Flush comes at the end.
      EXPECT_EQ(Hex(Decode({c.bytes.substr(0, cut), c.bytes.substr(cut)})), Hex(c.keys)) << "cut at " << cut;
    }
    std::vector<std::string> bytes;
    // Count first, then the character: a string of one byte.
    for (char ch : c.bytes) bytes.emplace_back(1, ch);
    EXPECT_EQ(Hex(Decode(bytes)), Hex(c.keys)) << "byte by byte";
  }
}

// The final ~ completes the key by itself, so the word arrives without a Flush.
TEST(KeyDecoder, PendingUntilSequenceEnds) {
  KeyDecoder d;
  std::vector<uint16_t> out;
  d.Feed("\x1b[15", out);
  EXPECT_TRUE(d.Pending());
  EXPECT_TRUE(out.empty());
  d.Feed(";5~", out);
  EXPECT_FALSE(d.Pending());
  EXPECT_EQ(Hex(out), Hex({0x6200}));
}

// Without the Flush in between, the same three bytes would be the Up arrow, 0x4800.
TEST(KeyDecoder, FlushSettlesEscBeforeLaterBytes) {
  // A lone Esc followed, after a pause, by "[A" typed as keys is Esc, "[", "A".
  KeyDecoder d;
  std::vector<uint16_t> out;
  d.Feed("\x1b", out);
  d.Flush(out);
  d.Feed("[A", out);
  EXPECT_EQ(Hex(out), Hex({0x011B, 0x1A5B, 0x1E41}));
}

TEST(KeyDecoder, EveryPrintableAsciiHasItsCharacter) {
  // Stops at 0x7E, since 0x7F is DEL, which the table expects as Backspace.
  for (int c = 0x20; c < 0x7F; ++c) {
    uint16_t k = AsciiKey(uint8_t(c));
    EXPECT_EQ(k & 0xFF, c) << c;
    EXPECT_NE(k >> 8, 0) << c;
  }
}

TEST(KeyDecoder, AltLettersCarryTheLetterScanCodes) {
  // The hot keys the kits dispatch on.
  const std::vector<std::pair<char, uint8_t>> letters = {{'a', 30}, {'c', 46}, {'f', 33}, {'g', 34},
                                                         {'h', 35}, {'i', 23}, {'m', 50}, {'q', 16},
                                                         {'r', 19}, {'s', 31}, {'v', 47}, {'x', 45}};
  for (auto [c, scan] : letters) {
    // The shift is done in int, so no bits are lost: 30 for a gives 0x1E00.
    EXPECT_EQ(AltKey(uint8_t(c)), scan << 8) << c;
    EXPECT_EQ(AsciiKey(uint8_t(c)) >> 8, scan) << c;
  }
}

}  // namespace
}  // namespace host
