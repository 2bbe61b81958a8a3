// The port module: the operation table filled with not-open operations, the
// 36 slots, PS/2 detection, error reporting and the exit step.
#include <type_traits>

#include "kit_b/serial/serial.h"
#include "pc/bios.h"
#include "pc/machine.h"

namespace kit_b {

namespace {

// The not-open form of an operation: PortError 8905, result 0/false, the
// arguments left alone.
template <typename Fn>
struct NotOpen;
template <typename R, typename... A>
struct NotOpen<R (*)(Serial&, A...)> {
  static R Op(Serial& s, A...) {
    s.PortError = kPortNotOpen;
    if constexpr (!std::is_void_v<R>) return R{};
  }
};
template <typename Fn>
void FillNotOpen(Fn& entry) {
  entry = &NotOpen<Fn>::Op;
}

}  // namespace

std::string_view ParityName(uint8_t parity) {
  static constexpr std::string_view kNames[] = {"None", "Odd", "Even", "Mark", "Space"};
  return parity < 5 ? kNames[parity] : std::string_view();
}

std::string_view UartTypeName(uint8_t type) {
  static constexpr std::string_view kNames[] = {"No UART", "8250B", "8250A/16450", "16550", "16550A"};
  return type < 5 ? kNames[type] : std::string_view();
}

void NoErrorProc(uint32_t, uint16_t) {}
bool NoAbort(PortRec&) { return false; }

Serial::Serial(pc::Machine& m) : m_(m) {}

Serial::~Serial() {
  // A program that never ran its exit chain (its machine stops without a
  // normal end) must still not leave a vector pointing at these handlers.
  ExitStep();
  if (self_) *self_ = nullptr;
}

void Serial::PortModuleInit() {
  FillNotOpen(ops.PortOpenConfigured);
  FillNotOpen(ops.PortOpen);
  FillNotOpen(ops.PortClose);
  FillNotOpen(ops.PortSetLine);
  FillNotOpen(ops.PortGetLine);
  FillNotOpen(ops.PortSetModemControl);
  FillNotOpen(ops.PortGetModemControl);
  FillNotOpen(ops.PortGetChar);
  FillNotOpen(ops.PortPeekChar);
  FillNotOpen(ops.PortPutChar);
  FillNotOpen(ops.PortStartTransmit);
  FillNotOpen(ops.PortCharReady);
  FillNotOpen(ops.PortTransmitReady);
  FillNotOpen(ops.PortSendBreak);
  FillNotOpen(ops.PortActivate);
  FillNotOpen(ops.PortDeactivate);
  FillNotOpen(ops.PortSaveUart);
  FillNotOpen(ops.PortRestoreUart);
  ops.PortReportError = &kit_b::PortReportError;  // it has no not-open form
  FillNotOpen(ops.PortLineStatus);
  FillNotOpen(ops.PortModemStatus);
  FillNotOpen(ops.PortSetHwFlow);
  FillNotOpen(ops.PortHwFlowState);
  FillNotOpen(ops.PortSetSwFlow);
  FillNotOpen(ops.PortSwFlowState);
  FillNotOpen(ops.PortSetFlowChars);
  FillNotOpen(ops.PortBufferStatus);
  FillNotOpen(ops.PortFlush);
  FillNotOpen(ops.PortSetConfig);
  PortSlots.fill(nullptr);
  if (!self_) {
    self_ = std::make_shared<Serial*>(this);
    m_.runner().AddExitProc([self = self_] {
      if (*self) (*self)->ExitStep();
    });
  }
}

// Closes every occupied slot. Ports that share an interrupt vector each
// saved the handler they found, so they are closed latest open first: the
// vector then ends where it was before the first of them.
void Serial::ExitStep() {
  for (;;) {
    PortHandle latest = nullptr;
    for (int slot = 1; slot <= kSlotCount; ++slot) {
      PortHandle h = PortSlots[size_t(slot)];
      if (h && (!latest || h->OpenOrder > latest->OpenOrder)) latest = h;
    }
    if (!latest) return;
    uint8_t slot = latest->Slot;
    if (latest->CloseProc) latest->CloseProc(*this, latest);
    PortSlots[slot] = nullptr;
  }
}

void Serial::SupportInit() { ticks_ready_ = true; }

uint32_t Serial::Ticks() { return ticks_ready_ ? m_.bios().Ticks() : 0; }

bool IsPs2Machine(Serial& s) {
  pc::Machine& m = s.machine();
  if (m.mem().Read8(pc::kModelByte) > 0xFC) return false;
  pc::Regs r;
  r.set_ah(0xC0);
  r.es = 0;
  r.bx = 0;
  m.Intr(0x15, r);
  if (r.cf() || (r.es == 0 && r.bx == 0)) return false;
  uint32_t table = pc::Linear(r.es, r.bx);
  uint8_t model = m.mem().Read8(table + 2);
  uint8_t submodel = m.mem().Read8(table + 3);
  if (submodel & 0x80) return false;
  return model < 0xFC || (model == 0xFC && submodel > 3);
}

void PortReportError(Serial& s, PortHandle h, uint16_t number) {
  s.PortError = number;
  if (!h) return;
  if (h->ErrorProc && h->ErrorProc != NoErrorProc) h->ErrorProc(h->ErrorData, number);
  if (h->PlainErrors) s.PortError = uint16_t(s.PortError % kReported);
}

}  // namespace kit_b
