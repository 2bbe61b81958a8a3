// The BIOS keyboard: the 16-word ring at 0040:001E (15 keys fit), head and
// tail at 0040:001A/1C, the status byte at 0040:0017, and int 16h. The buffer
// lives in the machine's memory, so it stays readable after the program ends.
#pragma once
#include <cstdint>
#include <vector>

#include "pc/cpu.h"

namespace pc {

class Machine;

namespace shift {
constexpr uint8_t kRightShift = 0x01, kLeftShift = 0x02, kCtrl = 0x04, kAlt = 0x08;
constexpr uint8_t kScrollLock = 0x10, kNumLock = 0x20, kCapsLock = 0x40, kInsert = 0x80;
}  // namespace shift

class Keyboard {
 public:
  static constexpr int kCapacity = 15;
  explicit Keyboard(Machine& m);

  // A keystroke: scan code in the high byte, character in the low byte.
  // Returns false when the buffer is full (the key is not stored).
  bool Store(uint16_t key);
  // The next key without taking it.
  bool Peek(uint16_t& key);
  // Takes the next key; waits on the host when there is none.
  uint16_t Read();
  int Count();
  bool Full() { return Count() >= kCapacity; }
  // The keys in the buffer, oldest first, not taken.
  std::vector<uint16_t> Contents();

  uint8_t ShiftFlags();
  void SetShiftFlags(uint8_t flags);

  // The int 16h service: 00h/10h read, 01h/11h test, 02h/12h shift status,
  // 05h store.
  void Int16(Regs& r);

 private:
  Machine& m_;
  bool TakeRaw(uint16_t& key, bool remove);
};

}  // namespace pc
