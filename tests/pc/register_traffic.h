// Random register traffic for the twin machines (tests/rig/twin.h): port
// reads and writes of COM1 and the PIC, polled sending as the kits' drivers
// do it, an interrupt handler on IRQ 4 that serves the causes a few ways,
// the caller's bytes, modem signals, output room, the line's promises,
// interrupts on and off, time passing and host waits. Each step is drawn
// from a byte source, so a fuzz target and a seeded test drive the same
// steps. After each step the two sides must show the same.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "pc/line.h"
#include "pc/ports.h"
#include "tests/rig/twin.h"

namespace traffic {

// Bytes to draw steps from: the input's, then zeros.
class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Next() { return at_ < size_ ? data_[at_++] : 0; }
  bool Done() const { return at_ >= size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

constexpr uint16_t kBase = 0x3F8;
constexpr uint8_t kVector = 0x0C;

// The handler's ways of serving the UART, chosen by a step.
struct HandlerMode {
  uint8_t bits = 0;
  bool SendsMore() const { return bits & 1; }  // a transmitter-empty writes the next byte
  bool StopsThre() const { return bits & 2; }  // ... or turns its interrupt off
  bool NoEoi() const { return bits & 4; }      // leaves the end of interrupt to a later step
  bool Rearms() const { return bits & 8; }     // rewrites IER after the EOI, as kit B does
  bool Enables() const { return bits & 16; }   // enables interrupts inside
};

class Driver {
 public:
  explicit Driver(rig::Twin& twin) : twin_(twin) {
    twin_.Both([this](rig::TwinSide& s) {
      s.m->cpu().SetVector(kVector, pc::MakeVector([this, &s](pc::Regs&) { Handle(s); }));
    });
  }

  // Runs one step on both sides; false (with `why` set) when they differ.
  bool Step(Bytes& in, std::string& why) {
    const uint8_t op = in.Next();
    const uint8_t a = in.Next(), b = in.Next();
    std::string bytes;
    if (op % 14 == 2 || op % 14 == 4) {
      for (int i = 0, n = 1 + a % 8; i < n; ++i) bytes += char(in.Next());
    }
    twin_.Both([&](rig::TwinSide& s) { Apply(s, op, a, b, bytes); });
    why = twin_.Differences();
    return why.empty();
  }

 private:
  void Apply(rig::TwinSide& s, uint8_t op, uint8_t a, uint8_t b, const std::string& bytes) {
    pc::Machine& m = *s.m;
    sends_left_ = kSendsPerStep;
    calls_left_ = kCallsPerStep;
    switch (op % 14) {
      case 0: s.Log('r', m.In(uint16_t(kBase + a % 8))); break;
      case 1: {
        uint8_t reg = a % 8;
        uint8_t v = b;
        // Loopback now and then, not every other write of MCR.
        if (reg == 4 && (v & 0x10) && (v & 0x20)) v = uint8_t(v & ~0x10);
        m.Out(uint16_t(kBase + reg), v);
        break;
      }
      case 2:
        // Kit A's polled send: MCR, MSR, LSR, THR with interrupts off.
        for (char c : bytes) {
          m.Out(kBase + 4, 0x0B);
          s.Log('m', m.In(kBase + 6));
          s.Log('l', m.In(kBase + 5));
          m.cpu().Cli();
          m.Out(kBase, uint8_t(c));
          m.cpu().Sti();
        }
        break;
      case 3: m.Out(kBase, a); break;
      case 4: s.line.Send(bytes); break;
      case 5: {
        pc::ModemSignals sig;
        sig.dcd = a & 1;
        sig.cts = !(a & 2);
        sig.dsr = !(a & 4);
        sig.ri = a & 8;
        s.line.SetSignals(sig);
        break;
      }
      case 6: {
        constexpr size_t kRooms[] = {0, 1, 2, 5, 70, rig::LendingLine::kUnlimited};
        s.line.SetRoom(kRooms[a % 6]);
        break;
      }
      case 7: m.Sleep(int64_t(a % 64) * 50); break;
      case 8:
        if (a & 1) {
          m.cpu().Cli();
        } else {
          m.cpu().Sti();
        }
        break;
      case 9: Pic(s, a); break;
      case 10: mode_.bits = a; break;
      case 11:
        for (int i = 0; i < a; ++i) m.InterruptPoint();
        break;
      case 12: m.WaitEvent(s.clock.NowUs() + int64_t(a) * 20); break;
      default:
        s.line.SetPromise(a % 12);
        s.line.SetReceiveChunk(1 + b % 20);
        break;
    }
  }

  void Pic(rig::TwinSide& s, uint8_t a) {
    pc::Machine& m = *s.m;
    switch (a % 6) {
      case 0: m.Out(0x21, uint8_t(m.In(0x21) & ~0x10)); break;
      case 1: m.Out(0x21, uint8_t(m.In(0x21) | 0x10)); break;
      case 2: m.Out(0x20, 0x20); break;
      case 3: m.Out(0x20, 0x64); break;
      case 4:
        m.Out(0x20, 0x0B);
        s.Log('s', m.In(0x20));
        m.Out(0x20, 0x0A);
        break;
      default: s.Log('q', m.In(0x20)); break;
    }
  }

  void Handle(rig::TwinSide& s) {
    pc::Machine& m = *s.m;
    s.Log('I', mode_.bits);
    if (--calls_left_ < 0) {
      // A storm (the transmitter-empty re-armed at every end): everything off.
      m.Out(kBase + 1, 0);
      m.Out(0x20, 0x20);
      return;
    }
    if (mode_.Enables()) m.cpu().Sti();
    for (int round = 0; round < 4; ++round) {
      const uint8_t iir = m.In(kBase + 2);
      s.Log('i', iir);
      if (iir & 1) break;
      switch ((iir >> 1) & 7) {
        case 0: s.Log('m', m.In(kBase + 6)); break;
        case 1:
          if (mode_.SendsMore() && sends_left_ > 0) {
            --sends_left_;
            m.Out(kBase, uint8_t('a' + round));
          } else if (mode_.StopsThre()) {
            m.Out(kBase + 1, uint8_t(m.In(kBase + 1) & ~0x02));
          }
          break;
        case 2:
        case 6:
          for (int i = 0; i < 16; ++i) {
            s.Log('d', m.In(kBase));
            const uint8_t lsr = m.In(kBase + 5);
            s.Log('l', lsr);
            if (!(lsr & 1)) break;
          }
          break;
        default: s.Log('l', m.In(kBase + 5)); break;
      }
    }
    if (!mode_.NoEoi()) m.Out(0x20, 0x20);
    if (mode_.Rearms()) {
      const uint8_t ier = m.In(kBase + 1);
      m.Out(kBase + 1, 0);
      m.Out(kBase + 1, ier);
    }
  }

  rig::Twin& twin_;
  HandlerMode mode_;
  // A handler that sends at every transmitter-empty on a line that takes
  // everything would never let the step end: it sends this many a step.
  static constexpr int kSendsPerStep = 8;
  int sends_left_ = 0;
  // Nor would a handler that re-arms a transmitter-empty it never serves.
  static constexpr int kCallsPerStep = 24;
  int calls_left_ = 0;
};

// Runs the steps `data` gives on twins of `setup` until the input ends or
// the sides differ; empty when they never did, else the step and both states.
inline std::string Run(const rig::TwinSetup& setup, const uint8_t* data, size_t size) {
  rig::Twin twin(setup);
  Driver driver(twin);
  Bytes in(data, size);
  std::string why = twin.Differences();
  if (!why.empty()) return "at the start\n" + why;
  for (int step = 0; !in.Done(); ++step) {
    if (!driver.Step(in, why)) return "after step " + std::to_string(step) + "\n" + why;
  }
  return {};
}

}  // namespace traffic
