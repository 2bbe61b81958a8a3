/*
 * Answers int 14h for the COM ports in two ways: a plain BIOS service that works straight on the
 * UART, and a FOSSIL driver that puts receive and transmit rings between the program and the UART.
 * In the driver, Drain moves bytes from UART to ring and Kick from ring to UART; the calls and
 * Service share these two, so data also moves between calls. The driver's waiting calls repeat
 * Drain or Kick, then test the carrier, then sleep. Calls it does not handle go to the handler
 * that held the vector before it.
 */
#include "pc/fossil.h"

#include <algorithm>

#include "common/ascii.h"
#include "pc/machine.h"
#include "pc/ports.h"

namespace pc {

using namespace uart;

namespace {
constexpr uint16_t kBdaComBases = 0x0000;  // four words
constexpr uint16_t kBdaEquipment = 0x0010;
constexpr uint16_t kBdaComTimeouts = 0x007C;  // four bytes, in seconds here
// Bits 9-11 hold the number of ports; two ports give 2 << 9 = 0400h.
constexpr uint16_t kEquipmentSerialMask = 0x0E00;
constexpr int kEquipmentSerialShift = 9;
constexpr uint8_t kStatusTimeout = 0x80;  // AH bit 7: the BIOS gave up waiting
constexpr int64_t kSecondUs = 1000000;

// Line code bits 7-5: the rate. Bits 4-0 are LCR bits 4-0 (word length,
// stop bits, parity).
constexpr uint32_t kBiosRates[8] = {110, 150, 300, 600, 1200, 2400, 4800, 9600};
// Differs from the BIOS table only in codes 0 and 1, which stand for 19200 and 38400 in place of
// 110 and 150.
constexpr uint32_t kFossilRates[8] = {19200, 38400, 300, 600, 1200, 2400, 4800, 9600};
constexpr uint8_t kLineCodeFormatMask = 0x1F;

// The divisor latch shares its addresses with other UART registers, so DLAB must be set before the
// two divisor writes. The last LCR write sets the format and clears DLAB again, since the mask
// drops bit 7. With the BIOS table, code E3h gives index 7, 9600 bps, and format 03h: 8 data bits,
// no parity, 1 stop bit.
void ProgramLine(Uart& u, uint32_t bps, uint8_t code) {
  uint16_t divisor = uint16_t(kClockBps / bps);
  uint8_t lcr = code & kLineCodeFormatMask;
  u.Write(kLcr, kLcrDlab);
  u.Write(kDll, uint8_t(divisor));
  u.Write(kDlm, uint8_t(divisor >> 8));
  u.Write(kLcr, lcr);
}

uint16_t BiosStatus(Uart& u) {
  uint8_t lsr = u.Read(kLsr, Accessor::kFirmware);
  uint8_t msr = u.Read(kMsr, Accessor::kFirmware);
  return uint16_t(lsr << 8 | msr);
}
}  // namespace

// A missing port gets base 0, which PortAt later takes as "no port"; its timeout byte is set all
// the same. The vector keeps a pointer to this object, so the object must live as long as the
// vector can be called.
BiosSerial::BiosSerial(Machine& m) : m_(m) {
  Memory& mem = m_.mem();
  int count = 0;
  for (int i = 0; i < 4; ++i) {
    Uart* u = m_.uart(i + 1);
    mem.Write16(bda::kSeg, uint16_t(kBdaComBases + 2 * i), u ? u->base() : 0);
    mem.Write8(bda::kSeg, uint16_t(kBdaComTimeouts + i), 1);
    if (u) ++count;
  }
  uint16_t equipment = mem.Read16(bda::kSeg, kBdaEquipment);
  equipment = uint16_t((equipment & ~kEquipmentSerialMask) | (count << kEquipmentSerialShift));
  mem.Write16(bda::kSeg, kBdaEquipment, equipment);
  m_.cpu().SetVector(0x14, MakeVector([this](Regs& r) { Int14(r); }));
}

// The base is read from memory on each call, so a program that changes the table changes which
// UART answers. That is why all eight UARTs are searched although DX reaches only four table
// entries.
Uart* BiosSerial::PortAt(uint16_t dx) {
  if (dx > 3) return nullptr;
  uint16_t base = m_.mem().Read16(bda::kSeg, uint16_t(kBdaComBases + 2 * dx));
  if (base == 0) {
    m_.NoteUnattachedCom(dx + 1);
    return nullptr;
  }
  for (int com = 1; com <= 8; ++com) {
    Uart* u = m_.uart(com);
    if (u && u->base() == base) return u;
  }
  return nullptr;
}

// The register is tested before the clock, so even a timeout of 0 gets one look. WaitEvent can
// return before the deadline, hence the loop.
bool BiosSerial::WaitFor(Uart& u, uint16_t dx, uint8_t reg, uint8_t mask, uint8_t& last) {
  int64_t timeout_us = m_.mem().Read8(bda::kSeg, uint16_t(kBdaComTimeouts + dx)) * kSecondUs;
  int64_t deadline = m_.clock().NowUs() + timeout_us;
  for (;;) {
    last = u.Read(reg, Accessor::kFirmware);
    if ((last & mask) == mask) return true;
    if (m_.clock().NowUs() >= deadline) return false;
    m_.WaitEvent(deadline);
  }
}

void BiosSerial::Int14(Regs& r) {
  uint8_t fn = r.ah();
  if (fn > 0x03) return;  // unknown function: registers as they were
  Uart* u = PortAt(r.dx);
  if (!u) return;  // no port at that number: the BIOS returns at once
  uint8_t v = 0;
  switch (fn) {
    case 0x00:
      ProgramLine(*u, kBiosRates[r.al() >> 5], r.al());
      r.ax = BiosStatus(*u);
      return;
    case 0x01:
      u->Write(kMcr, kMcrDtr | kMcrRts);
      // The modem lines come first, then room in the transmitter. Each wait has a full timeout of
      // its own, so a call can take twice the port's timeout.
      if (!WaitFor(*u, r.dx, kMsr, kMsrDsr | kMsrCts, v) || !WaitFor(*u, r.dx, kLsr, kLsrThre, v)) {
        r.set_ah(uint8_t(u->Read(kLsr, Accessor::kFirmware) | kStatusTimeout));
        return;
      }
      u->Write(kThr, r.al());
      r.set_ah(u->Read(kLsr, Accessor::kFirmware));
      return;
    case 0x02:
      u->Write(kMcr, kMcrDtr);
      if (!WaitFor(*u, r.dx, kMsr, kMsrDsr, v) || !WaitFor(*u, r.dx, kLsr, kLsrDataReady, v)) {
        r.set_ah(uint8_t(u->Read(kLsr, Accessor::kFirmware) | kStatusTimeout));
        return;
      }
      // Here v is the LSR value that showed the byte ready, so the errors reported are those seen
      // with it. It is used rather than a new read because reading the LSR clears error bits on a
      // real UART.
      r.set_ah(v & kLsrErrors);
      r.set_al(u->Read(kRbr, Accessor::kFirmware));
      return;
    default: r.ax = BiosStatus(*u); return;
  }
}

// The old vector is saved in the initialiser list, before the body installs the driver's own; the
// other way round, Chain would call itself. The identification text is stored with its ending
// zero.
Fossil::Fossil(Machine& m) : m_(m), previous_(m.cpu().GetVector(0x14)) {
  for (size_t i = 0; i < ports_.size(); ++i) ports_[i].uart = m_.uart(int(i) + 1);
  const char id[] = "Hopgate FOSSIL driver";
  for (size_t i = 0; i < sizeof id; ++i) m_.mem().Write8(kIdSeg, uint16_t(kIdOff + i), uint8_t(id[i]));
  m_.cpu().SetVector(0x14, MakeVector([this](Regs& r) { Int14(r); }));
  m_.AddServiced(this);
}

void Fossil::Chain(Regs& r) {
  if (previous_) (*previous_)(r);
}

Fossil::Port* Fossil::PortAt(uint16_t dx) {
  if (dx < ports_.size() && !ports_[dx].uart) m_.NoteUnattachedCom(dx + 1);
  if (dx >= ports_.size() || !ports_[dx].uart) return nullptr;
  Port& p = ports_[dx];
  // The driver expects 04h first; a program that skips it still gets a
  // working port.
  if (!p.active) Activate(p);
  return &p;
}

void Fossil::Activate(Port& p) {
  // Also runs on a repeated 04h, which therefore throws away whatever both rings hold and turns
  // flow control off.
  p.active = true;
  p.rx.Clear();
  p.tx.Clear();
  p.flow = 0;
  p.remote_xoff = false;
  p.overrun = false;
  // The driver polls; the UART raises no interrupts of its own.
  p.uart->Write(kIer, 0);
  p.uart->Write(kMcr, p.uart->Read(kMcr, Accessor::kFirmware) | kMcrDtr | kMcrRts);
}

void Fossil::Int14(Regs& r) {
  uint8_t fn = r.ah();
  // Functions that name no port.
  switch (fn) {
    case 0x04:
      if (r.dx == 0x00FF) {  // driver check only
        r.ax = kSignature;
        r.bx = uint16_t(kRevision << 8 | kHighestFunction);
        return;
      }
      break;
    case 0x07:  // timer tick: int 1Ch, 18 ticks a second, 55 ms each
      r.ax = uint16_t(18 << 8 | 0x1C);
      r.dx = 55;
      return;
    case 0x0D: {  // keyboard look-ahead
      Regs k;
      k.ax = 0x0100;
      m_.Intr(0x16, k);
      // The zero flag from int 16h means no key is waiting.
      r.ax = k.zf() ? 0xFFFF : k.ax;
      return;
    }
    case 0x0E: {  // keyboard read with wait
      Regs k;
      m_.Intr(0x16, k);
      r.ax = k.ax;
      return;
    }
    default: break;
  }
  // Tested before PortAt, because PortAt activates the port: an unknown function must reach the
  // old handler without raising DTR or clearing buffers.
  bool known = fn <= 0x0F || (fn >= 0x18 && fn <= kHighestFunction);
  Port* p = known ? PortAt(r.dx) : nullptr;
  if (!p) {
    Chain(r);
    return;
  }
  Uart& u = *p->uart;
  switch (fn) {
    case 0x00:
      SetLine(*p, r.al());
      r.ax = Status(*p);
      return;
    case 0x01: TransmitWait(*p, r); return;
    case 0x02: ReceiveWait(*p, r); return;
    case 0x03:
      // Drained first, so that the status counts bytes still in the UART. A poll that finds
      // nothing is a hint to the idle governor.
      Drain(*p);
      r.ax = Status(*p);
      if (!(r.ah() & kLsrDataReady)) m_.idle().Hint();
      return;
    case 0x04:
      Activate(*p);
      r.ax = kSignature;
      r.bx = uint16_t(kRevision << 8 | kHighestFunction);
      return;
    case 0x05:  // deinitialise: DTR stays as it is
      p->active = false;
      p->rx.Clear();
      p->tx.Clear();
      return;
    case 0x06: {
      uint8_t mcr = u.Read(kMcr, Accessor::kFirmware);
      u.Write(kMcr, r.al() ? uint8_t(mcr | kMcrDtr) : uint8_t(mcr & ~kMcrDtr));
      return;
    }
    case 0x08: FlushOutput(*p); return;
    case 0x09: p->tx.Clear(); return;
    case 0x0A:
      p->rx.Clear();
      while (u.Read(kLsr, Accessor::kFirmware) & kLsrDataReady) u.Read(kRbr, Accessor::kFirmware);
      return;
    case 0x0B:
      // This call does not wait: if one Kick makes no room, AX = 0 tells the program that the
      // character was not taken.
      if (p->tx.Full()) Kick(*p);
      if (p->tx.Full()) {
        r.ax = 0;
        return;
      }
      p->tx.Push(r.al());
      Kick(*p);
      r.ax = 1;
      return;
    case 0x0C:
      Drain(*p);
      if (p->rx.Empty()) {
        r.ax = 0xFFFF;
        m_.idle().Hint();
      } else {
        r.ax = p->rx.Peek();
      }
      return;
    case 0x0F:
      p->flow = r.al() & (kFlowXonXoffTx | kFlowCts | kFlowXonXoffRx);
      // Without this, an old XOFF would hold the output again if the option were turned back on,
      // since Drain passes XON through as data while it is off.
      if (!(p->flow & kFlowXonXoffTx)) p->remote_xoff = false;
      Kick(*p);
      return;
    case 0x18: ReadBlock(*p, r); return;
    case 0x19: WriteBlock(*p, r); return;
    case 0x1A: return;  // break: the lines have no break signal
    case 0x1B: Info(*p, r); return;
    default: Chain(r); return;
  }
}

void Fossil::SetLine(Port& p, uint8_t code) { ProgramLine(*p.uart, kFossilRates[code >> 5], code); }

uint16_t Fossil::Status(Port& p) {
  // AH has the LSR's layout for the driver's buffers: data waiting, overrun,
  // room for output, all output sent. AL bit 3 is always set.
  uint8_t lsr = p.uart->Read(kLsr, Accessor::kFirmware);
  // An overrun is remembered here and in Drain until one status call reports it, then cleared.
  if (lsr & kLsrOverrun) p.overrun = true;
  uint8_t ah = 0;
  if (!p.rx.Empty()) ah |= kLsrDataReady;
  if (p.overrun) ah |= kLsrOverrun;
  p.overrun = false;
  if (!p.tx.Full()) ah |= kLsrThre;
  if (p.tx.Empty() && (lsr & kLsrTemt)) ah |= kLsrTemt;
  // 63h is the four bits set above. With carrier, empty buffers and an idle transmitter, AH is 60h
  // and AL 88h, so AX = 6088h.
  ah &= 0x63;
  uint8_t al = uint8_t((p.uart->Read(kMsr, Accessor::kFirmware) & kMsrDcd) | 0x08);
  return uint16_t(ah << 8 | al);
}

bool Fossil::Carrier(Port& p) { return p.uart->Read(kMsr, Accessor::kFirmware) & kMsrDcd; }

void Fossil::Drain(Port& p) {
  Uart& u = *p.uart;
  for (;;) {
    for (;;) {
      uint8_t lsr = u.Read(kLsr, Accessor::kFirmware);
      if (lsr & kLsrOverrun) p.overrun = true;
      // A byte is taken from the UART only when the ring has a place for it; with a full ring it
      // stays there.
      if (p.rx.Full() || !(lsr & kLsrDataReady)) break;
      uint8_t b = u.Read(kRbr, Accessor::kFirmware);
      if (p.flow & kFlowXonXoffTx) {
        if (b == common::ascii::kXoff) {
          p.remote_xoff = true;
          continue;
        }
        if (b == common::ascii::kXon) {
          p.remote_xoff = false;
          continue;
        }
      }
      p.rx.Push(b);
    }
    // The UART holds at most a FIFO's worth; take the rest of what the line
    // has while there is room.
    if (p.rx.Full() || !u.PullFromLine()) break;
  }
}

// Never waits: it stops at the first thing that holds output back and leaves the rest in the ring
// for a later call. THRE is tested again before each byte.
void Fossil::Kick(Port& p) {
  Uart& u = *p.uart;
  while (!p.tx.Empty()) {
    if ((p.flow & kFlowXonXoffTx) && p.remote_xoff) return;
    if ((p.flow & kFlowCts) && !(u.Read(kMsr, Accessor::kFirmware) & kMsrCts)) return;
    if (!(u.Read(kLsr, Accessor::kFirmware) & kLsrThre)) return;
    u.Write(kThr, p.tx.Pop());
  }
}

// The one-second limit makes the waiting loops look at the carrier again even if no event comes.
void Fossil::Wait() { m_.WaitEvent(m_.clock().NowUs() + kSecondUs); }

void Fossil::ReceiveWait(Port& p, Regs& r) {
  for (;;) {
    Drain(p);
    if (!p.rx.Empty()) {
      r.ax = p.rx.Pop();
      return;
    }
    // Tested only after the ring is found empty, so bytes that came in before the caller dropped
    // are still delivered.
    if (!Carrier(p)) {
      r.ax = uint16_t(kStatusTimeout << 8);  // no character: the caller is gone
      return;
    }
    Wait();
  }
}

void Fossil::TransmitWait(Port& p, Regs& r) {
  uint8_t ch = r.al();
  for (;;) {
    Kick(p);
    if (!p.tx.Full()) break;
    // The carrier matters only while the ring is full; with room, the character is queued even
    // without a caller. On this exit it is not queued.
    if (!Carrier(p)) {
      r.ax = uint16_t(Status(p) | kStatusTimeout << 8);  // dropped: the caller is gone
      return;
    }
    Wait();
  }
  p.tx.Push(ch);
  Kick(p);
  r.ax = Status(p);
}

void Fossil::FlushOutput(Port& p) {
  for (;;) {
    Kick(p);
    if (p.tx.Empty() && (p.uart->Read(kLsr, Accessor::kFirmware) & kLsrTemt)) return;
    // Without a caller the flush gives up, and unsent bytes stay in the ring.
    if (!Carrier(p)) return;
    Wait();
  }
}

void Fossil::ReadBlock(Port& p, Regs& r) {
  Drain(p);
  // Does not wait: with CX = 100 and 10 bytes buffered, AX returns 10. Offsets wrap at 64K within
  // ES.
  uint16_t n = uint16_t(std::min<size_t>(r.cx, p.rx.Size()));
  for (uint16_t i = 0; i < n; ++i) m_.mem().Write8(r.es, uint16_t(r.di + i), p.rx.Pop());
  r.ax = n;
}

void Fossil::WriteBlock(Port& p, Regs& r) {
  uint16_t n = 0;
  while (n < r.cx) {
    // Kick is called within the loop only when the ring fills, to make room for more. If that
    // frees nothing the copy stops, and AX tells how many bytes were taken.
    if (p.tx.Full()) Kick(p);
    if (p.tx.Full()) break;
    p.tx.Push(m_.mem().Read8(r.es, uint16_t(r.di + n)));
    ++n;
  }
  Kick(p);
  r.ax = n;
}

void Fossil::Info(Port& p, Regs& r) {
  // The rate byte in the layout of 00h's line code.
  const LineFormat& f = p.uart->format();
  uint8_t rate = 0;
  for (uint8_t i = 0; i < 8; ++i) {
    // For 2400 bps the match is i = 5, giving A0h; with format 03h the last byte of the block is
    // A3h.
    if (kFossilRates[i] == f.bps) rate = uint8_t(i << 5);
  }
  uint8_t lcr = p.uart->Read(kLcr, Accessor::kFirmware);
  // Words are stored low byte first, so the text's address F000:E100 appears as 00 E1 00 F0. The
  // first word is the block's own size and must agree with the array.
  uint8_t info[19] = {19,
                      0,
                      kRevision,
                      1,
                      uint8_t(kIdOff),
                      uint8_t(kIdOff >> 8),
                      uint8_t(kIdSeg),
                      uint8_t(kIdSeg >> 8),
                      uint8_t(p.rx.Capacity()),
                      uint8_t(p.rx.Capacity() >> 8),
                      uint8_t(p.rx.Free()),
                      uint8_t(p.rx.Free() >> 8),
                      uint8_t(p.tx.Capacity()),
                      uint8_t(p.tx.Capacity() >> 8),
                      uint8_t(p.tx.Free()),
                      uint8_t(p.tx.Free() >> 8),
                      80,
                      25,
                      uint8_t(rate | (lcr & kLineCodeFormatMask))};
  // A smaller CX cuts the block short, so the program's buffer is not overrun; AX returns the
  // bytes copied.
  uint16_t n = std::min<uint16_t>(r.cx, sizeof info);
  for (uint16_t i = 0; i < n; ++i) m_.mem().Write8(r.es, uint16_t(r.di + i), info[i]);
  r.ax = n;
}

void Fossil::Service(int64_t) {
  for (Port& p : ports_) {
    // Inactive ports are left alone, so the driver takes no bytes from a program that works the
    // UART itself.
    if (!p.active) continue;
    // Drain goes first so that an XOFF or XON just received already governs what Kick sends.
    Drain(p);
    Kick(p);
  }
}

}  // namespace pc
