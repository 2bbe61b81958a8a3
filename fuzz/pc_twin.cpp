// The model PC's fast paths against its reference mode: the input is a
// script of register traffic (tests/pc/register_traffic.h) run on twin
// machines, one fast, one on the plain paths. Byte 0 picks the UART type
// (bits 0-1) and pacing (bit 2). Checked: every value read, every
// interrupt, every byte on the line, the line's controls and the time are
// the same on both.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/pc/register_traffic.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  constexpr pc::UartType kTypes[] = {pc::UartType::k8250B, pc::UartType::k16450, pc::UartType::k16550,
                                     pc::UartType::k16550A};
  rig::TwinSetup setup;
  setup.uart = kTypes[data[0] & 3];
  setup.pace = data[0] & 4;
  const std::string why = traffic::Run(setup, data + 1, size - 1);
  if (!why.empty()) {
    std::fprintf(stderr, "pc_twin fuzz: the fast paths differ from the reference\n%s\n", why.c_str());
    std::abort();
  }
  return 0;
}
