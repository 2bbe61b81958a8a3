// The serial layer on the model PC: callers on COM1..COM5 (in-memory lines
// on the simulated clock), a record of the port I/O, and a scripted UART for
// the interrupt causes the model cannot produce on demand.
#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kit_b/serial/serial.h"
#include "pc/crt.h"
#include "pc/machine.h"
#include "tests/rig/memory_line.h"
#include "tests/rig/sim_clock.h"

namespace serial_test {

// Every port write (and read) the program makes.
class IoLog : public pc::TraceSink {
 public:
  void Trace(const pc::TraceEvent& e) override {
    if (e.kind == pc::TraceEvent::Kind::kOut) outs.emplace_back(e.port, e.value);
    if (e.kind == pc::TraceEvent::Kind::kIn || e.kind == pc::TraceEvent::Kind::kOut) ports.push_back(e.port);
  }
  void Clear() {
    outs.clear();
    ports.clear();
  }
  // The values written to `port`, in order.
  std::vector<uint8_t> Writes(uint16_t port) const {
    std::vector<uint8_t> v;
    for (auto& [p, value] : outs)
      if (p == port) v.push_back(value);
    return v;
  }
  std::vector<std::pair<uint16_t, uint8_t>> outs;
  std::vector<uint16_t> ports;
};

// A UART whose IIR reads give a script of causes; it raises its IRQ when told.
class ScriptedUart : public pc::IoDevice {
 public:
  explicit ScriptedUart(uint16_t base) : base_(base) {}
  uint8_t In(uint16_t port) override {
    switch (port - base_) {
      case 0:
        if (lcr & 0x80) return dll;
        if (rbr.empty()) return 0;
        {
          uint8_t b = rbr.front();
          rbr.pop_front();
          return b;
        }
      case 1: return lcr & 0x80 ? dlm : ier;
      case 2:
        if (iir.empty()) return 0x01;
        {
          uint8_t v = iir.front();
          iir.pop_front();
          return v;
        }
      case 3: return lcr;
      case 4: return mcr;
      case 5: {
        uint8_t v = uint8_t(lsr | (rbr.empty() ? 0 : 0x01));
        lsr &= 0x60;  // error bits clear on reading
        return v;
      }
      case 6: return msr;
      default: return scr;
    }
  }
  void Out(uint16_t port, uint8_t v) override {
    switch (port - base_) {
      case 0:
        if (lcr & 0x80) {
          dll = v;
        } else {
          thr += char(v);
        }
        break;
      case 1:
        if (lcr & 0x80) {
          dlm = v;
        } else {
          ier = v;
        }
        break;
      case 3: lcr = v; break;
      case 4: mcr = v; break;
      case 7: scr = v; break;
      default: break;
    }
  }
  std::deque<uint8_t> iir, rbr;
  uint8_t lsr = 0x60, msr = 0xB0, ier = 0, mcr = 0x03, lcr = 0x03, scr = 0, dll = 12, dlm = 0;
  std::string thr;

 private:
  uint16_t base_;
};

class SerialTest {
 public:
  static constexpr uint16_t kCom1 = 0x3F8;
  static constexpr uint16_t kScriptedBase = 0x4220;  // COM5, IRQ 3, vector 0Bh
  static constexpr uint8_t kScriptedIndex = 4;

  explicit SerialTest(const std::vector<int>& coms = {1}, size_t heap = 512 * 1024,
                      pc::UartType type = pc::UartType::k16550A, bool pace = false)
      : m_(Config(coms, heap, type, pace)), s_(m_) {
    for (auto& l : lines_) l.SetClock(&clock_);
  }

  pc::MachineConfig Config(const std::vector<int>& coms, size_t heap, pc::UartType type, bool pace) {
    pc::MachineConfig c;
    c.pace = pace;
    c.clock = &clock_;
    for (int com : coms) c.com[size_t(com - 1)] = &lines_[size_t(com - 1)];
    c.heap_bytes = heap;
    c.uart = type;
    c.trace = &log_;
    return c;
  }
  // Lets `ms` of virtual time pass with the devices working.
  void Pass(int ms = 20) {
    for (int i = 0; i < ms; ++i) m_.crt().Delay(1);
  }
  rig::MemoryLine& line(int com = 1) { return lines_[size_t(com - 1)]; }

  rig::SimClock clock_;
  std::array<rig::MemoryLine, 8> lines_;
  IoLog log_;
  pc::Machine m_;
  kit_b::Serial s_;
};

}  // namespace serial_test
