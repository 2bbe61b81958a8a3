#include "common/ansi_parser.h"

#include "common/ascii.h"

namespace common {

namespace {

int LargestOfDigits(int digits) {
  int v = 0;
  for (int i = 0; i < digits; ++i) v = v * 10 + 9;
  return v;
}

}  // namespace

AnsiParser::AnsiParser(const AnsiLimits& limits) : limits_(limits), max_value_(LargestOfDigits(limits.max_digits)) {
  raw_.reserve(limits.max_parameter_bytes + 3);
  parameters_.reserve(limits.max_parameters);
}

void AnsiParser::Reset() { state_ = State::kText; }

void AnsiParser::StartParameter() {
  digits_ = 0;
  keeping_ = parameters_.size() < limits_.max_parameters;
  if (keeping_) parameters_.push_back({});
}

bool AnsiParser::Feed(char c, AnsiEvent& event) {
  using Kind = AnsiEvent::Kind;
  switch (state_) {
    case State::kText:
      if (c == ascii::kEsc) {
        state_ = State::kEscape;
        raw_.assign(1, c);
        return false;
      }
      event = {uint8_t(c) < 32 ? Kind::kControl : Kind::kPrint, c, {}, {}};
      return true;

    case State::kEscape:
      raw_ += c;
      if (c == '[') {
        state_ = State::kCsi;
        parameters_.clear();
        parameter_bytes_ = 0;
        StartParameter();
        return false;
      }
      state_ = State::kText;
      event = {Kind::kEscape, c, {}, raw_};
      return true;

    case State::kCsi: {
      const bool digit = c >= '0' && c <= '9';
      if (!digit && c != ';') {
        raw_ += c;
        state_ = State::kText;
        event = {Kind::kCsi, c, parameters_, raw_};
        return true;
      }
      if (parameter_bytes_ == limits_.max_parameter_bytes) {
        if (limits_.overflow == AnsiLimits::Overflow::kDrop) return false;
        raw_ += c;
        state_ = State::kText;
        event = {Kind::kAborted, c, parameters_, raw_};
        return true;
      }
      ++parameter_bytes_;
      raw_ += c;
      if (c == ';') {
        StartParameter();
      } else if (keeping_) {
        AnsiParameter& p = parameters_.back();
        p.empty = false;
        if (++digits_ > limits_.max_digits) {
          p.too_long = true;
          p.value = max_value_;
        } else {
          p.value = p.value * 10 + (c - '0');
        }
      }
      return false;
    }
  }
  return false;
}

}  // namespace common
