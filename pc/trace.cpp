/*
 * Turns one trace event into a short line of text, with ports and values in fixed-width hex and
 * IRQ numbers in decimal.
 */
#include "pc/trace.h"

#include <cstdio>

namespace pc {

std::string TraceText(const TraceEvent& e) {
  // The longest text, "irq 255 raise", takes 14 bytes with its terminator.
  char buf[32];
  switch (e.kind) {
    case TraceEvent::Kind::kIn:
      std::snprintf(buf, sizeof buf, "in  %04X %02X", unsigned(e.port), unsigned(e.value));
      break;
    case TraceEvent::Kind::kOut:
      std::snprintf(buf, sizeof buf, "out %04X %02X", unsigned(e.port), unsigned(e.value));
      break;
    case TraceEvent::Kind::kIrqRaise: std::snprintf(buf, sizeof buf, "irq %u raise", unsigned(e.irq)); break;
    case TraceEvent::Kind::kIrqAck: std::snprintf(buf, sizeof buf, "irq %u ack", unsigned(e.irq)); break;
    case TraceEvent::Kind::kIrqEoi: std::snprintf(buf, sizeof buf, "irq %u eoi", unsigned(e.irq)); break;
  }
  return buf;
}

}  // namespace pc
