// Placeholder until the serial services land.
#include "pc/fossil.h"

#include "pc/machine.h"

namespace pc {

BiosSerial::BiosSerial(Machine& m) : m_(m) {
  m_.cpu().SetVector(0x14, MakeVector([this](Regs& r) { Int14(r); }));
}
void BiosSerial::Int14(Regs& r) { r.set_ah(0x80); }

Fossil::Fossil(Machine& m) : m_(m) {}
void Fossil::Int14(Regs&) {}

}  // namespace pc
