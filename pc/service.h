// Devices whose far side lives on the host (lines, the console) exchange data
// with it at service points and before the machine waits.
#pragma once
#include <cstdint>
#include <limits>

namespace pc {

class Serviced {
 public:
  virtual ~Serviced() = default;
  // Exchange with the host end: take input the device has room for, push output.
  virtual void Service(int64_t now_us) = 0;
  // The next monotonic time at which the device needs service by itself
  // (a paced transmitter, a FIFO timeout); max = none.
  virtual int64_t Deadline() { return std::numeric_limits<int64_t>::max(); }
  // The machine is about to wait, on the host or (see MachineClock) running
  // ahead of it: what a wait means to the device.
  virtual void BeforeWait() {}
  // The machine is about to sleep on the host: flush what is queued.
  virtual void BeforeSleep() {}
};

}  // namespace pc
