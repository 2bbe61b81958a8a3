// Record bytes <-> JSON for bbsrec: one key per field of the record's table
// (arrays as JSON arrays, texts as UTF-8), and optionally "raw", the bytes no
// field shows, so a dump can be built back byte for byte.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/records.h"

namespace bbsrec {

struct RecordKind {
  std::string_view name;    // "config", "door", "node"
  std::string_view record;  // "NodeConfig", ...
  common::FieldTable fields;
  size_t size;
};

// By the name given on the command line.
const RecordKind* KindByName(std::string_view name);
// By the file name: CONFIG.<n>, KORDOOR.<n> or QZDOOR.<n>, NODE.<n>, any case.
const RecordKind* KindOfFile(std::string_view path);
std::string_view KindNames();  // "config|door|node"

// A JSON document that does not describe a record of the kind.
class JsonError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class RawBytes { kOmit, kInclude };

nlohmann::ordered_json Dump(const RecordKind& kind, std::span<const uint8_t> bytes, RawBytes raw);

// Sets every field the document names in `bytes` (which start as zeros or a
// base record), then the "raw" bytes. A field whose value the bytes already
// hold is left as it is, so the bytes of a base record past a text stay.
// JsonError on an unknown field, a value of the wrong kind or one that does
// not fit.
void Build(const RecordKind& kind, const nlohmann::ordered_json& doc, std::span<uint8_t> bytes);

// Parses `text` as a JSON document and builds it into `bytes` as Build does;
// text that is no JSON is a JsonError with the parser's message.
void BuildFromText(const RecordKind& kind, std::string_view text, std::span<uint8_t> bytes);

}  // namespace bbsrec
