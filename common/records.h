// The BBS records both door kits share: NodeConfig (CONFIG.<node>), DoorInfo
// (KORDOOR.<node> / QZDOOR.<node>) and NodeStatus (NODE.<node>). Each record is
// its raw bytes; one field list per record below (offset, type, capacity)
// generates the typed accessors (`cfg.BOARDNAME()`, `info.set_TIMELEFT(v)`,
// `cfg.MACROS(k)`) and the field tables that bbsrec and test fixtures use by
// name. Bytes no field names are carried unchanged. Numbers are little-endian.
#pragma once
#include <array>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

#include "common/text.h"

namespace common {

enum class FieldType : uint8_t { kByte, kChar, kInt16, kInt32, kDouble, kString };

template <FieldType T>
struct FieldTraits;
template <>
struct FieldTraits<FieldType::kByte> {
  using Value = uint8_t;
  using Arg = uint8_t;
};
template <>
struct FieldTraits<FieldType::kChar> {
  using Value = char;
  using Arg = char;
};
template <>
struct FieldTraits<FieldType::kInt16> {
  using Value = int16_t;
  using Arg = int16_t;
};
template <>
struct FieldTraits<FieldType::kInt32> {
  using Value = int32_t;
  using Arg = int32_t;
};
template <>
struct FieldTraits<FieldType::kDouble> {
  using Value = double;
  using Arg = double;
};
template <>
struct FieldTraits<FieldType::kString> {
  using Value = Text;
  using Arg = std::string_view;
};

// One named field of a record, or an array of equal entries numbered from 1.
struct Field {
  std::string_view name;
  uint16_t offset;  // of the field, or of entry 1 of an array
  FieldType type;
  uint16_t capacity;  // characters of a String[capacity]; 0 for numbers
  uint16_t count;     // entries of an array; 1 for a single field
  uint16_t stride;    // bytes from one entry to the next; 0 for a single field

  constexpr bool IsArray() const { return stride != 0; }
  constexpr uint16_t Width() const {
    switch (type) {
      case FieldType::kByte:
      case FieldType::kChar: return 1;
      case FieldType::kInt16: return 2;
      case FieldType::kInt32: return 4;
      case FieldType::kDouble: return 8;
      case FieldType::kString: return uint16_t(capacity + 1);
    }
    return 0;
  }
  // Offset of entry `index` (1..count) of an array; the field's own offset
  // for a single field.
  constexpr size_t OffsetOf(int index) const { return IsArray() ? offset + size_t(index - 1) * stride : offset; }
  // One past the last byte of the field (of its last entry for an array).
  constexpr size_t End() const { return OffsetOf(count) + Width(); }
};

using FieldTable = std::span<const Field>;

// The field lists. F(NAME, offset, Type, capacity) is one field; A(NAME,
// offset of entry 1, Type, capacity, count, stride) an array of entries
// 1..count. Capacities of texts whose width the BBS does not fix: paths are
// String[60] (the room SYSTEMPATH has before DOORPATH), every other text gets
// the room up to the next listed field, at most String[80].
#define HOP_NODE_CONFIG_FIELDS(F, A)         \
  F(BOARDNAME, 0, String, 30)                \
  F(SYSOP, 31, String, 30)                   \
  F(LOCATED, 62, String, 50)                 \
  F(SYSTEMPATH, 113, String, 60)             \
  F(DOORPATH, 174, String, 60)               \
  F(CONFPATH, 601, String, 60)               \
  F(CAPTUREPATH, 723, String, 60)            \
  F(COMIRQ, 845, Byte, 0)                    \
  F(COMVECTOR, 846, String, 3)               \
  F(COMBASE, 850, String, 5)                 \
  F(COMMTYPE, 856, Byte, 0)                  \
  F(COMPORT, 857, Byte, 0)                   \
  F(BAUD, 858, Int32, 0)                     \
  F(PARITY, 862, Char, 0)                    \
  F(DATABITS, 863, Byte, 0)                  \
  F(STOPBITS, 864, Byte, 0)                  \
  F(HANGUPTEXT, 938, String, 80)             \
  F(OFFHOOKCMD, 1082, String, 80)            \
  F(SYSPASSWORD1, 1458, String, 15)          \
  F(SYSPASSWORD2, 1474, String, 15)          \
  F(NEWUSERPASSWORD, 1490, String, 15)       \
  F(VIPPASSWORD, 1506, String, 15)           \
  F(RINGFLASH, 1532, Byte, 0)                \
  F(RINGSOUND, 1533, Byte, 0)                \
  F(READQZDOOR, 1538, Byte, 0)               \
  F(BLANKER, 1541, Byte, 0)                  \
  F(BLANKDELAY, 1542, Int16, 0)              \
  F(STATUSFG, 1546, Byte, 0)                 \
  F(STATUSBG, 1547, Byte, 0)                 \
  F(PAGEDCOLOR, 1548, Byte, 0)               \
  F(MONO, 1553, Byte, 0)                     \
  F(CONFNUMPOS, 1556, Byte, 0)               \
  A(MACROS, 2313, String, 65, 20, 66)        \
  A(PROTOCOLNAMES, 4059, String, 30, 20, 31) \
  A(TEXTPATH, 4704, String, 60, 5, 61)       \
  F(LINES25, 5317, Byte, 0)                  \
  F(LINES30, 5318, Byte, 0)                  \
  F(LINES34, 5319, Byte, 0)                  \
  F(LINES43, 5320, Byte, 0)                  \
  F(LINES50, 5321, Byte, 0)                  \
  F(LINES60, 5322, Byte, 0)                  \
  F(RINGALERT, 5330, Byte, 0)

// CONFNUMHIGH (the two bytes after CONFNUM), NODECOPYLONG and NODECOPYBYTE
// have no known meaning; kit A copies them into NodeStatus. FFLAGALT also
// shows "F" on kit A's status bar.
#define HOP_DOOR_INFO_FIELDS(F, A) \
  F(USERNAME, 0, String, 30)       \
  F(LOCATION, 31, String, 30)      \
  F(REALNAME, 62, String, 30)      \
  F(NETNAME, 93, String, 30)       \
  F(PASSWORD, 124, String, 15)     \
  F(PHONE, 140, String, 30)        \
  F(COMPUTER, 171, String, 30)     \
  F(CONFACCESS, 202, String, 3)    \
  F(CONFNUM, 206, Int16, 0)        \
  F(CONFNUMHIGH, 208, Int16, 0)    \
  F(PAGELINES, 210, Byte, 0)       \
  F(RATIO, 212, Byte, 0)           \
  F(RATIOTYPE, 213, Byte, 0)       \
  F(SECURITY, 214, Byte, 0)        \
  F(CALLS, 215, Int32, 0)          \
  F(UPFILES, 227, Int32, 0)        \
  F(DLFILES, 231, Int32, 0)        \
  F(UPBYTES, 235, Double, 0)       \
  F(DLBYTES, 243, Double, 0)       \
  F(DLTODAY, 251, Int32, 0)        \
  F(DLLIMIT, 255, Int32, 0)        \
  F(MSGLEFT, 259, Int32, 0)        \
  F(MSGREAD, 263, Int32, 0)        \
  F(CPSUP, 267, Int32, 0)          \
  F(CPSDOWN, 271, Int32, 0)        \
  F(LASTDATEON, 323, String, 44)   \
  F(TIMELEFT, 368, Int32, 0)       \
  F(NODECOPYLONG, 384, Int32, 0)   \
  F(CHATTIME, 392, Int32, 0)       \
  F(CHATLONGEST, 396, Int32, 0)    \
  F(LANGUAGE, 400, Byte, 0)        \
  F(PROTOCOL, 401, Byte, 0)        \
  F(HIDDEN, 403, Byte, 0)          \
  F(SENTBY, 405, String, 80)       \
  F(FFLAGALT, 506, Byte, 0)        \
  F(WHO1, 525, Byte, 0)            \
  F(LOGONTIME, 675, String, 8)     \
  F(ONLINEBAUD, 684, String, 6)    \
  F(BAUDSTR, 691, String, 45)      \
  F(CHATTED, 737, Byte, 0)         \
  F(CARRIERLOST, 740, Byte, 0)     \
  F(SFLAG, 754, Byte, 0)           \
  F(CFLAG, 755, Byte, 0)           \
  F(STATUSBAR, 756, Byte, 0)       \
  F(CAPTURE, 757, Byte, 0)         \
  F(FFLAG, 758, Byte, 0)           \
  F(PAGED, 760, Byte, 0)           \
  F(GRAPHICS, 761, String, 3)      \
  F(LOCALONLY, 765, Byte, 0)       \
  F(PORTSPEED, 1114, Int32, 0)     \
  F(NODE, 1118, Byte, 0)           \
  F(NODECOPYBYTE, 1119, Byte, 0)

// Written by kit A from DoorInfo and NodeConfig; CONFNUM here is DoorInfo's
// bytes 206..209 (CONFNUM and CONFNUMHIGH) as one number.
#define HOP_NODE_STATUS_FIELDS(F, A) \
  F(USERNAME, 0, String, 30)         \
  F(LOCATION, 31, String, 30)        \
  F(PORTSPEED, 62, Int32, 0)         \
  F(BAUD, 66, Int32, 0)              \
  F(WHO1, 70, Byte, 0)               \
  F(ACTIVITY, 71, Byte, 0)           \
  F(ACTIVITYTEXT, 72, String, 20)    \
  F(TIMELEFT, 93, Int32, 0)          \
  F(NODECOPYLONG, 97, Int32, 0)      \
  F(CONFNUM, 101, Int32, 0)          \
  F(NODECOPYBYTE, 105, Byte, 0)

#define HOP_FIELD_ENTRY(NAME, OFFSET, TYPE, CAPACITY) \
  ::common::Field{#NAME, OFFSET, ::common::FieldType::k##TYPE, CAPACITY, 1, 0},
#define HOP_ARRAY_ENTRY(NAME, OFFSET, TYPE, CAPACITY, COUNT, STRIDE) \
  ::common::Field{#NAME, OFFSET, ::common::FieldType::k##TYPE, CAPACITY, COUNT, STRIDE},

inline constexpr Field kNodeConfigFields[] = {HOP_NODE_CONFIG_FIELDS(HOP_FIELD_ENTRY, HOP_ARRAY_ENTRY)};
inline constexpr Field kDoorInfoFields[] = {HOP_DOOR_INFO_FIELDS(HOP_FIELD_ENTRY, HOP_ARRAY_ENTRY)};
inline constexpr Field kNodeStatusFields[] = {HOP_NODE_STATUS_FIELDS(HOP_FIELD_ENTRY, HOP_ARRAY_ENTRY)};

// True when the fields are in offset order, do not overlap (entries of an
// array included) and end within `record_size` bytes.
constexpr bool TableIsSound(FieldTable table, size_t record_size) {
  size_t end = 0;
  for (const Field& f : table) {
    if (f.offset < end || f.count < 1) return false;
    if (f.IsArray() ? f.stride < f.Width() : f.count != 1) return false;
    if (f.type == FieldType::kString ? f.capacity < 1 || f.capacity > Text::kMaxLength : f.capacity != 0) {
      return false;
    }
    end = f.End();
  }
  return end <= record_size;
}

namespace detail {

// The records are little-endian, like the host.
static_assert(std::endian::native == std::endian::little);

template <typename T>
T LoadLe(std::span<const uint8_t> bytes, size_t offset) {
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

template <typename T>
void StoreLe(std::span<uint8_t> bytes, size_t offset, T value) {
  std::memcpy(bytes.data() + offset, &value, sizeof(T));
}

template <FieldType T>
typename FieldTraits<T>::Value Read(std::span<const uint8_t> bytes, size_t offset, size_t capacity) {
  if constexpr (T == FieldType::kString) {
    return ReadStringField(bytes, offset, capacity);
  } else {
    return LoadLe<typename FieldTraits<T>::Value>(bytes, offset);
  }
}

template <FieldType T>
void Write(std::span<uint8_t> bytes, size_t offset, size_t capacity, typename FieldTraits<T>::Arg value) {
  if constexpr (T == FieldType::kString) {
    WriteStringField(bytes, offset, capacity, value);
  } else {
    StoreLe(bytes, offset, value);
  }
}

}  // namespace detail

// A record of `N` raw bytes, zero when made.
template <size_t N>
class RawRecord {
 public:
  static constexpr size_t kSize = N;

  std::array<uint8_t, N>& bytes() { return bytes_; }
  const std::array<uint8_t, N>& bytes() const { return bytes_; }
  friend bool operator==(const RawRecord&, const RawRecord&) = default;

 protected:
  // Entry `index` of an array field. An index outside 1..count reads as
  // empty / zero, so a number taken from a file never reaches past the array.
  template <FieldType T>
  typename FieldTraits<T>::Value ReadEntry(size_t offset, size_t capacity, int count, size_t stride, int index) const {
    if (index < 1 || index > count) return {};
    return detail::Read<T>(bytes_, offset + size_t(index - 1) * stride, capacity);
  }
  template <FieldType T>
  void WriteEntry(size_t offset, size_t capacity, int count, size_t stride, int index,
                  typename FieldTraits<T>::Arg value) {
    assert(index >= 1 && index <= count);
    if (index < 1 || index > count) return;
    detail::Write<T>(bytes_, offset + size_t(index - 1) * stride, capacity, value);
  }

  std::array<uint8_t, N> bytes_{};
};

#define HOP_FIELD_ACCESSORS(NAME, OFFSET, TYPE, CAPACITY)                                   \
  ::common::FieldTraits<::common::FieldType::k##TYPE>::Value NAME() const {                 \
    return ::common::detail::Read<::common::FieldType::k##TYPE>(bytes_, OFFSET, CAPACITY);  \
  }                                                                                         \
  void set_##NAME(::common::FieldTraits<::common::FieldType::k##TYPE>::Arg value) {         \
    ::common::detail::Write<::common::FieldType::k##TYPE>(bytes_, OFFSET, CAPACITY, value); \
  }
#define HOP_ARRAY_ACCESSORS(NAME, OFFSET, TYPE, CAPACITY, COUNT, STRIDE)                       \
  static constexpr int NAME##_COUNT = COUNT;                                                   \
  ::common::FieldTraits<::common::FieldType::k##TYPE>::Value NAME(int index) const {           \
    return ReadEntry<::common::FieldType::k##TYPE>(OFFSET, CAPACITY, COUNT, STRIDE, index);    \
  }                                                                                            \
  void set_##NAME(int index, ::common::FieldTraits<::common::FieldType::k##TYPE>::Arg value) { \
    WriteEntry<::common::FieldType::k##TYPE>(OFFSET, CAPACITY, COUNT, STRIDE, index, value);   \
  }

// CONFIG.<node>: the node's configuration.
class NodeConfig : public RawRecord<10000> {
 public:
  static constexpr std::string_view kName = "NodeConfig";
  static constexpr FieldTable Fields() { return kNodeConfigFields; }
  HOP_NODE_CONFIG_FIELDS(HOP_FIELD_ACCESSORS, HOP_ARRAY_ACCESSORS)
};

// KORDOOR.<node> / QZDOOR.<node>: the caller and this call.
class DoorInfo : public RawRecord<1453> {
 public:
  static constexpr std::string_view kName = "DoorInfo";
  static constexpr FieldTable Fields() { return kDoorInfoFields; }
  HOP_DOOR_INFO_FIELDS(HOP_FIELD_ACCESSORS, HOP_ARRAY_ACCESSORS)
};

// NODE.<node>: what the door is doing, for the BBS.
class NodeStatus : public RawRecord<106> {
 public:
  static constexpr std::string_view kName = "NodeStatus";
  static constexpr FieldTable Fields() { return kNodeStatusFields; }
  HOP_NODE_STATUS_FIELDS(HOP_FIELD_ACCESSORS, HOP_ARRAY_ACCESSORS)
};

static_assert(TableIsSound(kNodeConfigFields, NodeConfig::kSize));
static_assert(TableIsSound(kDoorInfoFields, DoorInfo::kSize));
static_assert(TableIsSound(kNodeStatusFields, NodeStatus::kSize));

// Access by name, for tools and test fixtures. Texts are CP437 bytes and a
// CHAR is a one-character text; integers travel as int64_t, doubles as double.
using FieldValue = std::variant<int64_t, double, std::string>;

// An unknown name, a wrong kind of value or one that does not fit its field.
class FieldError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A field and, for an array, the entry number (1..count); 0 for a single field.
struct FieldRef {
  const Field* field;
  int index;
};

// The field called `name`, or nullptr.
const Field* FindField(FieldTable table, std::string_view name);
// "USERNAME", or "MACROS[3]" for entry 3 of an array; FieldError when there is
// no such field or entry (an array needs its entry number).
FieldRef ResolveField(FieldTable table, std::string_view name, std::string_view record_name);

FieldValue GetField(std::span<const uint8_t> bytes, const FieldRef& ref);
// FieldError when the value is of the wrong kind (text for a number or the
// other way round; a CHAR takes a one-character text or a number 0..255) or
// does not fit: out of the integer type's range, a fraction for an integer
// field, a text longer than the capacity.
void SetField(std::span<uint8_t> bytes, const FieldRef& ref, const FieldValue& value);

// "String[30]", "byte", "16-bit signed", ...: for messages.
std::string DescribeType(const Field& field);

template <typename Record>
FieldValue GetField(const Record& record, std::string_view name) {
  return GetField(record.bytes(), ResolveField(Record::Fields(), name, Record::kName));
}
template <typename Record>
void SetField(Record& record, std::string_view name, const FieldValue& value) {
  SetField(record.bytes(), ResolveField(Record::Fields(), name, Record::kName), value);
}

}  // namespace common
