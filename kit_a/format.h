// Kit A's small text and number routines, used all over the kit: case,
// fitting, words, number texts, clock texts and minute arithmetic.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include "common/text.h"

namespace kit_a {

using common::Text;

enum class Pad { kNo, kYes };

// "a".."z" turned into "A".."Z"; every other byte unchanged.
Text UpperText(std::string_view text);
// Cut to `width`; with Pad::kYes a shorter text is filled with blanks.
Text FitText(std::string_view text, int width, Pad pad);
// Word `n` (from 1) of a text whose words are separated by runs of blanks.
Text WordOf(std::string_view text, int n);
// The run-time library's conversion to a 16-bit integer: leading blanks, a
// sign, decimal digits or "$" and hexadecimal digits, nothing after them.
std::optional<int16_t> ParseInt(std::string_view text);
// ParseInt, 0 when the text is not a number.
int16_t TextToInt(std::string_view text);
// Decimal, right-aligned in `width` (0 = just the digits).
Text IntText(int16_t value, int width = 0);
Text LongText(int32_t value, int width = 0);
// The nearest whole number, decimal, right-aligned in `width`.
Text RealText(double value, int width = 0);
// Decimal with at least two digits.
Text TwoDigits(uint16_t value);
// HH:MM:SS, HH:MM and MM-DD-YY.
Text TimeText(int hour, int minute, int second);
Text ClockText(int hour, int minute);
Text DateText(int year, int month, int day);
// Seconds from one time of day to another (HH:MM:SS texts) in whole clock
// minutes, counted forward across midnight; the seconds do not count.
// 2147483647 when a text is not 8 characters long or never reached.
int32_t SecondsBetween(std::string_view from, std::string_view to);
// The text without a trailing backslash.
Text StripBackslash(std::string_view text);

}  // namespace kit_a
