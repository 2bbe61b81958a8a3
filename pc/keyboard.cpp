/*
 * Moves keystrokes through a ring held in the machine's BIOS data area. Store adds a key at the
 * tail; Peek and Read poll the console first, so new host keys can arrive, then use TakeRaw at the
 * head. Int16 offers these operations to programs through registers. Head and tail are read from
 * memory on each call, so a program that writes them changes the queue.
 */
#include "pc/keyboard.h"

#include "pc/machine.h"

namespace pc {

namespace {
constexpr uint16_t kStart = bda::kKbdBuffer;
constexpr uint16_t kEnd = bda::kKbdBuffer + 32;
// Wraps at the end: after 0x3C comes 0x1E, since 0x3C + 2 reaches 0x3E.
uint16_t Next(uint16_t p) { return p + 2 >= kEnd ? kStart : uint16_t(p + 2); }
}  // namespace

Keyboard::Keyboard(Machine& m) : m_(m) {
  Memory& mem = m_.mem();
  mem.Write16(bda::kSeg, bda::kKbdHead, kStart);
  mem.Write16(bda::kSeg, bda::kKbdTail, kStart);
  mem.Write16(bda::kSeg, 0x80, kStart);  // buffer start and end offsets
  mem.Write16(bda::kSeg, 0x82, kEnd);
  m_.cpu().SetVector(0x16, MakeVector([this](Regs& r) { Int16(r); }));
}

bool Keyboard::Store(uint16_t key) {
  Memory& mem = m_.mem();
  uint16_t head = mem.Read16(bda::kSeg, bda::kKbdHead);
  uint16_t tail = mem.Read16(bda::kSeg, bda::kKbdTail);
  uint16_t next = Next(tail);
  // One word stays free, because head equal to tail must mean empty.
  if (next == head) return false;
  mem.Write16(bda::kSeg, tail, key);
  mem.Write16(bda::kSeg, bda::kKbdTail, next);
  m_.idle().Activity();
  return true;
}

bool Keyboard::TakeRaw(uint16_t& key, bool remove) {
  Memory& mem = m_.mem();
  uint16_t head = mem.Read16(bda::kSeg, bda::kKbdHead);
  uint16_t tail = mem.Read16(bda::kSeg, bda::kKbdTail);
  if (head == tail) return false;
  key = mem.Read16(bda::kSeg, head);
  if (remove) mem.Write16(bda::kSeg, bda::kKbdHead, Next(head));
  return true;
}

bool Keyboard::Peek(uint16_t& key) {
  m_.PollConsole();
  return TakeRaw(key, false);
}

uint16_t Keyboard::Read() {
  uint16_t key;
  for (;;) {
    m_.PollConsole();
    if (TakeRaw(key, true)) return key;
    int64_t now = m_.clock().NowUs();
    // The wait can end without a key, so the loop polls again.
    m_.WaitEvent(now + 1000000);
  }
}

int Keyboard::Count() {
  Memory& mem = m_.mem();
  int head = mem.Read16(bda::kSeg, bda::kKbdHead);
  int tail = mem.Read16(bda::kSeg, bda::kKbdTail);
  // Adding 32 handles a wrapped ring: head 0x3A and tail 0x20 give 6 bytes, so 3 keys.
  return ((tail - head + 32) % 32) / 2;
}

std::vector<uint16_t> Keyboard::Contents() {
  Memory& mem = m_.mem();
  std::vector<uint16_t> keys;
  uint16_t p = mem.Read16(bda::kSeg, bda::kKbdHead);
  uint16_t tail = mem.Read16(bda::kSeg, bda::kKbdTail);
  // The limit ends the walk if a program has set a tail that the steps never meet, such as an odd
  // offset.
  while (p != tail && keys.size() < 16) {
    keys.push_back(mem.Read16(bda::kSeg, p));
    p = Next(p);
  }
  return keys;
}

uint8_t Keyboard::ShiftFlags() { return m_.mem().Read8(bda::kSeg, bda::kKeyFlags); }
void Keyboard::SetShiftFlags(uint8_t flags) { m_.mem().Write8(bda::kSeg, bda::kKeyFlags, flags); }

// The plain functions (00h, 01h) hide keys of the enhanced keyboard that the
// original 84-key BIOS did not know: an E0h character becomes 0.
static uint16_t Plain(uint16_t key) {
  // 0x48E0 becomes 0x4800, while 0x00E0 has no scan code and stays.
  if ((key & 0xFF) == 0xE0 && (key >> 8) != 0) return uint16_t(key & 0xFF00);
  return key;
}

void Keyboard::Int16(Regs& r) {
  uint16_t key = 0;
  switch (r.ah()) {
    case 0x00:
    case 0x10:
      key = Read();
      r.ax = r.ah() == 0x00 ? Plain(key) : key;
      break;
    case 0x01:
    case 0x11: {
      bool extended = r.ah() == 0x11;
      if (Peek(key)) {
        r.ax = extended ? key : Plain(key);
        r.set_zf(false);
      } else {
        r.set_zf(true);
        // A failed test counts as a sign of idling, since programs wait for keys by repeating it.
        m_.idle().Hint();
      }
      break;
    }
    case 0x02: r.set_al(ShiftFlags()); break;
    case 0x12: r.ax = uint16_t(ShiftFlags() | (m_.mem().Read8(bda::kSeg, bda::kKeyFlags2) << 8)); break;
    case 0x05: r.set_al(Store(r.cx) ? 0 : 1); break;
    default: break;
  }
}

}  // namespace pc
