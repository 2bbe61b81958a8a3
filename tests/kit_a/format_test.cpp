/*
 * Checks kit A's clock arithmetic, number parsing and text formatting by direct calls with literal
 * values. No simulated machine is started and the tests share no state, so they can run in any
 * order. Expected texts include their padding, since widths are part of the result.
 */
#include "kit_a/format.h"

#include <gtest/gtest.h>

namespace {

using kit_a::Text;

// Seconds are dropped before subtracting, and a negative result gains a day: 23:58 to 00:01 is 1 -
// 1438 + 1440 = 3 minutes, or 180.
TEST(SecondsBetween, WholeMinutesForwardAcrossMidnight) {
  struct Case {
    const char* from;
    const char* to;
    int32_t seconds;
  };
  const Case cases[] = {
      {"23:58:10", "00:01:05", 180},   {"10:00:00", "10:00:59", 0},
      {"10:00:59", "10:01:00", 60},    {"10:00:00", "09:59:00", 86340},
      {"00:00:00", "23:59:59", 86340}, {"10:00:0", "10:00:00", 2147483647},   // not 8 characters
      {"10:00:00", "", 2147483647},    {"10:00:00", "25:00:00", 2147483647},  // no time of day: never reached
      {"xx:xx:xx", "00:05:00", 300},                                          // an unreadable start counts from 00:00
  };
  for (const Case& c : cases) EXPECT_EQ(kit_a::SecondsBetween(c.from, c.to), c.seconds) << c.from << " " << c.to;
}

TEST(ParseInt, RunTimeLibraryNumberSyntax) {
  EXPECT_EQ(kit_a::ParseInt("  12"), 12);
  EXPECT_EQ(kit_a::ParseInt("-7"), -7);
  EXPECT_EQ(kit_a::ParseInt("$3F8"), 0x3F8);
  EXPECT_EQ(kit_a::ParseInt("32767"), 32767);
  EXPECT_EQ(kit_a::ParseInt("-32768"), -32768);
  // Trailing blanks fail although leading ones pass, and 32768 is one past the 16-bit range.
  for (const char* bad : {"", "1 ", "12x", "$", "32768", "x", "+"}) EXPECT_FALSE(kit_a::ParseInt(bad)) << bad;
  EXPECT_EQ(kit_a::TextToInt("1  "), 0);
}

TEST(Format, TextsAndNumbers) {
  EXPECT_EQ(kit_a::DateText(2001, 2, 3), "02-03-01");
  EXPECT_EQ(kit_a::DateText(1999, 2, 3), "02-03-99");
  EXPECT_EQ(kit_a::TimeText(9, 5, 7), "09:05:07");
  EXPECT_EQ(kit_a::ClockText(23, 0), "23:00");
  // Two digits are a minimum width, not a cut.
  EXPECT_EQ(kit_a::TwoDigits(100), "100");
  EXPECT_EQ(kit_a::WordOf("  CONFERENCE   12  Main", 2), "12");
  EXPECT_EQ(kit_a::WordOf("one two", 3), "");
  EXPECT_EQ(kit_a::FitText("abc", 5, kit_a::Pad::kYes), "abc  ");
  EXPECT_EQ(kit_a::FitText("abcdef", 3, kit_a::Pad::kNo), "abc");
  EXPECT_EQ(kit_a::IntText(-5, 4), "  -5");
  // Halves round up here, where printf would round 2.5 to the even 2.
  EXPECT_EQ(kit_a::RealText(2.5), "3");
  EXPECT_EQ(kit_a::RealText(1234567.4, 9), "  1234567");
  EXPECT_EQ(kit_a::StripBackslash("C:\\KORVEN\\"), "C:\\KORVEN");
  EXPECT_EQ(kit_a::StripBackslash("C:\\KORVEN"), "C:\\KORVEN");
  EXPECT_EQ(kit_a::UpperText("ans\x82"), "ANS\x82");
}

}  // namespace
