// The UART driver: the real port operations, the port record, the four
// interrupt entries and their common handler, buffering and flow control.
#include <algorithm>
#include <new>

#include "kit_b/serial/serial.h"
#include "pc/machine.h"
#include "pc/pic_regs.h"
#include "pc/ports.h"
#include "pc/uart_regs.h"

namespace kit_b {

namespace {

// The 8250's registers and bits, the 8259 pair's ports.
using namespace pc::uart;
using pc::pic::kMasterCommand, pc::pic::kMasterData, pc::pic::kNonSpecificEoi, pc::pic::kSlaveCommand,
    pc::pic::kSlaveData;

// The transmit cause is left out so that an idle transmitter raises no interrupt. Transmit writes
// kIerAll when a byte goes out, and the handler returns to this mask when nothing more can be
// sent.
constexpr uint8_t kIerNoTransmit = kIerRxData | kIerLineStatus | kIerModem;
constexpr uint8_t kIerAll = kIerNoTransmit | kIerThre;
// The line errors the driver counts (a break is not one of them).
constexpr uint8_t kLsrErrorBits = kLsrOverrun | kLsrParity | kLsrFraming;
// These change bits are carried over when the handler takes a new modem status, because reading
// the register clears them in the chip. PortModemStatusClear drops them from the stored copy
// later, as its mask says.
constexpr uint8_t kMsrKeptDeltas = kMsrDcts | kMsrDdsr | kMsrDdcd;
constexpr uint8_t kScratchTest = 0xF0;
constexpr uint8_t kFcrFifo14 = 0xC1, kFcrFifo8 = 0x81, kFcrFifo4 = 0x41, kFcrFifoOn = 0x01, kFcrFifoOff = 0x00;
// The slave controller reaches the CPU through this master line, so an IRQ of 8 or more needs it
// unmasked as well as its own bit.
constexpr uint8_t kCascadeBit = 1 << pc::pic::kCascadeIrq;
constexpr uint32_t kMinBaud = 110;
// The bound on the polls in PortGetLine, so a transmitter that does not empty cannot hang the
// program there.
constexpr int kLineReadLimit = 30000;

// Indexed by parity code and already shifted to bits 3-5 of the line control register. Shifted
// back by 3 the entries give 0, 1, 3, 5 and 7, the cases PortGetLine decodes, so both places must
// change together.
constexpr uint8_t kParityBits[5] = {0x00, 0x08, 0x18, 0x28, 0x38};

// The PS/2 and the standard sets for COM3 and COM4.
constexpr uint16_t kPs2Base[2] = {0x3220, 0x3228}, kStdBase[2] = {0x3E8, 0x2E8};
constexpr uint8_t kPs2Irq[2] = {3, 3}, kStdIrq[2] = {4, 3};
constexpr uint8_t kPs2Vector[2] = {0x0B, 0x0B}, kStdVector[2] = {0x0C, 0x0B};

// The machine's port path inline at each access: its answers are a few
// loads and stores, and a call per access would cost more than they do.
[[gnu::always_inline]] inline uint8_t In(Serial& s, uint16_t port) { return s.machine().In(port); }
[[gnu::always_inline]] inline void Out(Serial& s, uint16_t port, uint8_t v) { s.machine().Out(port, v); }

// Interrupts off for a multi-step change; the flag is restored on leaving.
class NoInterrupts {
 public:
  // Remembers whether interrupts were on before turning them off, so scopes may nest: an inner one
  // finds them off and leaves them off, and the outermost restores the caller's state.
  explicit NoInterrupts(Serial& s) : cpu_(s.machine().cpu()), was_(cpu_.InterruptsEnabled()) { cpu_.Cli(); }
  ~NoInterrupts() { cpu_.RestoreInterrupts(was_); }
  NoInterrupts(const NoInterrupts&) = delete;
  NoInterrupts& operator=(const NoInterrupts&) = delete;

 private:
  pc::Cpu& cpu_;
  bool was_;
};

// Rounds up to a multiple of 8 with a minimum of 8: 13 gives 20 & ~7 = 16, 16 stays 16, and 0
// gives 8.
size_t RoundedBlock(size_t bytes) { return std::max<size_t>((bytes + 7) & ~size_t(7), 8); }

// A heap block, or null when none that large is free (the layer reports
// out of memory instead of stopping the program).
uint8_t* TryGetMem(Serial& s, size_t bytes) {
  pc::Heap& heap = s.machine().runner().heap();
  // Compares the rounded size with the largest free block before asking, since a total of free
  // bytes spread over smaller blocks would not satisfy the request.
  if (heap.MaxAvail() < RoundedBlock(bytes)) return nullptr;
  return heap.GetMem(bytes);
}

void FreeMem(Serial& s, uint8_t* block, size_t bytes) { s.machine().runner().heap().FreeMem(block, bytes); }

// Gives back the buffers and the record of `h`, and its slot and interrupt
// entry where it holds them.
void FreePort(Serial& s, PortHandle& h) {
  PortRec* p = h;
  // The sizes passed here must be those used for the allocation, so InSize and OutSize may not
  // change while the port is open.
  FreeMem(s, p->InBuf, p->InSize);
  FreeMem(s, p->OutBuf, p->OutSize);
  if (p->SpareAllocated) FreeMem(s, p->SpareBuf, p->InSize);
  // Entries and slots are numbered from 1, so 0 means the port holds none, as when an open fails
  // before they are claimed.
  if (p->IsrEntry) s.IsrInUse[p->IsrEntry] = 0;
  if (p->Slot && s.PortSlots[p->Slot] == p) s.PortSlots[p->Slot] = nullptr;
  // The record was built with placement new in a heap block, so its destructor is run by hand
  // before the block goes back.
  p->~PortRec();
  FreeMem(s, reinterpret_cast<uint8_t*>(p), sizeof(PortRec));
  h = nullptr;
}

// The reads matter for their side effects, not their values: each acknowledges one kind of
// interrupt cause, namely line errors, modem changes, a waiting byte and transmitter empty.
void ClearPending(Serial& s, uint16_t base) {
  In(s, base + kLsr);
  In(s, base + kMsr);
  In(s, base + kRbr);
  In(s, base + kIir);
}

// Steps a ring pointer; `end` is one past the last byte, so reaching it wraps to `start` and the
// pointer stays valid for the next access.
void Advance(uint8_t*& at, uint8_t* start, uint8_t* end) {
  if (++at == end) at = start;
}

// Writes a byte as soon as THR is free. Inline, as Transmit is: they are
// the path of every byte sent.
[[gnu::always_inline]] inline void SendNow(Serial& s, PortRec& p, uint8_t c) {
  // With transmit interrupts on, the interrupt for this byte will set TxEmpty again. With them off
  // none would come, so the flag stays 1; clearing it would stall later sends.
  if (p.TxActive) p.TxEmpty = 0;
  while (!(In(s, p.BaseAddr + kLsr) & kLsrThre)) {
  }
  Out(s, p.BaseAddr + kThr, c);
}

// Sends one byte of the output ring unless flow control holds it.
[[gnu::always_inline]] inline void Transmit(Serial& s, PortRec& p) {
  if (p.OutCount == 0) return;
  // The XOR leaves a 1 wherever a modem line differs from its required level, and the mask keeps
  // the watched lines. With HwMask and HwRequired both 0x10, a status of 0x00 blocks and 0x10 lets
  // the byte go.
  if (((p.ModemStatus ^ p.HwRequired) & p.HwMask) != 0) {
    p.TxBlocked = 1;
    return;
  }
  if (p.SwFlowOpts & 0x02) {
    // Marked as held by software flow control before the test, so the early return leaves the
    // reason in place. A completed send below sets it back to 0.
    p.TxBlocked = 2;
    if (p.RemoteXoff) return;
  }
  Out(s, p.BaseAddr + kIer, kIerAll);
  // Must be set before SendNow, which clears TxEmpty when TxActive is set; that keeps other
  // callers from starting a second byte while this one is in flight.
  p.TxActive = 1;
  SendNow(s, p, *p.OutTail);
  p.TxBlocked = 0;
  --p.OutCount;
  Advance(p.OutTail, p.OutBuf, p.OutEnd);
}

// Sends the next byte when the transmitter is free. A byte still in THR
// brings its own transmitter-empty interrupt, which goes on from there; the
// handler never waits on a line that is not taking output.
void Restart(Serial& s, PortRec& p) {
  if (p.OutCount > 0 && p.TxEmpty) Transmit(s, p);
}

// Takes received bytes into the input ring: one, or in FIFO mode all the
// FIFO holds.
void Receive(Serial& s, PortRec& p, uint8_t iir) {
  // One received byte per pass. Flow characters are acted on and not stored; data goes into the
  // ring after the high marks are tested, so the remote is asked to stop while there may still be
  // room.
  for (;;) {
    uint8_t c = In(s, p.BaseAddr + kRbr);
    bool flow_char = false;
    if (p.SwFlowOpts & 0x02) {
      if (c == p.XoffChar) {
        p.RemoteXoff = 1;
        flow_char = true;
      } else if (c == p.XonChar) {
        p.RemoteXoff = 0;
        // Output held by the XOFF has no transmitter interrupt to revive it, so the XON itself has
        // to start the next byte.
        Restart(s, p);
        flow_char = true;
      }
    }
    if (!flow_char) {
      // The count is tested before the byte is stored: with SwHigh at 80, the byte that arrives
      // when 80 are already held sends the XOFF. XoffSent keeps later bytes from sending it again.
      if ((p.SwFlowOpts & 0x01) && p.InCount >= p.SwHigh && !p.XoffSent) {
        p.XoffSent = 1;
        SendNow(s, p, p.XoffChar);
      }
      if (p.HwLines != 0 && p.InCount >= p.HwHigh && !p.HwDropped) {
        // Toggles the controlled lines instead of clearing them, so either polarity works.
        // HwDropped allows one toggle until PortGetChar or PortFlush turns the lines back; a
        // second would undo the first.
        p.McrShadow ^= p.HwLines;
        p.HwDropped = 1;
        Out(s, p.BaseAddr + kMcr, p.McrShadow);
      }
      if (p.InCount < p.InSize) {
        *p.InHead = c;
        ++p.InCount;
        Advance(p.InHead, p.InBuf, p.InEnd);
      } else {
        // Held at its top, so a long flood cannot count the loss back to 0.
        if (p.Overflows < 0xFFFF) ++p.Overflows;
        return;  // the handler's IIR loop comes back for the rest
      }
    }
    // Both FIFO bits of the interrupt identification must be set to go on draining. Otherwise the
    // chip holds one byte, and another read could return stale data.
    if ((iir & kIirFifoOn) != kIirFifoOn) return;
    uint8_t lsr = In(s, p.BaseAddr + kLsr);
    // ORed in because reading the register clears its error bits in the chip; the copy keeps them
    // until PortGetChar reports them.
    p.LineStatus |= lsr;
    if (!(lsr & kLsrDataReady)) return;
  }
}

// The common interrupt handler: every pending cause, then the end of
// interrupt.
void HandleInterrupt(Serial& s, PortRec& p) {
  uint16_t base = p.BaseAddr;
  uint8_t iir = In(s, base + kIir);
  // Loops until the chip reports no pending cause, since one interrupt may stand for several. The
  // cause number is in bits 1-2: an IIR of 0x04 gives 2, received data, and 0x0C, the FIFO
  // timeout, gives 2 as well.
  while (!(iir & kIirNone)) {
    switch ((iir >> 1) & 0x03) {
      case 0:  // modem status
        p.ModemStatus = uint8_t(In(s, base + kMsr) | (p.ModemStatus & kMsrKeptDeltas));
        // A change on the watched lines may have lifted a hardware hold, and held output has no
        // transmitter interrupt of its own to go on from.
        Restart(s, p);
        break;
      case 1:  // transmitter empty
        p.TxEmpty = 1;
        p.LineStatus |= In(s, base + kLsr);
        // A send still marked as blocked is not retried here. Transmit interrupts go off and
        // TxEmpty stays 1, which lets Restart or PortStartTransmit pick up later.
        if (p.OutCount > 0 && p.TxBlocked == 0) {
          Transmit(s, p);
        } else {
          Out(s, base + kIer, kIerNoTransmit);
          p.TxActive = 0;
        }
        break;
      case 2:  // received data (or the FIFO's character timeout)
        Receive(s, p, iir);
        break;
      default:  // line status
        p.LineStatus |= In(s, base + kLsr);
        break;
    }
    iir = In(s, base + kIir);
  }
  // An IRQ from the slave passed through both controllers, so both need an end of interrupt;
  // without the slave's, its further interrupts of that level would stay held.
  if (p.Options & IrqOnSlave) Out(s, kSlaveCommand, kNonSpecificEoi);
  Out(s, kMasterCommand, kNonSpecificEoi);
  if (!p.Is8250B) {
    // A fresh edge for anything still pending.
    uint8_t ier = In(s, base + kIer);
    // The controller reacts to a rising edge. Turning all causes off drops the request line, and
    // restoring them raises it again if something arrived after the last IIR read.
    Out(s, base + kIer, 0);
    Out(s, base + kIer, ier);
  }
}

// Finds the controller's mask register and the bit for this IRQ. IRQ 4 gives the master and 0x10;
// IRQ 10 gives the slave and 1 << 2 = 0x04.
void IrqMask(PortRec& p, uint16_t& mask_port, uint8_t& bit) {
  if (p.Irq < 8) {
    mask_port = kMasterData;
    bit = uint8_t(1u << p.Irq);
  } else {
    mask_port = kSlaveData;
    bit = uint8_t(1u << (p.Irq - 8));
  }
}

// Points COM3/COM4 at the PS/2 or the standard set as Ps2Mode says.
void ChooseCom34(Serial& s, uint8_t index) {
  bool ps2;
  switch (s.Ps2Mode) {
    case 0: ps2 = true; break;
    case 1: ps2 = false; break;
    case 2: ps2 = IsPs2Machine(s); break;
    default: return;
  }
  // The two-entry tables begin at COM3, so the index must be 2 or 3; PortOpen checks that before
  // calling. A Ps2Mode outside 0 to 2 has already returned and keeps whatever PortSetConfig
  // stored.
  int k = index - 2;
  s.ComBase[index] = ps2 ? kPs2Base[k] : kStdBase[k];
  s.ComIrq[index] = ps2 ? kPs2Irq[k] : kStdIrq[k];
  s.ComVector[index] = ps2 ? kPs2Vector[k] : kStdVector[k];
}

// Guards the arithmetic in PortSetLine: parity indexes kParityBits, and data_bits - 5 must fit in
// two bits.
bool ValidFormat(uint8_t parity, uint8_t data_bits, uint8_t stop_bits) {
  return parity <= kParitySpace && data_bits >= 5 && data_bits <= 8 && (stop_bits == 1 || stop_bits == 2);
}

}  // namespace

// Fills the operation table the rest of the layer calls through, marks the interrupt entries free
// and builds one closure for each. The closures hold `this`, so the Serial object must stay at its
// address while a vector points at an entry.
void Serial::UartDriverInit() {
  ops.PortOpenConfigured = &kit_b::PortOpenConfigured;
  ops.PortOpen = &kit_b::PortOpen;
  ops.PortClose = &kit_b::PortClose;
  ops.PortSetLine = &kit_b::PortSetLine;
  ops.PortGetLine = &kit_b::PortGetLine;
  ops.PortSetModemControl = &kit_b::PortSetModemControl;
  ops.PortGetModemControl = &kit_b::PortGetModemControl;
  ops.PortGetChar = &kit_b::PortGetChar;
  ops.PortPeekChar = &kit_b::PortPeekChar;
  ops.PortPutChar = &kit_b::PortPutChar;
  ops.PortStartTransmit = &kit_b::PortStartTransmit;
  ops.PortCharReady = &kit_b::PortCharReady;
  ops.PortTransmitReady = &kit_b::PortTransmitReady;
  ops.PortSendBreak = &kit_b::PortSendBreak;
  ops.PortActivate = &kit_b::PortActivate;
  ops.PortDeactivate = &kit_b::PortDeactivate;
  ops.PortSaveUart = &kit_b::PortSaveUart;
  ops.PortRestoreUart = &kit_b::PortRestoreUart;
  ops.PortReportError = &kit_b::PortReportError;
  ops.PortLineStatus = &kit_b::PortLineStatus;
  ops.PortModemStatus = &kit_b::PortModemStatus;
  ops.PortSetHwFlow = &kit_b::PortSetHwFlow;
  ops.PortHwFlowState = &kit_b::PortHwFlowState;
  ops.PortSetSwFlow = &kit_b::PortSetSwFlow;
  ops.PortSwFlowState = &kit_b::PortSwFlowState;
  ops.PortSetFlowChars = &kit_b::PortSetFlowChars;
  ops.PortBufferStatus = &kit_b::PortBufferStatus;
  ops.PortFlush = &kit_b::PortFlush;
  ops.PortSetConfig = &kit_b::PortSetConfig;
  for (int j = 1; j <= kIsrCount; ++j) {
    IsrInUse[size_t(j)] = 0;
    // Entry j serves the port in slot j.
    IsrEntries[size_t(j)] = pc::MakeVector([this, j](pc::Regs&) {
      if (PortHandle h = PortSlots[size_t(j)]) {
        HandleInterrupt(*this, *h);
      } else {
        // A vector left at an entry whose port is gone (ports sharing one
        // vector closed out of order): end the interrupt so the controller
        // is not held.
        m_.Out(kMasterCommand, kNonSpecificEoi);
      }
    });
  }
  // The driver's own exit step only passes control on, so none is chained.
}

// --- probes ---

bool UartPresent(Serial& s, uint16_t base) {
  uint8_t ier = In(s, base + kIer), iir = In(s, base + kIir), mcr = In(s, base + kMcr);
  // Tests bits a UART holds at zero: the upper four of IER, bits 4-5 of IIR and the upper three of
  // MCR. An empty port that reads 0xFF fails at the first test.
  return ier <= 15 && (iir & 0x30) == 0 && mcr < 32;
}

// Checks that the interrupt enable register really takes a write, then puts the old value back, so
// a present UART keeps its setting.
bool UartIerTest(Serial& s, uint16_t base) {
  uint8_t ier = In(s, base + kIer);
  Out(s, base + kIer, 0);
  uint8_t back = In(s, base + kIer);
  Out(s, base + kIer, ier);
  return back == 0;
}

uint8_t UartType(Serial& s, uint16_t base, bool test_presence) {
  if (test_presence && !(UartPresent(s, base) && UartIerTest(s, base))) return kNoUart;
  uint8_t scr = In(s, base + kScr);
  Out(s, base + kScr, kScratchTest);
  // The 8250B has no scratch register, so the pattern does not come back. The FIFO probe below is
  // then skipped.
  if (In(s, base + kScr) != kScratchTest) return kUart8250B;
  Out(s, base + kScr, scr);
  uint8_t before = In(s, base + kIir);
  Out(s, base + kFcr, kFcrFifo14);
  uint8_t after = In(s, base + kIir);
  // The probe switched the FIFO on. It is switched off again if it was off before, so that finding
  // the type does not change how the port receives.
  if ((before & kIirFifoOn) != kIirFifoOn) {
    Out(s, base + kFcr, kFcrFifoOn);
    Out(s, base + kFcr, kFcrFifoOff);
  }
  // The top two IIR bits show how the chip answered the FIFO request: 0xC1 >> 6 is 3, a 16550A,
  // and 0x81 >> 6 is 2, a 16550.
  switch (after >> 6) {
    case 3: return kUart16550A;
    case 2: return kUart16550;
    default:
      // 01 names no type; without a working FIFO it is driven as a 16450.
      return kUart16450;
  }
}

void UartSetFifo(Serial& s, uint16_t base, bool enable, uint8_t level) {
  Out(s, base + kFcr, kFcrFifoOn);
  uint8_t fcr = kFcrFifoOff;
  // Rounds the level down to a trigger the chip offers: 14 or more gives 14, 8 to 13 give 8, 4 to
  // 7 give 4, and less interrupts at the first byte.
  if (enable) fcr = level > 13 ? kFcrFifo14 : level >= 8 ? kFcrFifo8 : level >= 4 ? kFcrFifo4 : kFcrFifoOn;
  Out(s, base + kFcr, fcr);
}

// --- open and close ---

void PortOpen(Serial& s, PortHandle& h, uint8_t index, uint16_t in_size, uint16_t out_size) {
  s.PortError = kPortOk;
  h = nullptr;
  if (in_size < kMinBufferSize || in_size > kMaxBufferSize || out_size < kMinBufferSize || out_size > kMaxBufferSize) {
    s.PortError = kPortBadSize;
    return;
  }
  if (index >= kComCount) {
    s.PortError = kPortBadArgument;
    return;
  }
  uint8_t* raw = TryGetMem(s, sizeof(PortRec));
  if (!raw) {
    s.PortError = kPortNoMemory;
    return;
  }
  PortRec* p = new (raw) PortRec;
  h = p;
  p->InSize = in_size;
  p->OutSize = out_size;
  p->InBuf = TryGetMem(s, in_size);
  // The second buffer is tried only if the first succeeded, so the one test of OutBuf below covers
  // both.
  p->OutBuf = p->InBuf ? TryGetMem(s, out_size) : nullptr;
  if (!p->OutBuf) {
    s.PortError = kPortNoMemory;
    FreePort(s, h);
    return;
  }
  if (index == 2 || index == 3) ChooseCom34(s, index);
  // An IRQ the PICs do not have, or a vector of none: nothing is touched.
  if (s.ComIrq[index] > 15 || s.ComVector[index] == 0) {
    s.PortError = kPortBadArgument;
    FreePort(s, h);
    return;
  }
  p->BaseAddr = s.ComBase[index];
  p->Vector = s.ComVector[index];
  p->ComIndex = index;
  if (!UartPresent(s, p->BaseAddr) || !UartIerTest(s, p->BaseAddr)) {
    s.PortError = kPortNoUart;
    FreePort(s, h);
    return;
  }
  // Has to come before the line setup and PortActivate, as it records the registers and the vector
  // that PortClose puts back.
  PortSaveUart(s, p, p->SavedUart);
  // Slot and entry are claimed together here and given up together in FreePort, so the first free
  // of each carries the same number. Entry j depends on this, as it looks up its port in
  // PortSlots[j].
  int slot = 0, entry = 0;
  for (int i = 1; i <= kSlotCount && !slot; ++i)
    if (!s.PortSlots[size_t(i)]) slot = i;
  for (int j = 1; j <= kIsrCount && slot && !entry; ++j)
    if (!s.IsrInUse[size_t(j)]) entry = j;
  if (!slot || !entry) {
    s.PortError = kPortNoSlot;
    FreePort(s, h);
    return;
  }
  s.IsrInUse[size_t(entry)] = 1;
  s.PortSlots[size_t(slot)] = p;
  p->Slot = uint8_t(slot);
  p->IsrEntry = uint8_t(entry);
  p->OpenOrder = s.NextOpenOrder();

  p->InHead = p->InTail = p->InBuf;
  p->InEnd = p->InBuf + in_size;
  p->OutHead = p->OutTail = p->OutBuf;
  p->OutEnd = p->OutBuf + out_size;
  p->InCount = p->OutCount = p->Overflows = 0;
  p->SwFlowOpts = p->RemoteXoff = p->XoffSent = 0;
  p->HwLines = p->HwMask = p->HwDropped = p->TxBlocked = 0;
  p->XonChar = DefaultXon;
  p->XoffChar = DefaultXoff;
  p->Options = DefaultOptions;
  p->TxEmpty = 1;
  p->Buffered = 1;
  p->TxActive = 0;
  p->SpareBuf = nullptr;
  p->SpareAllocated = 0;
  p->CloseProc = &kit_b::PortClose;
  p->ErrorProc = NoErrorProc;
  p->ErrorData = 0;
  p->AbortFunc = NoAbort;
  p->PlainErrors = 0;

  p->Is8250B = UartType(s, p->BaseAddr, false) == kUart8250B;
  PortGetLine(s, p, p->Baud, p->Parity, p->DataBits, p->StopBits, true);
  p->LcrShadow = 0;
  bool dtr, rts;
  // Called for its side effect of loading McrShadow, which PortDeactivate writes back below; the
  // two results are not used.
  PortGetModemControl(s, p, dtr, rts);
  // PortDeactivate works out the controller mask from Irq, so it must be set first.
  p->Irq = s.ComIrq[index];
  PortDeactivate(s, p, false);
  PortActivate(s, p, true);
}

void PortOpenConfigured(Serial& s, PortHandle& h, uint8_t index, uint32_t baud, uint8_t parity, uint8_t data_bits,
                        uint8_t stop_bits, uint16_t in_size, uint16_t out_size, uint16_t options) {
  PortOpen(s, h, index, in_size, out_size);
  if (s.PortError != kPortOk) return;
  PortSetLine(s, h, baud, parity, data_bits, stop_bits);
  if (s.PortError != kPortOk) {
    // PortOpen has already installed the vector, so it must be put back before the record that its
    // entry serves is freed.
    PortDeactivate(s, h, true);
    FreePort(s, h);
    return;
  }
  // IrqOnSlave follows the IRQ in use and decides which controllers the handler acknowledges, so
  // the caller's value for it is dropped and the one set by PortActivate kept.
  h->Options = uint16_t((options & ~IrqOnSlave) | (h->Options & IrqOnSlave));
  bool raise = h->Options & RaiseLinesOnOpen;
  PortSetModemControl(s, h, raise, raise);
}

void PortClose(Serial& s, PortHandle& h) {
  if (!h) return;
  PortRec& p = *h;
  uint16_t base = p.BaseAddr;
  // Masks the IRQ and quiets the chip before the vector changes, so no interrupt of this port
  // arrives through a half-restored setup. The vector is put back in both branches below.
  PortDeactivate(s, h, false);
  if (p.Options & RestoreUartOnClose) {
    PortRestoreUart(s, h, p.SavedUart);
  } else {
    s.machine().cpu().SetVector(p.Vector, p.SavedUart.IntVector);
    // Leaves DTR and RTS as they were, so a modem can keep its call after the close, unless
    // DropLinesOnClose clears them next.
    Out(s, base + kMcr, uint8_t(p.McrShadow & ~kMcrOut2));
  }
  if (p.Options & DropLinesOnClose) Out(s, base + kMcr, 0);
  ClearPending(s, base);
  FreePort(s, h);
}

// --- line setup ---

void PortSetLine(Serial& s, PortHandle h, uint32_t baud, uint8_t parity, uint8_t data_bits, uint8_t stop_bits) {
  s.PortError = kPortOk;
  if (!h) {
    s.PortError = kPortNotOpen;
    return;
  }
  PortRec& p = *h;
  // A baud of 0 means keep the present rate. The lower limit also keeps the divisor within its 16
  // bits.
  if (baud != 0 && (baud < kMinBaud || baud > kClockBps)) {
    PortReportError(s, h, kPortBadBaud + kReported);
    return;
  }
  // A format the line control register cannot hold changes nothing.
  if (!ValidFormat(parity, data_bits, stop_bits)) {
    PortReportError(s, h, kPortBadArgument + kReported);
    return;
  }
  if (baud != 0) {
    NoInterrupts off(s);
    // If kClockBps is 115200, 9600 gives 12 and 110 gives 1047. Division truncates, so a rate that
    // does not divide evenly runs slightly fast, while Baud records the rate asked for.
    uint16_t divisor = uint16_t(kClockBps / baud);
    // With this bit set the data and interrupt enable addresses reach the divisor instead. The
    // handler must not run in between, or it would read and write the wrong registers.
    Out(s, p.BaseAddr + kLcr, kLcrDlab);
    Out(s, p.BaseAddr + kDll, uint8_t(divisor));
    Out(s, p.BaseAddr + kDlm, uint8_t(divisor >> 8));
    Out(s, p.BaseAddr + kLcr, p.LcrShadow);
    p.Baud = baud;
  }
  // Seven data bits, two stop bits and parity bits 0x18 give 0x18 | 0x02 | 0x04 = 0x1E.
  p.LcrShadow = uint8_t(kParityBits[parity] | (data_bits - 5) | (stop_bits == 2 ? 0x04 : 0x00));
  Out(s, p.BaseAddr + kLcr, p.LcrShadow);
  p.Parity = parity;
  p.DataBits = data_bits;
  p.StopBits = stop_bits;
  // After a rate change the status copies are taken afresh, and a byte received at the old speed
  // is thrown away with its pending cause.
  if (baud != 0) {
    p.LineStatus = In(s, p.BaseAddr + kLsr);
    p.ModemStatus = In(s, p.BaseAddr + kMsr);
    In(s, p.BaseAddr + kRbr);
    In(s, p.BaseAddr + kIir);
  }
}

void PortGetLine(Serial& s, PortHandle h, uint32_t& baud, uint8_t& parity, uint8_t& data_bits, uint8_t& stop_bits,
                 bool from_hardware) {
  if (!h) {
    s.PortError = kPortNotOpen;
    return;
  }
  PortRec& p = *h;
  if (from_hardware) {
    uint8_t lcr, dll, dlm;
    {
      NoInterrupts off(s);
      // Waits, up to the limit, for the last byte to leave the shift register before the line
      // control register is touched.
      for (int i = 0; i < kLineReadLimit && !(In(s, p.BaseAddr + kLsr) & kLsrTemt); ++i) {
      }
      lcr = In(s, p.BaseAddr + kLcr);
      Out(s, p.BaseAddr + kLcr, lcr | kLcrDlab);
      dll = In(s, p.BaseAddr + kDll);
      dlm = In(s, p.BaseAddr + kDlm);
      Out(s, p.BaseAddr + kLcr, lcr);
    }
    uint16_t divisor = uint16_t(dll | (dlm << 8));
    // A divisor of 0 would divide by zero, so it is reported as the top rate.
    p.Baud = divisor ? kClockBps / divisor : kClockBps;
    p.DataBits = uint8_t((lcr & 0x03) + 5);
    p.StopBits = lcr & 0x04 ? 2 : 1;
    switch ((lcr >> 3) & 0x07) {
      case 1: p.Parity = kParityOdd; break;
      case 3: p.Parity = kParityEven; break;
      case 5: p.Parity = kParityMark; break;
      case 7: p.Parity = kParitySpace; break;
      default: p.Parity = kParityNone; break;
    }
  }
  baud = p.Baud;
  parity = p.Parity;
  data_bits = p.DataBits;
  stop_bits = p.StopBits;
}

void PortSetModemControl(Serial& s, PortHandle h, bool dtr, bool rts) {
  if (!h) {
    s.PortError = kPortNotOpen;
    return;
  }
  // Rebuilds the whole register, so OUT2 must be included each time: on the PC it gates the UART's
  // interrupt line, and without it the port would go silent.
  h->McrShadow = uint8_t(kMcrOut2 | (dtr ? kMcrDtr : 0) | (rts ? kMcrRts : 0));
  Out(s, h->BaseAddr + kMcr, h->McrShadow);
}

void PortGetModemControl(Serial& s, PortHandle h, bool& dtr, bool& rts) {
  if (!h) {
    s.PortError = kPortNotOpen;
    return;
  }
  h->McrShadow = In(s, h->BaseAddr + kMcr);
  dtr = h->McrShadow & kMcrDtr;
  rts = h->McrShadow & kMcrRts;
}

// --- data ---

void PortGetChar(Serial& s, PortHandle h, uint8_t& c) {
  s.PortError = kPortOk;
  if (!h) {
    c = 0xFF;
    s.PortError = kPortNotOpen;
    return;
  }
  PortRec& p = *h;
  if (p.InCount == 0) {
    c = 0xFF;
    PortReportError(s, h, kPortBufferEmpty + kReported);
    // PortReportError is given the code with kReported added; the plain code is stored afterwards,
    // so callers can test for an empty buffer directly.
    s.PortError = kPortBufferEmpty;
    return;
  }
  c = *p.InTail;
  Advance(p.InTail, p.InBuf, p.InEnd);
  {
    // The decrement is one instruction on the PC; here the handler runs only
    // at interrupt points, which this block has none of.
    --p.InCount;
  }
  uint16_t error = 0;
  // Reports one error per call, overrun before parity before framing, and clears all three. A ring
  // overflow waits for a later call if a line error came first. The byte in `c` is delivered
  // either way.
  if (p.LineStatus & kLsrOverrun) {
    error = kPortOverrun;
  } else if (p.LineStatus & kLsrParity) {
    error = kPortParityError;
  } else if (p.LineStatus & kLsrFraming) {
    error = kPortFramingError;
  }
  if (error) {
    p.LineStatus &= uint8_t(~kLsrErrorBits);
  } else if (p.Overflows > 0) {
    error = kPortBufferFull;
    p.Overflows = 0;
  }
  if (error) PortReportError(s, h, uint16_t(error + kReported));
  // The gap between the marks stops the lines from flapping. With HwHigh 80 and HwLow 20 they drop
  // at 80 and return when a read leaves 19; the second toggle undoes the one in Receive.
  if (p.HwLines != 0 && p.HwDropped && p.InCount < p.HwLow) {
    p.McrShadow ^= p.HwLines;
    Out(s, p.BaseAddr + kMcr, p.McrShadow);
    p.HwDropped = 0;
  }
  if (p.SwFlowOpts != 0 && p.XoffSent && p.InCount < p.SwLow) {
    p.XoffSent = 0;
    SendNow(s, p, p.XonChar);
  }
}

void PortPeekChar(Serial& s, PortHandle h, uint8_t& c, uint16_t n) {
  s.PortError = kPortOk;
  if (!h) {
    s.PortError = kPortNotOpen;
    return;
  }
  PortRec& p = *h;
  if (n == 0 || n > p.InSize) {
    PortReportError(s, h, kPortBadArgument + kReported);
    return;
  }
  if (p.InCount < n) {
    c = 0xFF;
    PortReportError(s, h, kPortBufferEmpty + kReported);
    s.PortError = kPortBufferEmpty;
    return;
  }
  // Counts from 1, the next byte to be read. In a ring of 100 with the tail at offset 98, n = 5
  // gives 102, which wraps to 2.
  size_t at = size_t(p.InTail - p.InBuf) + (n - 1);
  if (at >= p.InSize) at -= p.InSize;
  c = p.InBuf[at];
}

void PortPutChar(Serial& s, PortHandle h, uint8_t c) {
  s.PortError = kPortOk;
  if (!h) {
    s.PortError = kPortNotOpen;
    return;
  }
  PortRec& p = *h;
  // Without buffering the byte goes straight to the chip; when the holding register is still
  // occupied it is refused as buffer full instead of waited for.
  if (!p.Buffered) {
    if (In(s, p.BaseAddr + kLsr) & kLsrThre) {
      Out(s, p.BaseAddr + kThr, c);
    } else {
      PortReportError(s, h, kPortBufferFull + kReported);
    }
    return;
  }
  if (p.OutCount >= p.OutSize) {
    PortReportError(s, h, kPortBufferFull + kReported);
    return;
  }
  // The handler takes bytes from the same ring and lowers OutCount, so storing, counting and
  // starting the send must look like one step to it.
  NoInterrupts off(s);
  *p.OutHead = c;
  ++p.OutCount;
  Advance(p.OutHead, p.OutBuf, p.OutEnd);
  // PortStartTransmit, whose own interrupts-off scope changes nothing in this one.
  if (p.TxEmpty) Transmit(s, p);
}

void PortStartTransmit(Serial& s, PortHandle h) {
  if (!h) {
    s.PortError = kPortNotOpen;
    return;
  }
  NoInterrupts off(s);
  if (h->TxEmpty) Transmit(s, *h);
}

bool PortCharReady(Serial& s, PortHandle h) {
  if (!h) {
    s.PortError = kPortNotOpen;
    return false;
  }
  if (h->InCount > 0) return true;
  // An empty poll lets the machine idle, so callers looping on this function do not spin at full
  // speed.
  s.machine().idle().Hint();
  return false;
}

bool PortTransmitReady(Serial& s, PortHandle h) {
  if (!h) {
    s.PortError = kPortNotOpen;
    return false;
  }
  if (h->Buffered) return h->OutCount < h->OutSize;
  return In(s, h->BaseAddr + kLsr) & kLsrThre;
}

void PortSendBreak(Serial& s, PortHandle h) {
  if (!h) {
    s.PortError = kPortNotOpen;
    return;
  }
  uint16_t base = h->BaseAddr;
  uint8_t lcr = In(s, base + kLcr);
  NoInterrupts off(s);
  while (!(In(s, base + kLsr) & kLsrThre)) {
  }
  // The zero byte acts as a timer. Once it has moved to the shift register the break is switched
  // on, and the wait for an empty transmitter holds it until that character's time is over.
  Out(s, base + kThr, 0x00);
  while (!(In(s, base + kLsr) & kLsrThre)) {
  }
  Out(s, base + kLcr, lcr | kLcrBreak);
  while (!(In(s, base + kLsr) & kLsrTemt)) {
  }
  Out(s, base + kLcr, lcr);
}

// --- interrupts ---

void PortActivate(Serial& s, PortHandle h, bool install_vector) {
  if (!h) {
    s.PortError = kPortNotOpen;
    return;
  }
  PortRec& p = *h;
  uint16_t base = p.BaseAddr;
  NoInterrupts off(s);
  Out(s, base + kIer, 0);
  // Transmit interrupts stay off until Transmit has a byte to send. The status reads below then
  // clear causes left from before the port was taken over.
  Out(s, base + kIer, kIerNoTransmit);
  p.LineStatus = In(s, base + kLsr);
  p.ModemStatus = In(s, base + kMsr);
  In(s, base + kRbr);
  In(s, base + kIir);
  // Read again from the table, so a PortSetConfig made since the open takes effect at the next
  // activation; IrqOnSlave is brought into line below.
  p.Irq = s.ComIrq[p.ComIndex];
  uint16_t mask_port;
  uint8_t bit;
  IrqMask(p, mask_port, bit);
  if (p.Irq < 8) {
    p.Options &= uint16_t(~IrqOnSlave);
  } else {
    p.Options |= IrqOnSlave;
  }
  // The vector goes in before the controller is unmasked, so the first interrupt let through
  // already finds the handler.
  if (install_vector) s.machine().cpu().SetVector(p.Vector, s.IsrEntries[p.IsrEntry]);
  Out(s, mask_port, uint8_t(In(s, mask_port) & ~bit));
  if (p.Irq >= 8) Out(s, kMasterData, uint8_t(In(s, kMasterData) & ~kCascadeBit));
  p.McrShadow = uint8_t(In(s, base + kMcr) | kMcrOut2);
  Out(s, base + kMcr, p.McrShadow);
  p.TxEmpty = 1;
  p.TxActive = 0;
}

void PortDeactivate(Serial& s, PortHandle h, bool restore_vector) {
  if (!h) {
    s.PortError = kPortNotOpen;
    return;
  }
  PortRec& p = *h;
  uint16_t base = p.BaseAddr;
  NoInterrupts off(s);
  // The shadow itself is not changed, so it still holds the DTR and RTS levels that PortClose
  // writes back.
  Out(s, base + kMcr, uint8_t(p.McrShadow & ~kMcrOut2));
  Out(s, base + kIer, 0);
  ClearPending(s, base);
  uint16_t mask_port;
  uint8_t bit;
  IrqMask(p, mask_port, bit);
  // Sets this IRQ's bit alone. The cascade line is left open, as other devices on the slave
  // controller may need it.
  Out(s, mask_port, uint8_t(In(s, mask_port) | bit));
  if (restore_vector) s.machine().cpu().SetVector(p.Vector, p.SavedUart.IntVector);
}

void PortSaveUart(Serial& s, PortHandle h, SavedUartBlock& block) {
  if (!h) {
    s.PortError = kPortNotOpen;
    return;
  }
  uint16_t base = h->BaseAddr;
  block.IER = In(s, base + kIer);
  block.MCR = In(s, base + kMcr);
  block.LCR = In(s, base + kLcr);
  {
    NoInterrupts off(s);
    Out(s, base + kLcr, block.LCR | kLcrDlab);
    block.DLL = In(s, base + kDll);
    block.DLM = In(s, base + kDlm);
    Out(s, base + kLcr, block.LCR);
  }
  block.Type = UartType(s, base, false);
  // The value is kept for its FIFO bits, from which PortRestoreUart decides whether to switch the
  // FIFO back on.
  block.IIR = block.Type == kUart16550A ? In(s, base + kIir) : 0;
  // The handler at the port's own COM entry when it names this base, else at
  // the first entry that does.
  int found = s.ComBase[h->ComIndex % kComCount] == base ? h->ComIndex : -1;
  for (int i = 0; i < kComCount && found < 0; ++i)
    if (s.ComBase[size_t(i)] == base) found = i;
  // If no table entry names this base, IntVector keeps the value it had.
  if (found >= 0) block.IntVector = s.machine().cpu().GetVector(s.ComVector[size_t(found)]);
}

void PortRestoreUart(Serial& s, PortHandle h, const SavedUartBlock& block) {
  if (!h) {
    s.PortError = kPortNotOpen;
    return;
  }
  uint16_t base = h->BaseAddr;
  Out(s, base + kIer, block.IER);
  Out(s, base + kMcr, block.MCR);
  {
    NoInterrupts off(s);
    Out(s, base + kLcr, block.LCR | kLcrDlab);
    Out(s, base + kDll, block.DLL);
    Out(s, base + kDlm, block.DLM);
    Out(s, base + kLcr, block.LCR);
  }
  // The chip does not let its trigger level be read back, so a FIFO that was on is restored with a
  // level of 8.
  if (block.Type == kUart16550A) UartSetFifo(s, base, (block.IIR & kIirFifoOn) == kIirFifoOn, 8);
  for (int i = 0; i < kComCount; ++i)
    if (s.ComBase[size_t(i)] == base) s.machine().cpu().SetVector(s.ComVector[size_t(i)], block.IntVector);
  ClearPending(s, base);
}

// --- status ---

uint8_t PortLineStatus(Serial& s, PortHandle h) {
  if (!h) {
    s.PortError = kPortNotOpen;
    return 0;
  }
  // Reading the register clears its error bits in the chip, and the fresh value replaces the bits
  // gathered by the handler.
  h->LineStatus = In(s, h->BaseAddr + kLsr);
  return h->LineStatus;
}

uint8_t PortModemStatus(Serial& s, PortHandle h) {
  if (!h) {
    s.PortError = kPortNotOpen;
    return 0;
  }
  // Returns the handler's stored copy without touching the chip, so the change bits gathered there
  // survive the call.
  return h->ModemStatus;
}

// --- flow control ---

// Flow thresholds: at least 10 bytes, within the input buffer, low not above high.
static bool BadThresholds(const PortRec& p, uint16_t high, uint16_t low) {
  return high < 10 || high > p.InSize || low < 10 || low > high;
}

// Options bits 0 and 1 pick DTR and RTS to hold off the remote, bits 2 and 3 pick DSR and CTS to
// hold our output; bits 4 to 7 invert them in the same order. For example 0x0A drops RTS at the
// high mark and sends while CTS is on.
void PortSetHwFlow(Serial& s, PortHandle h, bool enable, uint16_t high, uint16_t low, uint8_t options) {
  s.PortError = kPortOk;
  if (!h) {
    s.PortError = kPortNotOpen;
    return;
  }
  PortRec& p = *h;
  if (!enable) {
    p.HwLines = 0;
    p.HwMask = 0;
    return;
  }
  if (options == 0) {
    PortReportError(s, h, kPortBadArgument + kReported);
    return;
  }
  if (BadThresholds(p, high, low)) {
    PortReportError(s, h, kPortBadSize + kReported);
    return;
  }
  uint8_t lines = 0, active = 0, mask = 0, required = 0;
  if (options & 0x01) {
    lines |= kMcrDtr;
    if (!(options & 0x10)) active |= kMcrDtr;
  }
  if (options & 0x02) {
    lines |= kMcrRts;
    if (!(options & 0x20)) active |= kMcrRts;
  }
  if (options & 0x04) {
    mask |= 0x20;
    if (!(options & 0x40)) required |= 0x20;
  }
  if (options & 0x08) {
    mask |= 0x10;
    if (!(options & 0x80)) required |= 0x10;
  }
  // The handler reads these fields together, so it must not see new lines with old thresholds.
  NoInterrupts off(s);
  p.HwLines = lines;
  p.HwActiveLevels = active;
  p.HwMask = mask;
  p.HwRequired = required;
  p.HwHigh = high;
  p.HwLow = low;
}

// 0 means off, 1 flowing, 2 our output held, 3 the remote held by us, 4 both. PortSwFlowState uses
// the same numbers.
uint8_t PortHwFlowState(Serial& s, PortHandle h) {
  if (!h) {
    s.PortError = kPortNotOpen;
    return 0;
  }
  if (h->HwLines == 0 && h->HwMask == 0) return 0;
  bool blocked = h->TxBlocked == 1;
  if (h->HwDropped && blocked) return 4;
  if (blocked) return 2;
  if (h->HwDropped) return 3;
  return 1;
}

void PortSetSwFlow(Serial& s, PortHandle h, bool enable, uint16_t high, uint16_t low, uint8_t options) {
  s.PortError = kPortOk;
  if (!h) {
    s.PortError = kPortNotOpen;
    return;
  }
  PortRec& p = *h;
  if (!enable) {
    p.SwFlowOpts = 0;
    return;
  }
  // The thresholds matter to bit 0, which lets us send XOFF; bit 1 alone, obeying the remote's
  // XOFF, is accepted with any values.
  if ((options & 0x01) && BadThresholds(p, high, low)) {
    PortReportError(s, h, kPortBadSize + kReported);
    return;
  }
  NoInterrupts off(s);
  p.SwFlowOpts = options;
  p.SwHigh = high;
  p.SwLow = low;
  p.RemoteXoff = 0;
  p.XoffSent = 0;
}

uint8_t PortSwFlowState(Serial& s, PortHandle h) {
  if (!h) {
    s.PortError = kPortNotOpen;
    return 0;
  }
  if (h->SwFlowOpts == 0) return 0;
  if (h->XoffSent && h->RemoteXoff) return 4;
  if (h->XoffSent) return 3;
  if (h->RemoteXoff) return 2;
  return 1;
}

void PortSetFlowChars(Serial& s, PortHandle h, uint8_t xon, uint8_t xoff, bool resume) {
  if (!h) {
    s.PortError = kPortNotOpen;
    return;
  }
  PortRec& p = *h;
  NoInterrupts off(s);
  // Lets a caller go on when the remote's XON was lost: the hold is forgotten and waiting output
  // restarted.
  if (resume && p.RemoteXoff) {
    p.RemoteXoff = 0;
    Restart(s, p);
  }
  // Equal characters are ignored, because Receive tests for XOFF first and would not recognise an
  // XON.
  if (xon != xoff) {
    p.XonChar = xon;
    p.XoffChar = xoff;
  }
}

void PortBufferStatus(Serial& s, PortHandle h, uint16_t& in_free, uint16_t& out_free, uint16_t& in_count,
                      uint16_t& out_count) {
  if (!h) {
    s.PortError = kPortNotOpen;
    return;
  }
  in_count = h->InCount;
  out_count = h->OutCount;
  // Derived from the counts just copied, so free and used add up to the buffer size. A null handle
  // leaves the outputs untouched, so callers set them beforehand.
  in_free = uint16_t(h->InSize - in_count);
  out_free = uint16_t(h->OutSize - out_count);
}

void PortFlush(Serial& s, PortHandle h, bool input, bool output) {
  if (!h) {
    s.PortError = kPortNotOpen;
    return;
  }
  PortRec& p = *h;
  if (input) {
    {
      NoInterrupts off(s);
      // Empties the ring by moving the reader up to the writer. Pointer and count change with
      // interrupts off, or a byte arriving in between would be miscounted.
      p.InTail = p.InHead;
      p.InCount = 0;
    }
    if (p.HwDropped) {
      p.HwDropped = 0;
      // A line used for flow control returns to its ready level, while one that is not keeps its
      // present state from the shadow.
      bool dtr = p.HwLines & kMcrDtr ? p.HwActiveLevels & kMcrDtr : p.McrShadow & kMcrDtr;
      bool rts = p.HwLines & kMcrRts ? p.HwActiveLevels & kMcrRts : p.McrShadow & kMcrRts;
      PortSetModemControl(s, h, dtr, rts);
    }
    if (p.SwFlowOpts != 0 && p.XoffSent) {
      p.XoffSent = 0;
      PortPutChar(s, h, p.XonChar);
    }
  }
  if (output) {
    NoInterrupts off(s);
    p.OutTail = p.OutHead;
    p.OutCount = 0;
  }
}

void PortSetConfig(Serial& s, uint8_t index, uint16_t base, uint8_t irq, uint8_t vector) {
  // An index outside COM1-COM8 stores nothing.
  if (index >= kComCount) return;
  // Zero leaves an entry as it is, so one field can be changed alone. The tables are consulted
  // when a port is opened or activated; an open port keeps its base address.
  if (base != 0) s.ComBase[index] = base;
  if (irq != 0) s.ComIrq[index] = irq;
  if (vector != 0) s.ComVector[index] = vector;
}

}  // namespace kit_b
