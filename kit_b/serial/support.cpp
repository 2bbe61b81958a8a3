// The support module: tick timers, waiting for the output to drain, DTR and
// RTS one at a time, the carrier, output space and option bits.
#include "kit_b/serial/serial.h"
#include "pc/machine.h"

namespace kit_b {

void TimerStart(Serial& s, PortTimer& timer, uint32_t ticks) {
  if (ticks > kTicksPerDay) ticks = kTicksPerDay;
  timer.Start = s.Ticks();
  timer.End = timer.Start + ticks;
}

bool TimerExpired(Serial& s, const PortTimer& timer) {
  uint32_t now = s.Ticks();
  // The count restarted at midnight: now lies a day further on.
  if (now < timer.Start) return now + kTicksPerDay > timer.End;
  return now > timer.End;
}

bool PortTimedOut(Serial& s, PortHandle h, const PortTimer& timer) {
  if (TimerExpired(s, timer)) {
    s.PortError = kPortTimeout;
    return true;
  }
  if (h && h->AbortFunc && h->AbortFunc(*h)) {
    s.PortError = kPortAborted;
    return true;
  }
  return false;
}

void PortWaitDrained(Serial& s, PortHandle h, uint32_t ticks) {
  s.PortError = kPortOk;
  if (!h) {
    s.PortError = kPortNotOpen;
    return;
  }
  PortTimer timer;
  TimerStart(s, timer, ticks);
  pc::Machine& m = s.machine();
  while (s.PortError == kPortOk && h->OutCount > 0 && !PortTimedOut(s, h, timer)) {
    // The handler sends; this loop only lets interrupts in and, when nothing
    // moves, the machine wait for the line.
    m.InterruptPoint();
    m.idle().Hint();
  }
  uint16_t error = uint16_t(s.PortError % kReported);
  if (error == kPortTimeout || error == kPortAborted) PortReportError(s, h, uint16_t(error + kReported));
}

uint16_t PortOutFree(Serial& s, PortHandle h) {
  // The driver's own operation, asked at every byte sent: its answer directly.
  if (h && s.ops.PortBufferStatus == &PortBufferStatus) return uint16_t(h->OutSize - h->OutCount);
  uint16_t in_free = 0, out_free = 0, in_count = 0, out_count = 0;
  s.ops.PortBufferStatus(s, h, in_free, out_free, in_count, out_count);
  return out_free;
}

void PortSetDtr(Serial& s, PortHandle h, bool on) {
  if (!h) {
    s.PortError = kPortNotOpen;
    return;
  }
  s.ops.PortSetModemControl(s, h, on, h->McrShadow & 0x02);
}

void PortSetRts(Serial& s, PortHandle h, bool on) {
  if (!h) {
    s.PortError = kPortNotOpen;
    return;
  }
  s.ops.PortSetModemControl(s, h, h->McrShadow & 0x01, on);
}

uint8_t PortModemStatusClear(Serial& s, PortHandle h, uint8_t keep_mask) {
  if (!h) {
    s.PortError = kPortNotOpen;
    return 0;
  }
  pc::Cpu& cpu = s.machine().cpu();
  bool enabled = cpu.InterruptsEnabled();
  cpu.Cli();
  uint8_t status = h->ModemStatus;
  h->ModemStatus &= keep_mask;
  cpu.RestoreInterrupts(enabled);
  return status;
}

bool PortCarrier(Serial& s, PortHandle h) { return PortModemStatusClear(s, h, 0xFF) & 0x80; }

void PortClearOptions(Serial& s, PortHandle h, uint16_t mask) {
  if (!h) {
    s.PortError = kPortNotOpen;
    return;
  }
  h->Options &= uint16_t(~(mask & ~ProtectedOptions));
}

}  // namespace kit_b
