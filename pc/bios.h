// BIOS services other than keyboard and video: the tick count at 0040:006C
// (18.2 Hz since midnight, reset at midnight with the flag at 0040:0070), the
// model byte at F000:FFFE and the int 15h C0h configuration table.
#pragma once
#include <cstdint>

#include "pc/cpu.h"

namespace pc {

class Machine;

class Bios {
 public:
  static constexpr uint32_t kTicksPerDay = 0x1800B0;
  static constexpr uint16_t kConfigSeg = 0xF000, kConfigOff = 0xE6F5;
  static constexpr uint8_t kModel = 0xFC;  // PC/AT class

  explicit Bios(Machine& m);
  // Brings 0040:006C and the midnight flag up to date from the clock.
  void SyncTicks();
  uint32_t Ticks();
  // The monotonic time (the clock's microseconds) at which the count reaches
  // `tick`: now when it has, the coming midnight for a count the day never
  // reaches.
  int64_t TickDueUs(int64_t tick);
  void Int15(Regs& r);

 private:
  Machine& m_;
  int last_day_ = -1;
  // The count worked out at the machine's time synced_us_: a program that
  // reads it in poll after poll while that time holds (the machine running
  // ahead, see MachineClock) costs no look at the time of day.
  int64_t synced_us_ = -1;
  uint32_t ticks_ = 0;
};

}  // namespace pc
