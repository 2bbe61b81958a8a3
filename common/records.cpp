/*
 * Reads and writes record fields chosen by name at run time, checking each value against the
 * field's type. ResolveField turns a name into a FieldRef by way of FindField, and GetField and
 * SetField use that reference to find the bytes. Numbers bound for integer fields pass through
 * WholeNumber, and what does not fit ends in a FieldError that names the field. The references
 * point into the field table, which must outlive them.
 */
#include "common/records.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace common {

namespace {

std::string RefName(const FieldRef& ref) {
  std::string name(ref.field->name);
  if (ref.field->IsArray()) name += "[" + std::to_string(ref.index) + "]";
  return name;
}

// Being noreturn, it lets callers leave n or d unset on the failing branch, since control does not
// come back.
[[noreturn]] void Fail(const FieldRef& ref, const std::string& what) { throw FieldError(RefName(ref) + ": " + what); }

// The whole number in `value`, which must lie in lo..hi.
int64_t WholeNumber(const FieldRef& ref, const FieldValue& value, int64_t lo, int64_t hi) {
  int64_t n;
  if (const int64_t* i = std::get_if<int64_t>(&value)) {
    n = *i;
  } else if (const double* d = std::get_if<double>(&value)) {
    // The range is tested before the conversion, because casting a double that int64_t cannot hold
    // is undefined; NaN and infinities fail first. For a byte field 255.0 passes, while 2.5 and
    // 256.0 do not.
    if (!std::isfinite(*d) || std::trunc(*d) != *d || *d < double(lo) || *d > double(hi)) {
      Fail(ref, "the number " + std::to_string(*d) + " does not fit " + DescribeType(*ref.field) + " (whole numbers " +
                    std::to_string(lo) + ".." + std::to_string(hi) + ")");
    }
    n = int64_t(*d);
  } else {
    Fail(ref, "expects a number, not a text");
  }
  // This is the range check for values that came as int64_t; a double has already passed the same
  // bounds.
  if (n < lo || n > hi) {
    Fail(ref, "the number " + std::to_string(n) + " does not fit " + DescribeType(*ref.field) + " (" +
                  std::to_string(lo) + ".." + std::to_string(hi) + ")");
  }
  return n;
}

// The limits of T become the bounds, 0..255 for uint8_t, so the caller's narrowing cast loses
// nothing.
template <typename T>
int64_t WholeNumberOf(const FieldRef& ref, const FieldValue& value) {
  return WholeNumber(ref, value, std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
}

}  // namespace

const Field* FindField(FieldTable table, std::string_view name) {
  for (const Field& f : table) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

FieldRef ResolveField(FieldTable table, std::string_view name, std::string_view record_name) {
  std::string_view base = name;
  int index = 0;
  const size_t open = name.find('[');
  if (open != std::string_view::npos) {
    base = name.substr(0, open);
    // For "MACROS[3]" open is 6 and the size 9, so this takes one character from position 7. For a
    // name ending in "[" the length wraps round to a huge value, but substr cuts it to an empty
    // view, which is refused below.
    const std::string_view digits = name.substr(open + 1, name.size() - open - 2);
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
    // from_chars stops at the first character it cannot use, so comparing end refuses "3x"; ec
    // catches a number too large for int.
    if (name.back() != ']' || digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
      throw FieldError(std::string(record_name) + ": \"" + std::string(name) +
                       "\" is not a field name (an array entry is written like MACROS[3])");
    }
  }
  const Field* field = FindField(table, base);
  if (field == nullptr) {
    throw FieldError(std::string(record_name) + " has no field " + std::string(base));
  }
  if (field->IsArray()) {
    // An array named without brackets still has index 0 and is refused here too, with the hint to
    // name an entry. A negative number gets through from_chars and also stops here.
    if (index < 1 || index > field->count) {
      throw FieldError(std::string(field->name) + " has entries " + std::string(field->name) + "[1].." +
                       std::string(field->name) + "[" + std::to_string(field->count) + "]" +
                       (open == std::string_view::npos ? "; name one" : ""));
    }
  } else if (open != std::string_view::npos) {
    throw FieldError(std::string(field->name) + " is not an array");
  }
  return {field, index};
}

std::string DescribeType(const Field& field) {
  switch (field.type) {
    case FieldType::kByte: return "a byte";
    case FieldType::kChar: return "a character";
    case FieldType::kInt16: return "a 16-bit signed number";
    case FieldType::kInt32: return "a 32-bit signed number";
    case FieldType::kDouble: return "a double";
    case FieldType::kString: return "String[" + std::to_string(field.capacity) + "]";
  }
  return "?";
}

// `bytes` must cover the whole record the field belongs to, as numbers are loaded at the offset
// without a look at the span's size. The index must come from ResolveField or lie in 1..count:
// MACROS[3] is at 2313 + 2 * 66 = 2445.
FieldValue GetField(std::span<const uint8_t> bytes, const FieldRef& ref) {
  const Field& f = *ref.field;
  const size_t offset = f.OffsetOf(ref.index);
  switch (f.type) {
    // The capacity argument is 0 because Read uses it only for strings.
    case FieldType::kByte: return int64_t(detail::Read<FieldType::kByte>(bytes, offset, 0));
    case FieldType::kChar: return std::string(1, detail::Read<FieldType::kChar>(bytes, offset, 0));
    case FieldType::kInt16: return int64_t(detail::Read<FieldType::kInt16>(bytes, offset, 0));
    case FieldType::kInt32: return int64_t(detail::Read<FieldType::kInt32>(bytes, offset, 0));
    case FieldType::kDouble: return detail::Read<FieldType::kDouble>(bytes, offset, 0);
    case FieldType::kString: return ReadStringField(bytes, offset, f.capacity).str();
  }
  return int64_t{0};
}

// Each value is checked before its write, so a FieldError leaves the record unchanged.
void SetField(std::span<uint8_t> bytes, const FieldRef& ref, const FieldValue& value) {
  const Field& f = *ref.field;
  const size_t offset = f.OffsetOf(ref.index);
  switch (f.type) {
    case FieldType::kByte:
      detail::Write<FieldType::kByte>(bytes, offset, 0, uint8_t(WholeNumberOf<uint8_t>(ref, value)));
      return;
    case FieldType::kChar: {
      uint8_t c;
      if (const std::string* s = std::get_if<std::string>(&value)) {
        if (s->size() != 1) Fail(ref, "expects one character, not " + std::to_string(s->size()));
        c = uint8_t((*s)[0]);
      } else {
        // A number is taken as the character's code, so 65 and the text "A" store the same byte.
        c = uint8_t(WholeNumberOf<uint8_t>(ref, value));
      }
      detail::Write<FieldType::kChar>(bytes, offset, 0, char(c));
      return;
    }
    case FieldType::kInt16:
      detail::Write<FieldType::kInt16>(bytes, offset, 0, int16_t(WholeNumberOf<int16_t>(ref, value)));
      return;
    case FieldType::kInt32:
      detail::Write<FieldType::kInt32>(bytes, offset, 0, int32_t(WholeNumberOf<int32_t>(ref, value)));
      return;
    case FieldType::kDouble: {
      double d;
      if (const double* v = std::get_if<double>(&value)) {
        // Doubles are stored as they come, NaN and infinities included. An int64_t is converted
        // instead, and beyond 2^53 it may be rounded.
        d = *v;
      } else if (const int64_t* i = std::get_if<int64_t>(&value)) {
        d = double(*i);
      } else {
        Fail(ref, "expects a number, not a text");
      }
      detail::Write<FieldType::kDouble>(bytes, offset, 0, d);
      return;
    }
    case FieldType::kString: {
      const std::string* s = std::get_if<std::string>(&value);
      if (s == nullptr) Fail(ref, "expects a text, not a number");
      // A text that is too long is refused rather than cut; one of exactly the capacity fits.
      if (s->size() > f.capacity) {
        Fail(ref, "a text of " + std::to_string(s->size()) + " characters does not fit " + DescribeType(f));
      }
      WriteStringField(bytes, offset, f.capacity, *s);
      return;
    }
  }
}

}  // namespace common
