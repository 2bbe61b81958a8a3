// The telnet input path of socket lines: bytes from the network -> the
// caller's data for the UART.
//
// Input: one byte that sets the read size (1..64, or everything at once for
// 0), then the bytes the caller sends. They go through the filter in reads of
// that size and must come out exactly as a plain model of the protocol says:
// every command, negotiation and subnegotiation (of any length, ended by
// IAC SE or cut short by another command) is removed, IAC IAC is one 0xFF, and
// CR LF / CR NUL are one CR. What the filter sends back are whole option
// replies (IAC WILL/WONT/DO/DONT option), no more than one per request, and
// no read gives the door more bytes than it held.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/telnet_model.h"
#include "host/lines/line_telnet.h"

namespace {

using fuzz::kDont;
using fuzz::kIac;
using fuzz::kWill;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "telnet fuzz: %s\n", what);
  std::abort();
}

class Sink : public host::TelnetSink {
 public:
  void TelnetData(const uint8_t* data, size_t n) override { data_.append(reinterpret_cast<const char*>(data), n); }
  void TelnetSend(const uint8_t* data, size_t n) override {
    if (n != 3 || data[0] != kIac || data[1] < kWill || data[1] > kDont) Fail("a reply that is no option reply");
    ++replies_;
  }
  std::string data_;
  size_t replies_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t chunk = data[0] % 65 == 0 ? size : data[0] % 65;
  const uint8_t* in = data + 1;
  const size_t n = size - 1;
  Sink sink;
  {
    host::TelnetFilter filter(sink);
    filter.Start();
    const size_t offers = sink.replies_;
    sink.replies_ = 0;
    for (size_t i = 0; i < n; i += chunk) {
      const size_t before = sink.data_.size(), len = std::min(chunk, n - i);
      filter.Receive(in + i, len);
      // The line reads into the room it has for the UART: a read must not give more.
      if (sink.data_.size() - before > len) Fail("a read gives the door more bytes than it held");
    }
    const fuzz::Model m = fuzz::TelnetExpected(in, n);
    if (sink.data_ != m.data) {
      std::fprintf(stderr, "expected %zu bytes, got %zu\n", m.data.size(), sink.data_.size());
      Fail("the door receives other bytes than the caller's data");
    }
    if (sink.replies_ > m.requests + offers) Fail("more replies than requests");
  }
  return 0;
}
