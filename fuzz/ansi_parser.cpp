// The byte -> event parser of the ANSI text doors send.
//
// Input: three bytes of limits (parameter bytes 0..63 with bit 6 choosing
// drop over abort; parameters kept 0..15; digits 1..9), then the text. Every
// event is well formed and its parameters are what its raw bytes say; with
// the abort limit the events give back the text byte for byte, up to a
// sequence still pending at the end, which starts with ESC.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/ansi_parser.h"

namespace {

using common::AnsiEvent;
using common::AnsiLimits;
using common::AnsiParameter;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "ansi_parser fuzz: %s\n", what);
  std::abort();
}

// The parameters the bytes between "ESC [" and the final byte hold.
std::vector<AnsiParameter> ParametersOf(std::string_view bytes, const AnsiLimits& limits) {
  int largest = 0;
  for (int i = 0; i < limits.max_digits; ++i) largest = largest * 10 + 9;
  std::vector<AnsiParameter> out;
  size_t start = 0;
  while (true) {
    const size_t end = std::min(bytes.find(';', start), bytes.size());
    const std::string_view digits = bytes.substr(start, end - start);
    AnsiParameter p;
    p.empty = digits.empty();
    p.too_long = int(digits.size()) > limits.max_digits;
    for (char c : digits) p.value = p.too_long ? largest : p.value * 10 + (c - '0');
    if (out.size() < limits.max_parameters) out.push_back(p);
    if (end == bytes.size()) break;
    start = end + 1;
  }
  return out;
}

void ExpectWellFormed(const AnsiEvent& e, const AnsiLimits& limits) {
  using Kind = AnsiEvent::Kind;
  switch (e.kind) {
    case Kind::kPrint:
    case Kind::kControl:
      if (!e.raw.empty() || !e.parameters.empty()) Fail("a character event with sequence bytes");
      if (e.byte == 27 || (uint8_t(e.byte) < 32) != (e.kind == Kind::kControl)) Fail("a character of the wrong kind");
      return;
    case Kind::kEscape:
      if (e.raw.size() != 2 || e.raw[0] != 27 || e.raw[1] != e.byte || e.byte == '[') Fail("a bad ESC event");
      return;
    case Kind::kCsi:
    case Kind::kAborted: {
      if (e.raw.size() < 3 || e.raw.substr(0, 2) != "\x1b[" || e.raw.back() != e.byte) Fail("a bad sequence event");
      if (e.raw.size() > limits.max_parameter_bytes + 3) Fail("a sequence longer than the limit");
      const std::string_view params = e.raw.substr(2, e.raw.size() - 3);
      if (params.find_first_not_of("0123456789;") != std::string_view::npos)
        Fail("a sequence with other parameter bytes");
      const bool final_is_parameter = (e.byte >= '0' && e.byte <= '9') || e.byte == ';';
      if ((e.kind == Kind::kAborted) != final_is_parameter) Fail("a sequence ended by the wrong byte");
      if (e.kind == Kind::kAborted && params.size() != limits.max_parameter_bytes) Fail("a sequence given up early");
      const std::vector<AnsiParameter> want = ParametersOf(params, limits);
      if (e.parameters.size() != want.size()) Fail("a sequence with another number of parameters");
      for (size_t i = 0; i < want.size(); ++i) {
        const AnsiParameter& got = e.parameters[i];
        if (got.value != want[i].value || got.empty != want[i].empty || got.too_long != want[i].too_long)
          Fail("a parameter that is not what the bytes say");
      }
      return;
    }
  }
  Fail("an event of no kind");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const AnsiLimits limits{size_t(data[0] & 63),
                          (data[0] & 64) ? AnsiLimits::Overflow::kDrop : AnsiLimits::Overflow::kAbort,
                          size_t(data[1] & 15), 1 + data[2] % 9};
  const std::string_view text(reinterpret_cast<const char*>(data + 3), size - 3);
  common::AnsiParser parser(limits);
  std::string given_back;
  for (char c : text) {
    AnsiEvent e;
    if (!parser.Feed(c, e)) continue;
    ExpectWellFormed(e, limits);
    if (e.kind == AnsiEvent::Kind::kPrint || e.kind == AnsiEvent::Kind::kControl)
      given_back += e.byte;
    else
      given_back += e.raw;
  }
  if (limits.overflow == AnsiLimits::Overflow::kAbort) {
    if (text.substr(0, given_back.size()) != given_back) Fail("the events do not give the text back");
    const std::string_view rest = text.substr(given_back.size());
    if (rest.empty() == parser.Pending() || (!rest.empty() && rest[0] != 27))
      Fail("the text left over is no pending sequence");
  }
  return 0;
}
