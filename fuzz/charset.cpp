// A UTF-8 caller's input: any bytes, cut into pieces, through the decoder
// and through the UTF-8 line as the UART reads it.
//
// Input: one byte that sets the piece size (bits 0-5: 1..63, 0 = all at
// once) and the UART's read size (bits 6-7: 1, 4, 16 or 64), then the
// caller's bytes. The door gets exactly what a plain model says: every
// well-formed character with a CP437 byte (the control glyphs excepted) as
// that byte, nothing of malformed input, whatever the cuts; no read gives
// more than it asked for.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "common/text.h"
#include "host/lines/charset.h"
#include "host/lines/line_charset.h"
#include "tests/rig/memory_host_line.h"
#include "tests/rig/memory_line.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "charset fuzz: %s\n", what);
  std::abort();
}

// The model: the whole input decoded at once by the text routines, a
// malformed or cut-off sequence read as U+FFFD, which has no CP437 byte.
std::string Expected(std::string_view utf8) {
  std::string out;
  for (char32_t cp : common::Utf8CodePoints(utf8)) {
    if (cp < 0x80) {
      out += char(cp);
      continue;
    }
    const std::optional<uint8_t> b = common::UnicodeToCp437(cp);
    if (b && *b >= 0x20 && *b != 0x7F) out += char(*b);
  }
  return out;
}

// What the model gives for the input less an unfinished last character,
// which the decoder holds back.
std::string ExpectedComplete(std::string_view utf8, size_t pending) {
  return Expected(utf8.substr(0, utf8.size() - pending));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t piece = (data[0] & 0x3F) == 0 ? size : data[0] & 0x3F;
  const size_t read_size = size_t(1) << (2 * (data[0] >> 6));  // 1, 4, 16, 64
  const std::string_view in(reinterpret_cast<const char*>(data + 1), size - 1);

  // The decoder alone, piece by piece.
  host::Utf8Decoder decoder;
  std::string got;
  for (size_t i = 0; i < in.size(); i += piece) {
    const size_t len = std::min(piece, in.size() - i);
    std::string chunk(in.substr(i, len));
    std::string decoded(len, '\0');
    const size_t n =
        decoder.Decode(reinterpret_cast<const uint8_t*>(chunk.data()), len, reinterpret_cast<uint8_t*>(decoded.data()));
    if (n > len) Fail("a piece gives more bytes than it held");
    got.append(decoded, 0, n);
  }
  if (decoder.Pending() > 3) Fail("more than one character held back");
  if (got != ExpectedComplete(in, decoder.Pending())) Fail("the decoder gives other bytes than the model");

  // The line, the caller's bytes arriving in pieces, the UART reading its size.
  rig::MemoryLine memory;
  host::Utf8Line line(std::make_unique<rig::MemoryHostLine>(memory));
  std::string door;
  for (size_t i = 0; i < in.size(); i += piece) {
    memory.Send(in.substr(i, std::min(piece, in.size() - i)));
    uint8_t buf[64];
    size_t n;
    while ((n = line.Receive(buf, read_size)) > 0) {
      if (n > read_size) Fail("a read gives more than it asked for");
      door.append(reinterpret_cast<char*>(buf), n);
    }
  }
  if (door != got) Fail("the line gives other bytes than the decoder");
  return 0;
}
