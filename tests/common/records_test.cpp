/*
 * Checks that NodeConfig, DoorInfo and NodeStatus keep each field at its bytes, and that access by
 * name agrees with the accessors. The field-list macros are expanded here into one AccessorCase
 * per field or array entry, each writing and reading back a known value. CheckEveryAccessor runs
 * these on a buffer of 0xFF and compares the result with what the layout tables and the Probe
 * encodings predict. A field added to a list therefore needs a row in the table here, or the
 * counts stop matching. The later tests cover cut texts, index limits and rejected values.
 */
#include "common/records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace common {
namespace {

// The layouts as the BBS writes them, independent of the field lists:
// offset and width in bytes; arrays also give their entry count and stride.
struct Layout {
  const char* name;
  size_t offset;
  // For a text this includes the length byte in front, so a String[30] is 31 wide.
  size_t width;
  int count = 1;
  // Distance between the starts of two entries. It stays 0 for a plain field, which has no second
  // entry.
  size_t stride = 0;
};

// An array's offset is that of entry 1, so MACROS[3] starts at 2313 + 2 * 66 = 2445. Offsets
// written as a sum are a base plus one stride, which makes entry k sit at base + k * stride:
// PROTOCOLNAMES[20] is at 4028 + 20 * 31 = 4648. Gaps between rows, such as bytes 235 to 600,
// belong to no named field.
const std::vector<Layout> kNodeConfigLayout = {
    {"BOARDNAME", 0, 31},
    {"SYSOP", 31, 31},
    {"LOCATED", 62, 51},
    {"SYSTEMPATH", 113, 61},
    {"DOORPATH", 174, 61},
    {"CONFPATH", 601, 61},
    {"CAPTUREPATH", 723, 61},
    {"COMIRQ", 845, 1},
    {"COMVECTOR", 846, 4},
    {"COMBASE", 850, 6},
    {"COMMTYPE", 856, 1},
    {"COMPORT", 857, 1},
    {"BAUD", 858, 4},
    {"PARITY", 862, 1},
    {"DATABITS", 863, 1},
    {"STOPBITS", 864, 1},
    {"HANGUPTEXT", 938, 81},
    {"OFFHOOKCMD", 1082, 81},
    {"SYSPASSWORD1", 1458, 16},
    {"SYSPASSWORD2", 1474, 16},
    {"NEWUSERPASSWORD", 1490, 16},
    {"VIPPASSWORD", 1506, 16},
    {"RINGFLASH", 1532, 1},
    {"RINGSOUND", 1533, 1},
    {"READQZDOOR", 1538, 1},
    {"BLANKER", 1541, 1},
    {"BLANKDELAY", 1542, 2},
    {"STATUSFG", 1546, 1},
    {"STATUSBG", 1547, 1},
    {"PAGEDCOLOR", 1548, 1},
    {"MONO", 1553, 1},
    {"CONFNUMPOS", 1556, 1},
    {"MACROS", 2313, 66, 20, 66},
    {"PROTOCOLNAMES", 4028 + 31, 31, 20, 31},
    {"TEXTPATH", 4643 + 61, 61, 5, 61},
    {"LINES25", 5317, 1},
    {"LINES30", 5318, 1},
    {"LINES34", 5319, 1},
    {"LINES43", 5320, 1},
    {"LINES50", 5321, 1},
    {"LINES60", 5322, 1},
    {"RINGALERT", 5330, 1},
};

// Fields are packed without regard to alignment: UPBYTES, eight bytes wide, starts at the odd
// offset 235. Rows are found by name, so their order here does not matter.
const std::vector<Layout> kDoorInfoLayout = {
    {"USERNAME", 0, 31},     {"LOCATION", 31, 31},    {"REALNAME", 62, 31},  {"NETNAME", 93, 31},
    {"PASSWORD", 124, 16},   {"PHONE", 140, 31},      {"COMPUTER", 171, 31}, {"CONFACCESS", 202, 4},
    {"CONFNUM", 206, 2},     {"CONFNUMHIGH", 208, 2}, {"PAGELINES", 210, 1}, {"RATIO", 212, 1},
    {"RATIOTYPE", 213, 1},   {"SECURITY", 214, 1},    {"CALLS", 215, 4},     {"UPFILES", 227, 4},
    {"DLFILES", 231, 4},     {"UPBYTES", 235, 8},     {"DLBYTES", 243, 8},   {"DLTODAY", 251, 4},
    {"DLLIMIT", 255, 4},     {"MSGLEFT", 259, 4},     {"MSGREAD", 263, 4},   {"CPSUP", 267, 4},
    {"CPSDOWN", 271, 4},     {"LASTDATEON", 323, 45}, {"TIMELEFT", 368, 4},  {"NODECOPYLONG", 384, 4},
    {"CHATTIME", 392, 4},    {"CHATLONGEST", 396, 4}, {"LANGUAGE", 400, 1},  {"PROTOCOL", 401, 1},
    {"HIDDEN", 403, 1},      {"SENTBY", 405, 81},     {"FFLAGALT", 506, 1},  {"WHO1", 525, 1},
    {"LOGONTIME", 675, 9},   {"ONLINEBAUD", 684, 7},  {"BAUDSTR", 691, 46},  {"CHATTED", 737, 1},
    {"CARRIERLOST", 740, 1}, {"SFLAG", 754, 1},       {"CFLAG", 755, 1},     {"STATUSBAR", 756, 1},
    {"CAPTURE", 757, 1},     {"FFLAG", 758, 1},       {"PAGED", 760, 1},     {"GRAPHICS", 761, 4},
    {"LOCALONLY", 765, 1},   {"PORTSPEED", 1114, 4},  {"NODE", 1118, 1},     {"NODECOPYBYTE", 1119, 1},
};

// These rows fill the record without a gap, from 0 to the last byte at 105. CONFNUM is four bytes
// wide here but two in DoorInfo, so the two cannot share a row.
const std::vector<Layout> kNodeStatusLayout = {
    {"USERNAME", 0, 31},     {"LOCATION", 31, 31}, {"PORTSPEED", 62, 4},     {"BAUD", 66, 4},
    {"WHO1", 70, 1},         {"ACTIVITY", 71, 1},  {"ACTIVITYTEXT", 72, 21}, {"TIMELEFT", 93, 4},
    {"NODECOPYLONG", 97, 4}, {"CONFNUM", 101, 4},  {"NODECOPYBYTE", 105, 1},
};

// A distinctive value of each field type, and the bytes it must leave in the
// record (little-endian numbers; a String[n] filled to its capacity).
struct Sample {
  // None of these values has a byte 0xFF in its encoding, and 0xFF is the background the check
  // writes on, so a byte that was never written cannot pass for a right one. The negative integers
  // also reveal a lost sign.
  uint8_t byte = 0xA5;
  char character = 'Q';
  int16_t int16 = -12345;
  int32_t int32 = -123456789;
  double dbl = 1234.5;
};

// Lowest byte first: 0xCFC7, the 16-bit pattern of -12345, gives C7 CF. `width` may be at most 8,
// since a shift by 64 or more is undefined.
std::vector<uint8_t> LittleEndian(uint64_t v, int width) {
  std::vector<uint8_t> out;
  for (int i = 0; i < width; ++i) out.push_back(uint8_t(v >> (8 * i)));
  return out;
}

// The seed moves the start of the alphabet, so Filled(3, 0) is "ABC" and Filled(3, 1) is "BCD".
// Array entries use their number as seed; up to 26 entries thus get different texts.
std::string Filled(size_t capacity, int seed) {
  std::string s;
  for (size_t i = 0; i < capacity; ++i) s += char('A' + (i + seed) % 26);
  return s;
}

// Pairs the value handed to a setter with the bytes it must leave. The general template has no
// body, so a field type without a specialisation fails to compile. Numbers ignore both arguments;
// they are there so that the macros can call every type alike.
template <FieldType T>
struct Probe;
template <>
struct Probe<FieldType::kByte> {
  static uint8_t Value(size_t, int) { return Sample{}.byte; }
  static std::vector<uint8_t> Bytes(size_t, int) { return {Sample{}.byte}; }
};
template <>
struct Probe<FieldType::kChar> {
  static char Value(size_t, int) { return Sample{}.character; }
  static std::vector<uint8_t> Bytes(size_t, int) { return {uint8_t(Sample{}.character)}; }
};
template <>
struct Probe<FieldType::kInt16> {
  static int16_t Value(size_t, int) { return Sample{}.int16; }
  static std::vector<uint8_t> Bytes(size_t, int) { return LittleEndian(uint16_t(Sample{}.int16), 2); }
};
template <>
struct Probe<FieldType::kInt32> {
  static int32_t Value(size_t, int) { return Sample{}.int32; }
  static std::vector<uint8_t> Bytes(size_t, int) { return LittleEndian(uint32_t(Sample{}.int32), 4); }
};
template <>
struct Probe<FieldType::kDouble> {
  static double Value(size_t, int) { return Sample{}.dbl; }
  // 1234.5 as an IEEE double: 0x40934A0000000000.
  static std::vector<uint8_t> Bytes(size_t, int) { return LittleEndian(0x40934A0000000000ull, 8); }
};
template <>
struct Probe<FieldType::kString> {
  static std::string Value(size_t capacity, int seed) { return Filled(capacity, seed); }
  // The length byte comes first, then the characters: capacity 3 with seed 1 gives 03 42 43 44.
  // Using the full capacity matters because a shorter text leaves the bytes after it as they were,
  // and those would not be checked. The capacity must fit in one byte.
  static std::vector<uint8_t> Bytes(size_t capacity, int seed) {
    std::vector<uint8_t> out{uint8_t(capacity)};
    for (char c : Filled(capacity, seed)) out.push_back(uint8_t(c));
    return out;
  }
};

// One accessor of one record: writes its sample through the setter and
// reports whether the getter gives it back.
struct AccessorCase {
  std::string name;  // as ResolveField takes it
  size_t capacity;
  // Zero for a plain field, the entry number for an array entry.
  int seed;
  std::function<bool(std::span<uint8_t>)> write_and_read;
};

// Hides the record type behind a span of bytes, so that one kind of AccessorCase serves all three
// records. The span must be exactly as long as the record, as both copies run without a bounds
// check.
template <typename Record>
std::function<bool(std::span<uint8_t>)> Bind(std::function<void(Record&)> set,
                                             std::function<bool(const Record&)> check) {
  return [set, check](std::span<uint8_t> bytes) {
    Record r;
    std::copy(bytes.begin(), bytes.end(), r.bytes().begin());
    set(r);
    const bool ok = check(r);
    // Copied back even when the check failed, so the caller can still compare the bytes that were
    // written.
    std::copy(r.bytes().begin(), r.bytes().end(), bytes.begin());
    return ok;
  };
}

// Expects a vector `cases` and a record type named `R` where it is expanded. OFFSET is accepted
// because the field list passes it, but it is left unused: the expected position must come from
// the layout table, or the list would be tested against itself.
#define CASE_FIELD(NAME, OFFSET, TYPE, CAPACITY)                                                      \
  cases.push_back({#NAME, CAPACITY, 0,                                                                \
                   Bind<R>([](R& r) { r.set_##NAME(Probe<FieldType::k##TYPE>::Value(CAPACITY, 0)); }, \
                           [](const R& r) { return r.NAME() == Probe<FieldType::k##TYPE>::Value(CAPACITY, 0); })});
// Makes one case per entry, named as ResolveField takes it, for example "MACROS[3]". `k` is
// captured by value because the functions run long after the loop has ended.
#define CASE_ARRAY(NAME, OFFSET, TYPE, CAPACITY, COUNT, STRIDE)                                             \
  for (int k = 1; k <= (COUNT); ++k) {                                                                      \
    cases.push_back(                                                                                        \
        {#NAME "[" + std::to_string(k) + "]", CAPACITY, k,                                                  \
         Bind<R>([k](R& r) { r.set_##NAME(k, Probe<FieldType::k##TYPE>::Value(CAPACITY, k)); },             \
                 [k](const R& r) { return r.NAME(k) == Probe<FieldType::k##TYPE>::Value(CAPACITY, k); })}); \
  }

std::vector<AccessorCase> NodeConfigCases() {
  using R = NodeConfig;
  std::vector<AccessorCase> cases;
  HOP_NODE_CONFIG_FIELDS(CASE_FIELD, CASE_ARRAY)
  return cases;
}
std::vector<AccessorCase> DoorInfoCases() {
  using R = DoorInfo;
  std::vector<AccessorCase> cases;
  HOP_DOOR_INFO_FIELDS(CASE_FIELD, CASE_ARRAY)
  return cases;
}
std::vector<AccessorCase> NodeStatusCases() {
  using R = NodeStatus;
  std::vector<AccessorCase> cases;
  HOP_NODE_STATUS_FIELDS(CASE_FIELD, CASE_ARRAY)
  return cases;
}

// Turns the field's type, known only at run time, into the matching Probe specialisation.
std::vector<uint8_t> ExpectedBytes(const Field& f, size_t capacity, int seed) {
  switch (f.type) {
    case FieldType::kByte: return Probe<FieldType::kByte>::Bytes(capacity, seed);
    case FieldType::kChar: return Probe<FieldType::kChar>::Bytes(capacity, seed);
    case FieldType::kInt16: return Probe<FieldType::kInt16>::Bytes(capacity, seed);
    case FieldType::kInt32: return Probe<FieldType::kInt32>::Bytes(capacity, seed);
    case FieldType::kDouble: return Probe<FieldType::kDouble>::Bytes(capacity, seed);
    case FieldType::kString: return Probe<FieldType::kString>::Bytes(capacity, seed);
  }
  // Reached only for a value outside the enum; the empty result then fails the width check in
  // CheckEveryAccessor.
  return {};
}

// Every accessor writes exactly the bytes its layout entry names, with the
// encoding of its type, reads its value back, and leaves every other byte of
// a record full of 0xFF alone; access by name sees the same value.
template <typename Record>
void CheckEveryAccessor(const std::vector<AccessorCase>& cases, const std::vector<Layout>& layout) {
  size_t entries = 0;
  for (const Layout& l : layout) entries += size_t(l.count);
  // An array of 20 entries counts as 20 here but as one in Fields(), hence the two separate
  // counts. A failed ASSERT leaves this function only, so the other records are still checked.
  ASSERT_EQ(cases.size(), entries) << "every field has an accessor and a layout entry";
  ASSERT_EQ(Record::Fields().size(), layout.size());
  for (const AccessorCase& c : cases) {
    SCOPED_TRACE(std::string(Record::kName) + "." + c.name);
    const FieldRef ref = ResolveField(Record::Fields(), c.name, Record::kName);
    const auto golden =
        std::find_if(layout.begin(), layout.end(), [&](const Layout& l) { return l.name == ref.field->name; });
    ASSERT_NE(golden, layout.end());
    ASSERT_EQ(ref.field->count, golden->count);
    // MACROS[3] gives 2313 + (3 - 1) * 66 = 2445. An index below 1 is treated as 1, which leaves a
    // plain field at its own offset.
    const size_t at = golden->offset + size_t(std::max(ref.index, 1) - 1) * golden->stride;

    std::vector<uint8_t> bytes(Record::kSize, 0xFF);
    EXPECT_TRUE(c.write_and_read(bytes));
    const std::vector<uint8_t> want = ExpectedBytes(*ref.field, c.capacity, c.seed);
    ASSERT_EQ(want.size(), golden->width);
    for (size_t i = 0; i < bytes.size(); ++i) {
      const bool inside = i >= at && i < at + want.size();
      // Stops at the first wrong byte; a record may have 10000 of them, and one misplaced field
      // would otherwise flood the output.
      ASSERT_EQ(bytes[i], inside ? want[i - at] : 0xFF) << "byte " << i;
    }

    // The value read by name is written by name into a fresh 0xFF buffer, which must come out
    // identical. That covers both directions at once, and also shows that SetField touches no byte
    // outside the field.
    const FieldValue by_name = GetField(std::span<const uint8_t>(bytes), ref);
    std::vector<uint8_t> again(Record::kSize, 0xFF);
    SetField(again, ref, by_name);
    EXPECT_EQ(again, bytes);
  }
}

TEST(Records, EveryFieldSitsAtItsOffsetAndWidth) {
  CheckEveryAccessor<NodeConfig>(NodeConfigCases(), kNodeConfigLayout);
  CheckEveryAccessor<DoorInfo>(DoorInfoCases(), kDoorInfoLayout);
  CheckEveryAccessor<NodeStatus>(NodeStatusCases(), kNodeStatusLayout);
  // The size must match exactly, because the records are handled as raw bytes; any padding or
  // extra member would show here.
  EXPECT_EQ(sizeof(NodeConfig), 10000u);
  EXPECT_EQ(sizeof(DoorInfo), 1453u);
  EXPECT_EQ(sizeof(NodeStatus), 106u);
}

// Setting fields must not disturb the rest of the record. Byte 211 lies between PAGELINES at 210
// and RATIO at 212, and 1452 is the last byte.
TEST(Records, UnnamedBytesAreCarried) {
  DoorInfo info;
  info.bytes().fill(0x5A);
  info.set_USERNAME("Ann");
  info.set_TIMELEFT(600);
  EXPECT_EQ(info.bytes()[5], 0x5A);  // room past the name keeps its byte
  EXPECT_EQ(info.bytes()[211], 0x5A);
  EXPECT_EQ(info.bytes()[1452], 0x5A);
  EXPECT_EQ(info.USERNAME(), "Ann");
  EXPECT_EQ(info.TIMELEFT(), 600);
}

// The accessors are lenient: a text that is too long is cut and a bad entry number reads as empty.
// Access by name throws in the same situations, as the last test checks.
TEST(Records, AccessorsCutTextsAndKeepIndexesInside) {
  NodeConfig cfg;
  cfg.set_BOARDNAME(std::string(40, 'b'));
  EXPECT_EQ(cfg.BOARDNAME().Length(), 30u);
  EXPECT_EQ(cfg.bytes()[31], 0);  // SYSOP's length byte is untouched

  // Without the limit in the getter, a length of 200 would run on into SYSOP and the fields behind
  // it.
  cfg.bytes()[0] = 200;  // a length byte the field cannot hold
  EXPECT_EQ(cfg.BOARDNAME().Length(), 30u);

  cfg.set_MACROS(20, "last");
  EXPECT_EQ(cfg.MACROS(20), "last");
  EXPECT_EQ(cfg.MACROS(0), "");   // an entry number out of a file never reads
  EXPECT_EQ(cfg.MACROS(21), "");  // past the array
  EXPECT_EQ(NodeConfig::PROTOCOLNAMES_COUNT, 20);
}

// A number may be given in another numeric type when the field can hold it exactly: 12 for a
// floating-point field, 3.0 for a 16-bit one. Reading gives int64_t for the integer field checked
// here, whatever its width in the record.
TEST(Records, AccessByName) {
  DoorInfo info;
  SetField(info, "USERNAME", "Sysop");
  SetField(info, "SECURITY", 255);
  SetField(info, "TIMELEFT", -60);
  SetField(info, "UPBYTES", 12);
  SetField(info, "DLBYTES", 2.5);
  SetField(info, "CONFNUM", 3.0);
  EXPECT_EQ(info.USERNAME(), "Sysop");
  EXPECT_EQ(info.SECURITY(), 255);
  EXPECT_EQ(info.TIMELEFT(), -60);
  EXPECT_EQ(info.UPBYTES(), 12.0);
  EXPECT_EQ(std::get<double>(GetField(info, "DLBYTES")), 2.5);
  EXPECT_EQ(std::get<int64_t>(GetField(info, "CONFNUM")), 3);

  NodeConfig cfg;
  SetField(cfg, "PARITY", "E");
  EXPECT_EQ(cfg.PARITY(), 'E');
  SetField(cfg, "PARITY", 0);
  // The length is spelled out because a string made from the literal "\0" would be empty, while
  // the field holds one character with the value 0.
  EXPECT_EQ(std::get<std::string>(GetField(cfg, "PARITY")), std::string(1, '\0'));
  SetField(cfg, "MACROS[3]", "hello");
  EXPECT_EQ(cfg.MACROS(3), "hello");
}

TEST(Records, AccessByNameRejectsWhatDoesNotFit) {
  struct Case {
    const char* name;
    FieldValue value;
    const char* message;
  };
  // The numbers lie just past each limit: 256, 32768 and 2147483648, and a text of 31 characters
  // for room of 30. Each message need only be part of the error's text.
  for (const Case& c :
       std::vector<Case>{{"NOSUCH", int64_t{1}, "DoorInfo has no field NOSUCH"},
                         {"SECURITY", int64_t{256}, "SECURITY: the number 256 does not fit a byte (0..255)"},
                         {"SECURITY", int64_t{-1}, "SECURITY: the number -1 does not fit a byte (0..255)"},
                         {"CONFNUM", int64_t{32768}, "does not fit a 16-bit signed number"},
                         {"TIMELEFT", int64_t{2147483648}, "does not fit a 32-bit signed number"},
                         {"TIMELEFT", 1.5, "does not fit a 32-bit signed number"},
                         {"TIMELEFT", std::string("60"), "TIMELEFT: expects a number, not a text"},
                         {"UPBYTES", std::string("1"), "expects a number"},
                         {"USERNAME", int64_t{5}, "USERNAME: expects a text, not a number"},
                         {"USERNAME", std::string(31, 'x'), "a text of 31 characters does not fit String[30]"},
                         {"GRAPHICS[1]", std::string("ANS"), "GRAPHICS is not an array"},
                         {"USERNAME[", std::string("x"), "is not a field name"}}) {
    // A fresh record for each case, so that the comparison with DoorInfo{} below proves a rejected
    // value left nothing behind.
    DoorInfo info;
    try {
      SetField(info, c.name, c.value);
      ADD_FAILURE() << c.name << " was accepted";
    } catch (const FieldError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    EXPECT_EQ(info, DoorInfo{}) << c.name << " changed the record";
  }

  NodeConfig cfg;
  // An array needs an entry number, and only 1 to 20 will do for MACROS.
  for (const char* name : {"MACROS", "MACROS[0]", "MACROS[21]", "MACROS[x]"}) {
    EXPECT_THROW(SetField(cfg, name, "m"), FieldError) << name;
  }
  EXPECT_THROW(SetField(cfg, "PARITY", "EO"), FieldError);
}

}  // namespace
}  // namespace common
