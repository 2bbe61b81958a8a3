/*
 * Turns the bytes of fixed-size records into ordered JSON and back, driven by the field tables of
 * the record kinds. Dump reads each field out of the bytes and, when asked, runs Build on its own
 * document to learn which bytes the fields fail to reproduce. Build walks a document in its order,
 * sends single values and array entries through one setter, and writes the raw bytes last. Unknown
 * fields, unfit values and unreadable JSON end in a JsonError; bytes set before such an error stay
 * set.
 */
#include "tools/bbsrec/record_json.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace bbsrec {

using common::Field;
using common::FieldRef;
using common::FieldType;
using common::FieldValue;
using Json = nlohmann::ordered_json;

namespace {

// KindByName and KindOfFile hand out pointers into this table, which lives as long as the program,
// so callers neither own nor free them.
constexpr RecordKind kKinds[] = {
    {"config", common::NodeConfig::kName, common::NodeConfig::Fields(), common::NodeConfig::kSize},
    {"door", common::DoorInfo::kName, common::DoorInfo::Fields(), common::DoorInfo::kSize},
    {"node", common::NodeStatus::kName, common::NodeStatus::Fields(), common::NodeStatus::kSize},
};

constexpr std::string_view kRawKey = "raw";

std::string RefName(const FieldRef& ref) {
  std::string name(ref.field->name);
  if (ref.field->IsArray()) name += "[" + std::to_string(ref.index) + "]";
  return name;
}

std::string Upper(std::string_view s) {
  std::string out(s);
  // toupper is defined only for EOF and the values of unsigned char, so a byte above 0x7F must not
  // reach it as a negative char.
  for (char& c : out) c = char(std::toupper(uint8_t(c)));
  return out;
}

Json ValueToJson(const Field& field, const FieldValue& value) {
  switch (field.type) {
    case FieldType::kString:
      return common::Cp437ToUtf8(std::get<std::string>(value), common::Cp437Controls::kPassThrough);
    case FieldType::kChar: {
      // A printable character reads best as itself; anything else as its code.
      const uint8_t c = uint8_t(std::get<std::string>(value)[0]);
      // Byte 0x41 gives the text "A" and byte 0x07 the number 7; JsonToValue takes either form
      // back.
      if (c >= 0x20 && c < 0x7F) return std::string(1, char(c));
      return c;
    }
    case FieldType::kDouble: {
      // JSON has no NaN or infinities; they travel as these texts.
      const double d = std::get<double>(value);
      if (std::isnan(d)) return "NaN";
      if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
      return d;
    }
    default: return std::get<int64_t>(value);
  }
}

// Picks the result by the JSON type, not by the field's, apart from the special texts of doubles;
// whether the value suits the field is left to Holds and SetField.
FieldValue JsonToValue(const FieldRef& ref, const Json& j) {
  const Field& f = *ref.field;
  if (j.is_string()) {
    const std::string& s = j.get_ref<const std::string&>();
    if (f.type == FieldType::kDouble) {
      if (s == "NaN") return std::numeric_limits<double>::quiet_NaN();
      if (s == "Infinity") return std::numeric_limits<double>::infinity();
      if (s == "-Infinity") return -std::numeric_limits<double>::infinity();
    }
    std::optional<std::string> cp437 = common::Utf8ToCp437Exact(s);
    if (!cp437) {
      throw JsonError(RefName(ref) + ": the text \"" + s + "\" has characters code page 437 lacks");
    }
    return *std::move(cp437);
  }
  // Must come before the signed test, which is true for unsigned numbers too: 18446744073709551615
  // read there as int64_t would turn into -1.
  if (j.is_number_unsigned()) {
    const uint64_t u = j.get<uint64_t>();
    if (u > uint64_t(std::numeric_limits<int64_t>::max())) {
      throw JsonError(RefName(ref) + ": the number " + std::to_string(u) + " does not fit " + common::DescribeType(f));
    }
    return int64_t(u);
  }
  if (j.is_number_integer()) return j.get<int64_t>();
  if (j.is_number_float()) return j.get<double>();
  throw JsonError(RefName(ref) + ": expects a number or a text, not " + std::string(j.type_name()));
}

// Whether the field already holds `value`; doubles compare by bits, except
// that every NaN is the same.
bool Holds(std::span<const uint8_t> bytes, const FieldRef& ref, FieldValue value) {
  const FieldValue current = common::GetField(bytes, ref);
  // A whole number in the document arrives as an integer, so 5 becomes 5.0 before the comparison.
  // Comparing bits keeps 0.0 and -0.0 apart, so a change of sign is still written.
  if (ref.field->type == FieldType::kDouble) {
    if (const int64_t* i = std::get_if<int64_t>(&value)) value = double(*i);
    const double* d = std::get_if<double>(&value);
    if (d == nullptr) return false;
    const double c = std::get<double>(current);
    return (std::isnan(c) && std::isnan(*d)) || std::bit_cast<uint64_t>(c) == std::bit_cast<uint64_t>(*d);
  }
  // Lets 3.0 match a stored 3. The bound lies below 2^53 (about 9.007e15), so the cast is exact
  // and within int64_t; NaN fails the trunc test and infinities fail the bound.
  if (const double* d = std::get_if<double>(&value); d && std::trunc(*d) == *d && std::abs(*d) < 9e15) {
    value = int64_t(*d);
  }
  return value == current;
}

void SetOne(std::span<uint8_t> bytes, const FieldRef& ref, const Json& j) {
  const FieldValue value = JsonToValue(ref, j);
  if (Holds(bytes, ref, value)) return;
  try {
    common::SetField(bytes, ref, value);
  } catch (const common::FieldError& e) {
    throw JsonError(e.what());
  }
}

char HexDigit(int v) { return "0123456789abcdef"[v]; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void ApplyRaw(const RecordKind& kind, const Json& raw, std::span<uint8_t> bytes) {
  if (!raw.is_object()) {
    throw JsonError("\"raw\" must be an object of byte offsets and hex texts");
  }
  for (const auto& [key, value] : raw.items()) {
    size_t offset = 0;
    // For an unsigned type from_chars takes no sign or leading blank. It stops at the first
    // non-digit, so "12x" is caught by the end test, while an empty or oversized number shows in
    // ec.
    const auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), offset);
    if (ec != std::errc() || end != key.data() + key.size()) {
      throw JsonError("raw: \"" + key + "\" is not a byte offset");
    }
    if (!value.is_string()) throw JsonError("raw " + key + ": expects a hex text");
    const std::string& hex = value.get_ref<const std::string&>();
    if (hex.size() % 2 != 0) throw JsonError("raw " + key + ": odd number of hex digits");
    // Compared without adding, so an offset near the top of size_t cannot wrap round.
    if (offset > kind.size || hex.size() / 2 > kind.size - offset) {
      throw JsonError("raw " + key + ": " + std::to_string(hex.size() / 2) + " bytes reach past the end of " +
                      std::to_string(kind.size));
    }
    for (size_t i = 0; i < hex.size(); i += 2) {
      const int hi = HexValue(hex[i]);
      const int lo = HexValue(hex[i + 1]);
      if (hi < 0 || lo < 0) throw JsonError("raw " + key + ": \"" + hex + "\" is not hex");
      // Under key "10", the text "0a41" sets byte 10 to 0x0a and byte 11 to 0x41.
      bytes[offset + i / 2] = uint8_t(hi * 16 + lo);
    }
  }
}

}  // namespace

const RecordKind* KindByName(std::string_view name) {
  for (const RecordKind& k : kKinds) {
    if (k.name == name) return &k;
  }
  return nullptr;
}

const RecordKind* KindOfFile(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  const std::string name = Upper(slash == std::string_view::npos ? path : path.substr(slash + 1));
  // Splits at the first dot, so "CONFIG.1.BAK" has the extension "1.BAK" and is refused, while
  // "dir/config.12" gives CONFIG and 12.
  const size_t dot = name.find('.');
  if (dot == std::string::npos) return nullptr;
  const std::string_view ext = std::string_view(name).substr(dot + 1);
  if (ext.empty() || !std::all_of(ext.begin(), ext.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return nullptr;
  }
  const std::string_view base = std::string_view(name).substr(0, dot);
  if (base == "CONFIG") return KindByName("config");
  if (base == "KORDOOR" || base == "QZDOOR") return KindByName("door");
  if (base == "NODE") return KindByName("node");
  return nullptr;
}

std::string_view KindNames() { return "config|door|node"; }

Json Dump(const RecordKind& kind, std::span<const uint8_t> bytes, RawBytes raw) {
  Json doc = Json::object();
  for (const Field& f : kind.fields) {
    if (f.IsArray()) {
      Json entries = Json::array();
      for (int k = 1; k <= f.count; ++k) {
        entries.push_back(ValueToJson(f, common::GetField(bytes, FieldRef{&f, k})));
      }
      doc[std::string(f.name)] = std::move(entries);
    } else {
      doc[std::string(f.name)] = ValueToJson(f, common::GetField(bytes, FieldRef{&f, 0}));
    }
  }
  if (raw == RawBytes::kInclude) {
    // Whatever building the fields alone would not reproduce: bytes no field
    // names, room past the texts, length bytes above a capacity, NaN payloads.
    std::vector<uint8_t> rebuilt(kind.size, 0);
    // The document must hold only fields here; raw bytes in it would be applied by Build as well
    // and hide the differences looked for.
    Build(kind, doc, rebuilt);
    Json runs = Json::object();
    // Each run covers adjacent differing bytes: if only bytes 5 to 7 differ, key "5" gets six hex
    // digits, high half first as ApplyRaw reads them.
    for (size_t i = 0; i < kind.size;) {
      if (bytes[i] == rebuilt[i]) {
        ++i;
        continue;
      }
      const size_t start = i;
      std::string hex;
      for (; i < kind.size && bytes[i] != rebuilt[i]; ++i) {
        hex += HexDigit(bytes[i] >> 4);
        hex += HexDigit(bytes[i] & 15);
      }
      runs[std::to_string(start)] = hex;
    }
    doc[std::string(kRawKey)] = std::move(runs);
  }
  return doc;
}

void Build(const RecordKind& kind, const Json& doc, std::span<uint8_t> bytes) {
  if (!doc.is_object()) {
    throw JsonError("expects a JSON object of " + std::string(kind.record) + " field names");
  }
  for (const auto& [key, value] : doc.items()) {
    if (key == kRawKey) continue;
    FieldRef ref{};
    const Field* field = common::FindField(kind.fields, key);
    if (field != nullptr && field->IsArray()) {
      // A shorter array is accepted and leaves the entries after its end untouched.
      if (!value.is_array() || value.size() > field->count) {
        throw JsonError(key + ": expects an array of at most " + std::to_string(field->count) + " entries");
      }
      // Entries given as null are left as they are.
      for (size_t i = 0; i < value.size(); ++i) {
        // JSON counts entries from 0 and FieldRef from 1.
        if (!value[i].is_null()) SetOne(bytes, FieldRef{field, int(i) + 1}, value[i]);
      }
      continue;
    }
    try {
      ref = common::ResolveField(kind.fields, key, kind.record);
    } catch (const common::FieldError& e) {
      throw JsonError(e.what());
    }
    SetOne(bytes, ref, value);
  }
  // Done after the loop wherever "raw" stands in the document, since a field set later could
  // overwrite raw bytes.
  if (doc.contains(kRawKey)) ApplyRaw(kind, doc[std::string(kRawKey)], bytes);
}

void BuildFromText(const RecordKind& kind, std::string_view text, std::span<uint8_t> bytes) {
  Json doc;
  try {
    // Only the parsing is guarded: it fails before a byte is written, and Build's own JsonErrors
    // pass through unchanged.
    doc = Json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    throw JsonError(e.what());
  }
  Build(kind, doc, bytes);
}

}  // namespace bbsrec
