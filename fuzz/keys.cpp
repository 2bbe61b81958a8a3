// The sysop console's key decoder: terminal bytes -> BIOS keystrokes.
//
// Input: one byte that sets a chunk size (1..16), then the terminal's bytes.
// The bytes are decoded twice, in one read and in reads of the chunk size;
// both must give the same keys, since a sequence may arrive split across
// reads. Every key is a real keystroke (not 0), and after Flush nothing is
// left half-read.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "host/consoles/keys.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "keys fuzz: %s\n", what);
  std::abort();
}

std::vector<uint16_t> Decode(const uint8_t* data, size_t n, size_t chunk) {
  host::KeyDecoder decoder;
  std::vector<uint16_t> keys;
  for (size_t i = 0; i < n; i += chunk) decoder.Feed(data + i, std::min(chunk, n - i), keys);
  decoder.Flush(keys);
  if (decoder.Pending()) Fail("something is still pending after Flush");
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t chunk = 1 + data[0] % 16;
  const std::vector<uint16_t> whole = Decode(data + 1, size - 1, size);
  const std::vector<uint16_t> split = Decode(data + 1, size - 1, chunk);
  if (whole != split) Fail("split reads give other keys than one read");
  for (uint16_t k : whole)
    if (k == 0) Fail("a key of 0");
  // One key per byte at most (a lone ESC is its key only once Flush settles it).
  if (whole.size() > size - 1) Fail("more keys than bytes");
  return 0;
}
