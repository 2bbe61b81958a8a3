// Serial services at int 14h. Without the FOSSIL option the vector holds a
// plain BIOS serial service (function 04h is unknown to it, so AX is never
// 1954h); with it, a resident FOSSIL driver over the same COM ports.
#pragma once
#include <cstdint>

#include "pc/cpu.h"

namespace pc {

class Machine;

class BiosSerial {
 public:
  explicit BiosSerial(Machine& m);
  void Int14(Regs& r);

 private:
  Machine& m_;
};

class Fossil {
 public:
  explicit Fossil(Machine& m);
  void Int14(Regs& r);

 private:
  Machine& m_;
};

}  // namespace pc
