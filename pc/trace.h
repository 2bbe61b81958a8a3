// A trace of what the program does at the hardware: every port read and
// write on the I/O bus and every IRQ the PIC raises, acknowledges or ends.
// Off unless a sink is set; then each event is one virtual call.
#pragma once
#include <cstdint>
#include <string>

namespace pc {

struct TraceEvent {
  enum class Kind : uint8_t {
    kIn,        // port read: port, value
    kOut,       // port write: port, value
    kIrqRaise,  // a device's line rose and set the request: irq
    kIrqAck,    // the CPU (or a poll) took the request into service: irq
    kIrqEoi,    // an end of interrupt cleared it from service: irq
  };
  Kind kind;
  uint16_t port = 0;
  uint8_t value = 0;
  uint8_t irq = 0;
};

class TraceSink {
 public:
  virtual ~TraceSink() = default;
  virtual void Trace(const TraceEvent& event) = 0;
};

// The event in words: "out 03F8 41", "in 03FD 60", "irq 4 raise".
std::string TraceText(const TraceEvent& event);

}  // namespace pc
