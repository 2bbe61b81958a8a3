/*
 * Turns numbers, clock values and dates into Text and reads numbers back, keeping no state between
 * calls. The number texts share RightAligned, and the clock and date texts are joined from
 * TwoDigits pieces. SecondsBetween goes both ways: it reads a clock text with TextToInt, steps it
 * by a minute and writes it again with TwoDigits until it equals the target.
 */
#include "kit_a/format.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "common/ascii.h"

namespace kit_a {

namespace {

Text RightAligned(std::string digits, int width) {
  // A number wider than the width keeps all its digits; the size test also keeps the unsigned
  // subtraction from wrapping.
  if (width > 0 && int(digits.size()) < width) digits.insert(0, size_t(width) - digits.size(), ' ');
  return Text(digits);
}

// A minute step of SecondsBetween can reach any time of day within a day.
constexpr int kMinutesPerDay = 24 * 60;

}  // namespace

Text UpperText(std::string_view text) { return Text(common::ascii::UpperCase(text)); }

Text FitText(std::string_view text, int width, Pad pad) {
  if (width < 0) width = 0;
  Text out(text.substr(0, std::min(text.size(), size_t(width))));
  if (pad == Pad::kYes)
    while (int(out.size()) < width && out.size() < Text::kMaxLength) out += ' ';
  return out;
}

Text WordOf(std::string_view text, int n) {
  size_t i = 0;
  for (int word = 1; i < text.size(); ++word) {
    while (i < text.size() && text[i] == ' ') ++i;
    if (i >= text.size()) break;
    size_t start = i;
    while (i < text.size() && text[i] != ' ') ++i;
    if (word == n) return Text(text.substr(start, i - start));
  }
  // Reached when n is below 1 or beyond the last word.
  return {};
}

std::optional<int16_t> ParseInt(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i >= text.size()) return std::nullopt;
  int32_t value = 0;
  if (text[i] == '$') {
    if (++i >= text.size()) return std::nullopt;
    for (; i < text.size(); ++i) {
      char c = text[i];
      int digit = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                         : -1;
      if (digit < 0) return std::nullopt;
      value = value * 16 + digit;
      // Tested after each digit, so value stays far below the int32_t limit however long the text
      // is.
      if (value > 0xFFFF) return std::nullopt;
    }
    // The 16 bits are taken as two's complement: $FFFF gives -1, and -$FFFF gives 1.
    int16_t v = int16_t(uint16_t(value));
    return negative ? int16_t(-v) : v;
  }
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
    // 32768 passes here so that -32768 can be read; without a minus sign the test after the loop
    // rejects it.
    if (value > 32768) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > 32767) return std::nullopt;
  return int16_t(value);
}

int16_t TextToInt(std::string_view text) { return ParseInt(text).value_or(0); }

Text IntText(int16_t value, int width) { return RightAligned(std::to_string(value), width); }

Text LongText(int32_t value, int width) { return RightAligned(std::to_string(value), width); }

Text RealText(double value, int width) {
  // llround needs a result that fits its integer type; larger values, infinities and NaN go
  // through snprintf instead.
  if (std::isfinite(value) && std::fabs(value) < 9.0e18)
    return RightAligned(std::to_string(std::llround(value)), width);
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.0f", value);
  return RightAligned(buf, width);
}

Text TwoDigits(uint16_t value) {
  std::string s = std::to_string(value);
  if (s.size() == 1) s.insert(0, 1, '0');
  return Text(s);
}

Text TimeText(int hour, int minute, int second) {
  return TwoDigits(uint16_t(hour)) + ':' + TwoDigits(uint16_t(minute)) + ':' + TwoDigits(uint16_t(second));
}

Text ClockText(int hour, int minute) { return TwoDigits(uint16_t(hour)) + ':' + TwoDigits(uint16_t(minute)); }

Text DateText(int year, int month, int day) {
  // 1999 gives 99, and 2005 gives 5, which TwoDigits writes as 05.
  const int yy = year < 2000 ? year - 1900 : year - 2000;
  return TwoDigits(uint16_t(month)) + '-' + TwoDigits(uint16_t(day)) + '-' + TwoDigits(uint16_t(yy));
}

int32_t SecondsBetween(std::string_view from, std::string_view to) {
  constexpr int32_t kNever = 2147483647;
  if (from.size() != 8 || to.size() != 8) return kNever;
  // Taking the seconds from `to` lets the texts meet on whole minutes: 23:58:40 to 00:01:10 starts
  // as 23:58:10 and takes three steps, giving 180.
  std::string current = std::string(from.substr(0, 6)) + std::string(to.substr(6, 2));
  int32_t count = 0;
  while (current != to) {
    if (count >= kMinutesPerDay) return kNever;  // `to` is no time of day
    int hours = TextToInt(std::string_view(current).substr(0, 2));
    int minutes = TextToInt(std::string_view(current).substr(3, 2)) + 1;
    ++count;
    if (hours == 23 && minutes > 59) {
      hours = minutes = 0;
    } else if (minutes > 59) {
      minutes = 0;
      ++hours;
    }
    // Separators and seconds are copied from `to`, so after a step only hours and minutes can
    // still differ.
    current =
        TwoDigits(uint16_t(hours)).str() + to[2] + TwoDigits(uint16_t(minutes)).str() + std::string(to.substr(5, 3));
  }
  return count * 60;
}

Text StripBackslash(std::string_view text) {
  if (!text.empty() && text.back() == '\\') text.remove_suffix(1);
  return Text(text);
}

}  // namespace kit_a
