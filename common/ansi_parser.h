// A parser for the ANSI text a door sends, fed a byte at a time or in runs,
// that turns it into events: a character to print, a control character, a
// control sequence (ESC "[" parameters final byte), ESC and another byte, or a
// sequence given up for its length. It keeps its state between calls, so a
// sequence may arrive cut into any pieces. What an event does on a screen is
// left to the caller; the raw bytes of every sequence come with its event, so a
// screen can show a sequence it does not carry out as plain text.
//
// Parameter bytes are the digits and ";". Every other byte after ESC "["
// ends the sequence as its final byte, ESC and "[" included; there are no
// private markers or intermediates.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace common {

struct AnsiLimits {
  // What a parameter byte beyond `max_parameter_bytes` does.
  enum class Overflow {
    kAbort,  // the sequence is given up: a kAborted event with its bytes
    kDrop,   // the byte is dropped and the sequence goes on
  };
  // Parameter bytes (digits and ";") one sequence holds.
  size_t max_parameter_bytes;
  Overflow overflow;
  // Parameters kept; further ones are dropped.
  size_t max_parameters;
  // Digits a parameter may have (1 to 9). A parameter with more is marked
  // too long; its value is then the largest one that many digits hold.
  int max_digits;
};

struct AnsiParameter {
  int value = 0;          // 0 when empty
  bool empty = true;      // no digits at all
  bool too_long = false;  // more digits than the limit
};

struct AnsiEvent {
  enum class Kind {
    kPrint,    // `byte`: a character outside any sequence, 32 and above
    kControl,  // `byte`: a character below 32 outside any sequence (not ESC)
    kCsi,      // ESC "[" parameters, final byte `byte`; `parameters` as read
    kEscape,   // ESC and the byte after it, `byte`, which is not "["
    kAborted,  // a sequence given up at a parameter byte over the limit
  };
  Kind kind;
  char byte = 0;
  // The parameters between ";"s in order. "5;" gives 5 and an empty one,
  // an empty sequence one empty parameter.
  std::span<const AnsiParameter> parameters;
  // The sequence's bytes from its ESC to the byte that ended it (without
  // the bytes a kDrop limit dropped); empty for kPrint and kControl.
  std::string_view raw;
};

class AnsiParser {
 public:
  explicit AnsiParser(const AnsiLimits& limits);

  // Takes one byte. Returns true when it completes an event, which is then
  // in `event` and stays valid until the next call. Whatever happens to the
  // event, the parser has already gone back to plain text.
  bool Feed(char c, AnsiEvent& event);
  // Takes bytes from the front of `bytes` up to the first that completes an
  // event, and returns how many it took; `complete` tells whether the last
  // of them completed one, which is then in `event` as above. The same as
  // feeding them one at a time.
  size_t Feed(std::string_view bytes, AnsiEvent& event, bool& complete);
  // Forgets a pending sequence.
  void Reset();
  // Inside a sequence.
  bool Pending() const { return state_ != State::kText; }

 private:
  enum class State { kText, kEscape, kCsi };
  void StartParameter();
  // A digit or ";" of a sequence within the limit.
  void TakeParameterByte(char c);
  // The digits and ";"s from bytes[i] on while the limit lets them in;
  // returns the index of the first byte not taken.
  size_t TakeParameterBytes(std::string_view bytes, size_t i);

  AnsiLimits limits_;
  int max_value_;
  State state_ = State::kText;
  // The sequence's bytes and parameters so far, in buffers as large as the
  // limits allow: nothing is allocated once the parser is made.
  std::vector<char> raw_;
  size_t raw_size_ = 0;
  std::vector<AnsiParameter> parameters_;
  size_t parameter_count_ = 0;
  size_t parameter_bytes_ = 0;
  int digits_ = 0;        // of the parameter being read
  bool keeping_ = false;  // the parameter being read is within the limit
};

}  // namespace common
