/*
 * Turns a stream of bytes into events with a three-state machine: plain text, just after ESC, and
 * inside ESC "[". The single-byte Feed owns every state change and fills every event. The run
 * version goes through it too, but first lets TakeParameterBytes swallow stretches of digits and
 * ";". Both paths share the same counters and buffers, so calls of either kind can be mixed in
 * mid-sequence.
 */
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

// ESC "[", the parameter bytes and the byte that ends the sequence.
AnsiParser::AnsiParser(const AnsiLimits& limits)
    : limits_(limits),
      max_value_(LargestOfDigits(limits.max_digits)),
      raw_(limits.max_parameter_bytes + 3),
      parameters_(limits.max_parameters) {}

void AnsiParser::Reset() { state_ = State::kText; }

// Beyond max_parameters nothing is stored: keeping_ goes false and later digits only reach raw_
// and the byte count, so parameters_ is never indexed past its end.
void AnsiParser::StartParameter() {
  digits_ = 0;
  keeping_ = parameter_count_ < limits_.max_parameters;
  if (keeping_) parameters_[parameter_count_++] = {};
}

bool AnsiParser::Feed(char c, AnsiEvent& event) {
  using Kind = AnsiEvent::Kind;
  switch (state_) {
    case State::kText:
      if (c == ascii::kEsc) {
        state_ = State::kEscape;
        raw_[0] = c;
        raw_size_ = 1;
        return false;
      }
      // The cast keeps bytes 128 to 255 printable: where char is signed they would be negative and
      // pass for controls.
      event = {uint8_t(c) < 32 ? Kind::kControl : Kind::kPrint, c, {}, {}};
      return true;

    case State::kEscape:
      raw_[raw_size_++] = c;
      if (c == '[') {
        state_ = State::kCsi;
        parameter_count_ = 0;
        parameter_bytes_ = 0;
        StartParameter();
        return false;
      }
      // A second ESC lands here as well, so ESC ESC "[" gives a kEscape event and then a printed
      // "[".
      state_ = State::kText;
      event = {Kind::kEscape, c, {}, {raw_.data(), raw_size_}};
      return true;

    case State::kCsi: {
      const bool digit = c >= '0' && c <= '9';
      if (!digit && c != ';') {
        raw_[raw_size_++] = c;
        state_ = State::kText;
        event = {Kind::kCsi, c, {parameters_.data(), parameter_count_}, {raw_.data(), raw_size_}};
        return true;
      }
      // Either way raw_ holds out: a byte that aborts takes the slot reserved for the final byte,
      // and a dropped one is not stored.
      if (parameter_bytes_ == limits_.max_parameter_bytes) {
        if (limits_.overflow == AnsiLimits::Overflow::kDrop) return false;
        raw_[raw_size_++] = c;
        state_ = State::kText;
        event = {Kind::kAborted, c, {parameters_.data(), parameter_count_}, {raw_.data(), raw_size_}};
        return true;
      }
      TakeParameterByte(c);
      return false;
    }
  }
  return false;
}

void AnsiParser::TakeParameterByte(char c) {
  ++parameter_bytes_;
  raw_[raw_size_++] = c;
  if (c == ';') {
    StartParameter();
  } else if (keeping_) {
    AnsiParameter& p = parameters_[parameter_count_ - 1];
    p.empty = false;
    // With max_digits 3, "1234" reads as 1, 12, 123 and then 999 with too_long set. Stopping there
    // also keeps the value from overflowing.
    if (++digits_ > limits_.max_digits) {
      p.too_long = true;
      p.value = max_value_;
    } else {
      p.value = p.value * 10 + (c - '0');
    }
  }
}

size_t AnsiParser::TakeParameterBytes(std::string_view bytes, size_t i) {
  // The same steps as TakeParameterByte, on locals: a store of a char may
  // alias any member, which would be read again after every byte.
  char* raw = raw_.data();
  size_t raw_size = raw_size_, taken = parameter_bytes_;
  int digits = digits_;
  AnsiParameter* p = keeping_ ? &parameters_[parameter_count_ - 1] : nullptr;
  while (i < bytes.size() && taken < limits_.max_parameter_bytes) {
    const char c = bytes[i];
    if (c == ';') {
      digits = 0;
      // The entry is cleared because it may still hold a parameter of an earlier sequence.
      p = parameter_count_ < limits_.max_parameters ? &(parameters_[parameter_count_++] = {}) : nullptr;
    } else if (c >= '0' && c <= '9') {
      if (p) {
        p->empty = false;
        if (++digits > limits_.max_digits) {
          p->too_long = true;
          p->value = max_value_;
        } else {
          p->value = p->value * 10 + (c - '0');
        }
      }
    } else {
      break;
    }
    raw[raw_size++] = c;
    ++taken;
    ++i;
  }
  raw_size_ = raw_size;
  parameter_bytes_ = taken;
  digits_ = digits;
  keeping_ = p != nullptr;
  return i;
}

size_t AnsiParser::Feed(std::string_view bytes, AnsiEvent& event, bool& complete) {
  size_t i = 0;
  while (i < bytes.size()) {
    if (state_ == State::kCsi) {
      // It stops at a final byte or at the limit; the single-byte Feed below then decides what
      // that byte does.
      i = TakeParameterBytes(bytes, i);
      if (i == bytes.size()) break;
    }
    if (Feed(bytes[i++], event)) {
      complete = true;
      return i;
    }
  }
  complete = false;
  return bytes.size();
}

}  // namespace common
