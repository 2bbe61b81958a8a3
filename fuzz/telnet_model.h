// A plain model of the telnet protocol as the caller's side of a line sees
// it, for the telnet fuzz targets: every command, negotiation and
// subnegotiation (of any length, ended by IAC SE or cut short by another
// command) is removed, IAC IAC is one 0xFF, and CR LF / CR NUL are one CR.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

constexpr uint8_t kIac = 255, kDont = 254, kWill = 251, kSb = 250, kSe = 240;

// What the door should receive for `in`, and how many option requests it holds.
struct Model {
  std::string data;
  size_t requests = 0;
};

inline Model TelnetExpected(const uint8_t* in, size_t n) {
  enum class S { kData, kIac, kOption, kSbOption, kSb, kSbIac } s = S::kData;
  Model m;
  bool after_cr = false;
  auto data = [&](uint8_t b) {
    if (after_cr && (b == '\n' || b == 0)) {
      after_cr = false;
      return;
    }
    after_cr = b == '\r';
    m.data += char(b);
  };
  auto command = [&](uint8_t b) {
    if (b == kIac) {
      data(kIac);
      s = S::kData;
    } else if (b == kSb) {
      s = S::kSbOption;
    } else if (b >= kWill && b <= kDont) {
      s = S::kOption;
    } else {
      s = S::kData;
    }
  };
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = in[i];
    switch (s) {
      case S::kData:
        if (b == kIac)
          s = S::kIac;
        else
          data(b);
        break;
      case S::kIac: command(b); break;
      case S::kOption:
        ++m.requests;
        s = S::kData;
        break;
      case S::kSbOption: s = S::kSb; break;
      case S::kSb:
        if (b == kIac) s = S::kSbIac;
        break;
      case S::kSbIac:
        if (b == kSe)
          s = S::kData;
        else if (b == kIac)
          s = S::kSb;
        else
          command(b);  // a command cuts the subnegotiation short
        break;
    }
  }
  return m;
}

}  // namespace fuzz
