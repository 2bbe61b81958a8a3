// bbsrec's JSON input: arbitrary text -> a record, and any record -> JSON ->
// the same bytes.
//
// Input: one byte that picks the record kind (low two bits) and the mode
// (bit 2), then the body. Mode 0: the body is JSON for `bbsrec build`; it is
// built or refused with a JsonError, and what it built dumps and builds back
// to the same bytes. Mode 1: the body is record bytes (cut or padded with
// zeros to the record's size); `dump --raw` of them, printed and parsed
// again, builds the same bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "tools/bbsrec/record_json.h"

namespace {

constexpr std::string_view kKinds[] = {"config", "door", "node"};

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "bbsrec fuzz: %s\n", what);
  std::abort();
}

// Dumps `bytes` with their raw bytes and builds the printed JSON back.
void ExpectRoundTrip(const bbsrec::RecordKind& kind, const std::vector<uint8_t>& bytes) {
  const std::string text = bbsrec::Dump(kind, bytes, bbsrec::RawBytes::kInclude).dump();
  std::vector<uint8_t> rebuilt(kind.size, 0);
  try {
    bbsrec::BuildFromText(kind, text, rebuilt);
  } catch (const bbsrec::JsonError& e) {
    std::fprintf(stderr, "%s\n", e.what());
    Fail("a dump does not build");
  }
  if (rebuilt != bytes) Fail("a dump builds different bytes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bbsrec::RecordKind* kind = bbsrec::KindByName(kKinds[(data[0] & 3) % 3]);
  const bool bytes_mode = (data[0] & 4) != 0;
  const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<uint8_t> bytes(kind->size, 0);
  if (bytes_mode) {
    std::copy_n(body.begin(), std::min(body.size(), bytes.size()), bytes.begin());
  } else {
    try {
      bbsrec::BuildFromText(*kind, body, bytes);
    } catch (const bbsrec::JsonError&) {
      return 0;
    }
  }
  ExpectRoundTrip(*kind, bytes);
  return 0;
}
