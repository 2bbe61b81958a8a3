// Door kit B's serial port layer: an interrupt-driven driver for 8250-family
// UARTs behind one table of port operations. Three pieces start in order:
// the port module (the table filled with not-open operations, 36 slots, PS/2
// detection, the exit step that closes every port still open), the UART
// driver (the real operations, the port record, the interrupt handler,
// buffers and flow control) and the support module (tick timers and the few
// composite calls the kit uses).
//
// All operations are plain procedures over one `Serial` state per machine.
// They report failure only through `PortError` and the port's error hook;
// none ends the program.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "pc/cpu.h"

namespace pc {
class Machine;
}

namespace kit_b {

// Error numbers left in PortError. Those passed through PortReportError carry
// kReported on top (12921, 18903 ...) unless the port's PlainErrors is set.
enum : uint16_t {
  kPortOk = 0,
  kPortNoMemory = 8,
  kPortNoSlot = 2900,
  kPortOverrun = 2901,
  kPortParityError = 2902,
  kPortFramingError = 2903,
  kPortBufferFull = 2921,
  kPortBufferEmpty = 2922,
  kPortTimeout = 2923,
  kPortAborted = 2926,
  kPortBadSize = 8901,
  kPortBadBaud = 8903,
  kPortBadArgument = 8904,
  kPortNotOpen = 8905,
  kPortNoUart = 8906,
  kReported = 10000,
};

// Port options.
enum : uint16_t {
  RestoreUartOnClose = 0x10,
  DropLinesOnClose = 0x20,
  RaiseLinesOnOpen = 0x40,
  IrqOnSlave = 0x1000,
};
constexpr uint16_t DefaultOptions = 0x0077;
constexpr uint16_t ProtectedOptions = 0x1000;
constexpr uint8_t DefaultXon = 0x11, DefaultXoff = 0x13;

// Parity values 0-4.
enum : uint8_t { kParityNone, kParityOdd, kParityEven, kParityMark, kParitySpace };
std::string_view ParityName(uint8_t parity);
// UART types 0-4, as UartType returns them.
enum : uint8_t { kNoUart, kUart8250B, kUart16450, kUart16550, kUart16550A };
std::string_view UartTypeName(uint8_t type);

constexpr int kComCount = 8;
constexpr int kSlotCount = 36;
constexpr int kIsrCount = 4;
constexpr uint16_t kMinBufferSize = 10, kMaxBufferSize = 0xFFF1;
// A day of BIOS ticks: the longest timer.
constexpr uint32_t kTicksPerDay = 0x1800B0;

// The UART state a port finds at open and can give back at close.
struct SavedUartBlock {
  uint8_t IER = 0, MCR = 0, LCR = 0, DLL = 0, DLM = 0;
  uint8_t IIR = 0;       // FIFO bits, kept for a 16550A
  uint8_t Type = 0;      // the UART type found when saving
  pc::Vector IntVector;  // the handler installed at the port's vector
};

class Serial;
struct PortRec;
using PortHandle = PortRec*;

using CloseProcFn = void (*)(Serial&, PortHandle&);
using ErrorProcFn = void (*)(uint32_t data, uint16_t number);
using AbortFuncFn = bool (*)(PortRec& port);

// The do-nothing error procedure and the never-abort function of a new port.
void NoErrorProc(uint32_t data, uint16_t number);
bool NoAbort(PortRec& port);

// One open port, on the program's heap from PortOpen to PortClose.
struct PortRec {
  uint16_t BaseAddr = 0;
  uint16_t Options = 0;
  uint16_t InSize = 0, InCount = 0;
  uint16_t OutSize = 0, OutCount = 0;
  uint16_t Overflows = 0;
  uint16_t SwHigh = 0, SwLow = 0;
  uint16_t HwHigh = 0, HwLow = 0;
  uint32_t Baud = 0;
  uint8_t *InBuf = nullptr, *InHead = nullptr, *InTail = nullptr, *InEnd = nullptr;
  uint8_t *OutBuf = nullptr, *OutHead = nullptr, *OutTail = nullptr, *OutEnd = nullptr;
  uint8_t* SpareBuf = nullptr;
  uint8_t ComIndex = 0;
  uint8_t Vector = 0;
  uint8_t Irq = 0;
  uint8_t Slot = 0;
  uint8_t IsrEntry = 0;
  uint8_t ModemStatus = 0;
  uint8_t McrShadow = 0;
  uint8_t LineStatus = 0;
  uint8_t LcrShadow = 0;
  uint8_t SwFlowOpts = 0;
  uint8_t RemoteXoff = 0, XoffSent = 0;
  uint8_t XonChar = DefaultXon, XoffChar = DefaultXoff;
  uint8_t TxEmpty = 1, Buffered = 1, TxActive = 0;
  uint8_t SpareAllocated = 0;
  uint8_t Is8250B = 0;
  uint8_t Parity = 0, DataBits = 8, StopBits = 1;
  uint8_t TxBlocked = 0;
  uint8_t HwRequired = 0, HwMask = 0, HwActiveLevels = 0, HwLines = 0;
  uint8_t HwDropped = 0;
  uint8_t PlainErrors = 0;
  CloseProcFn CloseProc = nullptr;
  ErrorProcFn ErrorProc = NoErrorProc;
  uint32_t ErrorData = 0;
  AbortFuncFn AbortFunc = NoAbort;
  SavedUartBlock SavedUart;
  uint32_t OpenOrder = 0;  // the exit step closes the latest open first
};

// The table of port operations, in their order.
struct PortOps {
  void (*PortOpenConfigured)(Serial&, PortHandle&, uint8_t index, uint32_t baud, uint8_t parity, uint8_t data_bits,
                             uint8_t stop_bits, uint16_t in_size, uint16_t out_size, uint16_t options);
  void (*PortOpen)(Serial&, PortHandle&, uint8_t index, uint16_t in_size, uint16_t out_size);
  void (*PortClose)(Serial&, PortHandle&);
  void (*PortSetLine)(Serial&, PortHandle, uint32_t baud, uint8_t parity, uint8_t data_bits, uint8_t stop_bits);
  void (*PortGetLine)(Serial&, PortHandle, uint32_t& baud, uint8_t& parity, uint8_t& data_bits, uint8_t& stop_bits,
                      bool from_hardware);
  void (*PortSetModemControl)(Serial&, PortHandle, bool dtr, bool rts);
  void (*PortGetModemControl)(Serial&, PortHandle, bool& dtr, bool& rts);
  void (*PortGetChar)(Serial&, PortHandle, uint8_t& c);
  void (*PortPeekChar)(Serial&, PortHandle, uint8_t& c, uint16_t n);
  void (*PortPutChar)(Serial&, PortHandle, uint8_t c);
  void (*PortStartTransmit)(Serial&, PortHandle);
  bool (*PortCharReady)(Serial&, PortHandle);
  bool (*PortTransmitReady)(Serial&, PortHandle);
  void (*PortSendBreak)(Serial&, PortHandle);
  void (*PortActivate)(Serial&, PortHandle, bool install_vector);
  void (*PortDeactivate)(Serial&, PortHandle, bool restore_vector);
  void (*PortSaveUart)(Serial&, PortHandle, SavedUartBlock& block);
  void (*PortRestoreUart)(Serial&, PortHandle, const SavedUartBlock& block);
  void (*PortReportError)(Serial&, PortHandle, uint16_t number);
  uint8_t (*PortLineStatus)(Serial&, PortHandle);
  uint8_t (*PortModemStatus)(Serial&, PortHandle);
  void (*PortSetHwFlow)(Serial&, PortHandle, bool enable, uint16_t high, uint16_t low, uint8_t options);
  uint8_t (*PortHwFlowState)(Serial&, PortHandle);
  void (*PortSetSwFlow)(Serial&, PortHandle, bool enable, uint16_t high, uint16_t low, uint8_t options);
  uint8_t (*PortSwFlowState)(Serial&, PortHandle);
  void (*PortSetFlowChars)(Serial&, PortHandle, uint8_t xon, uint8_t xoff, bool resume);
  void (*PortBufferStatus)(Serial&, PortHandle, uint16_t& in_free, uint16_t& out_free, uint16_t& in_count,
                           uint16_t& out_count);
  void (*PortFlush)(Serial&, PortHandle, bool input, bool output);
  void (*PortSetConfig)(Serial&, uint8_t index, uint16_t base, uint8_t irq, uint8_t vector);
};

// Two BIOS tick counts: when the timer started and when it runs out.
struct PortTimer {
  uint32_t Start = 0, End = 0;
};

// The layer's state on one machine.
class Serial {
 public:
  explicit Serial(pc::Machine& m);
  // Closes what is still open, so no vector is left pointing here.
  ~Serial();
  Serial(const Serial&) = delete;
  Serial& operator=(const Serial&) = delete;

  // The three start-up steps, in this order (Init runs all three).
  void PortModuleInit();
  void UartDriverInit();
  void SupportInit();
  void Init() {
    PortModuleInit();
    UartDriverInit();
    SupportInit();
  }

  pc::Machine& machine() { return m_; }
  // The BIOS tick count the support module's timers read.
  uint32_t Ticks();

  PortOps ops{};
  uint16_t PortError = 0;

  // COM index 0-7 -> base, IRQ, interrupt number.
  std::array<uint16_t, kComCount> ComBase{0x3F8, 0x2F8, 0x3E8, 0x2E8, 0x4220, 0x4228, 0x5220, 0x5228};
  std::array<uint8_t, kComCount> ComIrq{4, 3, 4, 3, 3, 3, 3, 3};
  std::array<uint8_t, kComCount> ComVector{0x0C, 0x0B, 0x0C, 0x0B, 0x0B, 0x0B, 0x0B, 0x0B};
  // 0 = COM3/COM4 always from the PS/2 set, 1 = always the standard set,
  // 2 = the PS/2 set on a PS/2 machine; other values leave the tables alone.
  uint8_t Ps2Mode = 2;

  std::array<PortHandle, kSlotCount + 1> PortSlots{};  // 1..36
  std::array<uint8_t, kIsrCount + 1> IsrInUse{};       // 1..4
  std::array<pc::Vector, kIsrCount + 1> IsrEntries{};  // 1..4
  // Counts opens, for the order of the exit step.
  uint32_t NextOpenOrder() { return ++opens_; }

 private:
  void ExitStep();
  pc::Machine& m_;
  uint32_t opens_ = 0;
  // What the chained exit step reaches this layer through; cleared when the
  // layer goes first, so a layer that ends before its program leaves no
  // dangling step behind.
  std::shared_ptr<Serial*> self_;
  bool ticks_ready_ = false;
};

// --- port module ---
bool IsPs2Machine(Serial& s);
void PortReportError(Serial& s, PortHandle h, uint16_t number);

// --- UART driver: the table's operations ---
void PortOpenConfigured(Serial& s, PortHandle& h, uint8_t index, uint32_t baud, uint8_t parity, uint8_t data_bits,
                        uint8_t stop_bits, uint16_t in_size, uint16_t out_size, uint16_t options);
void PortOpen(Serial& s, PortHandle& h, uint8_t index, uint16_t in_size, uint16_t out_size);
void PortClose(Serial& s, PortHandle& h);
void PortSetLine(Serial& s, PortHandle h, uint32_t baud, uint8_t parity, uint8_t data_bits, uint8_t stop_bits);
void PortGetLine(Serial& s, PortHandle h, uint32_t& baud, uint8_t& parity, uint8_t& data_bits, uint8_t& stop_bits,
                 bool from_hardware);
void PortSetModemControl(Serial& s, PortHandle h, bool dtr, bool rts);
void PortGetModemControl(Serial& s, PortHandle h, bool& dtr, bool& rts);
void PortGetChar(Serial& s, PortHandle h, uint8_t& c);
void PortPeekChar(Serial& s, PortHandle h, uint8_t& c, uint16_t n);
void PortPutChar(Serial& s, PortHandle h, uint8_t c);
void PortStartTransmit(Serial& s, PortHandle h);
bool PortCharReady(Serial& s, PortHandle h);
bool PortTransmitReady(Serial& s, PortHandle h);
void PortSendBreak(Serial& s, PortHandle h);
void PortActivate(Serial& s, PortHandle h, bool install_vector);
void PortDeactivate(Serial& s, PortHandle h, bool restore_vector);
void PortSaveUart(Serial& s, PortHandle h, SavedUartBlock& block);
void PortRestoreUart(Serial& s, PortHandle h, const SavedUartBlock& block);
uint8_t PortLineStatus(Serial& s, PortHandle h);
uint8_t PortModemStatus(Serial& s, PortHandle h);
void PortSetHwFlow(Serial& s, PortHandle h, bool enable, uint16_t high, uint16_t low, uint8_t options);
uint8_t PortHwFlowState(Serial& s, PortHandle h);
void PortSetSwFlow(Serial& s, PortHandle h, bool enable, uint16_t high, uint16_t low, uint8_t options);
uint8_t PortSwFlowState(Serial& s, PortHandle h);
void PortSetFlowChars(Serial& s, PortHandle h, uint8_t xon, uint8_t xoff, bool resume);
void PortBufferStatus(Serial& s, PortHandle h, uint16_t& in_free, uint16_t& out_free, uint16_t& in_count,
                      uint16_t& out_count);
void PortFlush(Serial& s, PortHandle h, bool input, bool output);
void PortSetConfig(Serial& s, uint8_t index, uint16_t base, uint8_t irq, uint8_t vector);

// UART probes at a base address.
bool UartPresent(Serial& s, uint16_t base);
bool UartIerTest(Serial& s, uint16_t base);
uint8_t UartType(Serial& s, uint16_t base, bool test_presence);
void UartSetFifo(Serial& s, uint16_t base, bool enable, uint8_t level);

// --- support module ---
void TimerStart(Serial& s, PortTimer& timer, uint32_t ticks);
bool TimerExpired(Serial& s, const PortTimer& timer);
bool PortTimedOut(Serial& s, PortHandle h, const PortTimer& timer);
void PortWaitDrained(Serial& s, PortHandle h, uint32_t ticks);
uint16_t PortOutFree(Serial& s, PortHandle h);
void PortSetDtr(Serial& s, PortHandle h, bool on);
void PortSetRts(Serial& s, PortHandle h, bool on);
uint8_t PortModemStatusClear(Serial& s, PortHandle h, uint8_t keep_mask);
bool PortCarrier(Serial& s, PortHandle h);
void PortClearOptions(Serial& s, PortHandle h, uint16_t mask);

}  // namespace kit_b
