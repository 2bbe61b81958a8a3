// Kit A's own session records: the session state (a heap record taken at
// start-up and given back at close), the event records it holds, and the
// session block that points at it and at the string table's blocks.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "common/text.h"

namespace kit_a {

// Event flags: the type in the low four bits, options above.
namespace event_flag {
constexpr uint8_t kTypeMask = 0x0F;
constexpr uint8_t kReset = 1, kRunDoor = 3, kCdPlay = 4, kCdStop = 5, kType = 6, kRun = 7, kBeep = 8, kLogoff = 9;
constexpr uint8_t kOffline = 0x10, kOnline = 0x20, kOnHook = 0x40, kOffHook = 0x80;
}  // namespace event_flag

struct EventRecord {
  common::Text time;  // HH:MM, at most 5 characters
  uint8_t flags = 0;
  common::Text data;  // at most 30 characters
};

// Where the last raw key came from (KEYSOURCE).
namespace key_source {
constexpr uint8_t kNone = 0, kLocal = 1, kRemote = 2;
}  // namespace key_source

struct SessionState {
  uint8_t PAUSEON = 0;
  uint8_t LINECOUNT = 0;
  uint8_t SCREENBOTTOM = 0;
  uint8_t TIMEWARNED = 0;
  int32_t SECONDSLEFT = 0;
  EventRecord NEXTEVENT;
  EventRecord LASTEVENT;
  uint8_t STATUSPAGE = 0;
  uint8_t KEYSOURCE = 0;
  uint16_t LASTMINUTE = 0;
  uint8_t FORCEDLOGOFF = 0;
  uint8_t STOPLIST = 0;
  uint8_t CARRIERWATCH = 0;
  uint8_t TIMELIMIT = 0;
  common::Text LASTKEYTIME;  // HH:MM:SS
  uint8_t BLANKED = 0;
  uint32_t DOORSTAMP = 0;
  uint8_t SKIPFILES = 0;
  uint8_t INFOPAGE = 0;
};
static_assert(std::is_trivially_copyable_v<SessionState>);

// The string table: 200 entries of String[255] in four blocks.
constexpr int kStrings = 200;
constexpr size_t kStringBytes = 256;
struct StringBlock {
  int first, last;  // string numbers held
  constexpr size_t Bytes() const { return size_t(last - first + 1) * kStringBytes; }
};
constexpr std::array<StringBlock, 4> kStringBlocks = {{{1, 50}, {51, 99}, {100, 150}, {151, 200}}};

// The session block: the string blocks and the session state, reached
// through one pointer.
struct SessionBlock {
  std::array<uint8_t*, 4> strings{};
  SessionState* state = nullptr;
};
static_assert(std::is_trivially_copyable_v<SessionBlock>);

}  // namespace kit_a
