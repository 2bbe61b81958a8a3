// The rig's in-memory line as a host line, for the host's line wrappers
// (the charset line, the telnet line) to wrap in tests and fuzz targets.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/lines/line.h"
#include "tests/rig/memory_line.h"

namespace rig {

class MemoryHostLine : public host::HostLine {
 public:
  explicit MemoryHostLine(MemoryLine& m) : m_(m) {}
  size_t Receive(uint8_t* buf, size_t max) override { return m_.Receive(buf, max); }
  size_t Transmit(const uint8_t* buf, size_t n) override { return m_.Transmit(buf, n); }
  bool CanTransmit() override { return m_.CanTransmit(); }
  void Flush() override { m_.Flush(); }
  pc::ModemSignals Signals() override { return m_.Signals(); }
  void SetControl(bool dtr, bool rts) override { m_.SetControl(dtr, rts); }
  int PollFd() override { return -1; }
  short PollEvents() override { return 0; }
  std::string Where() const override { return "memory"; }

 private:
  MemoryLine& m_;
};

}  // namespace rig
