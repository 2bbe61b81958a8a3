// What a node's console socket takes from an attach: frames of any bytes.
//
// Input: one byte that sets a chunk size (1..16), then the stream. The
// stream is cut into frames twice, in one read and in reads of the chunk
// size; both must give the same frames and the same verdict. Every frame
// the node takes is one an attach may send, within the payload limit, and
// what its decoders accept encodes back to the same thing.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/consoles/console_wire.h"

namespace {

namespace wire = host::wire;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "console_wire fuzz: %s\n", what);
  std::abort();
}

struct Cut {
  std::vector<wire::Frame> frames;
  bool ok = true;
};

Cut Frames(const uint8_t* data, size_t n, size_t chunk) {
  wire::FrameReader reader(wire::FromAttach);
  Cut cut;
  for (size_t i = 0; i < n && cut.ok; i += chunk) cut.ok = reader.Feed(data + i, std::min(chunk, n - i), cut.frames);
  if (!cut.ok && !reader.Failed()) Fail("a refused stream does not count as failed");
  return cut;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t chunk = 1 + data[0] % 16;
  const Cut whole = Frames(data + 1, size - 1, size);
  const Cut split = Frames(data + 1, size - 1, chunk);
  if (whole.ok != split.ok) Fail("split reads give another verdict than one read");
  // A refused stream stops at the bad frame; the frames before it agree.
  const size_t n = std::min(whole.frames.size(), split.frames.size());
  if (whole.ok && whole.frames.size() != split.frames.size()) Fail("split reads give other frames than one read");
  for (size_t i = 0; i < n; ++i) {
    const wire::Frame& f = whole.frames[i];
    if (f.type != split.frames[i].type || f.payload != split.frames[i].payload) Fail("a frame differs between reads");
    if (!wire::FromAttach(f.type)) Fail("a frame type an attach never sends");
    if (f.payload.size() > wire::kMaxPayload) Fail("a payload over the limit");
    std::string again;
    switch (f.type) {
      case wire::Type::kKeys: {
        std::vector<uint16_t> keys;
        if (!wire::ParseKeys(f.payload, keys)) break;
        for (uint16_t k : keys)
          if (k == 0) Fail("a key of 0");
        wire::AppendKeys(again, keys.data(), keys.size());
        if (again.substr(wire::kHeaderBytes) != f.payload) Fail("keys encode to something else");
        break;
      }
      case wire::Type::kLocks: {
        uint8_t locks = 0;
        if (!wire::ParseLocks(f.payload, locks)) break;
        wire::AppendLocks(again, locks);
        if (again.substr(wire::kHeaderBytes) != f.payload) Fail("locks encode to something else");
        break;
      }
      case wire::Type::kHello: {
        wire::Hello hello;
        if (!wire::ParseHello(f.payload, hello)) break;
        wire::AppendHello(again, hello);
        wire::Hello back;
        if (!wire::ParseHello(again.substr(wire::kHeaderBytes), back) || back.version != hello.version ||
            back.who != hello.who)
          Fail("a hello encodes to something else");
        break;
      }
      default: break;
    }
  }
  return 0;
}
