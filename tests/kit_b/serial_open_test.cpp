// The serial layer's table and its open and close on the model PC: the
// not-open operations, buffer sizes, slots, detection, the close options and
// the exit step that closes what is still open.
#include <gtest/gtest.h>

#include <tuple>

#include "pc/bios.h"
#include "pc/pic.h"
#include "pc/ports.h"
#include "tests/kit_b/serial_fixture.h"

namespace {

using namespace kit_b;
using serial_test::SerialTest;

// Drives the serial layer on a simulated PC that logs port I/O, and judges it from outside. The
// tests build a fixture, initialise its Serial, open ports into handles, then read back PortError,
// the handle's fields, the interrupt vectors, the PIC masks and the free heap. PortError belongs
// to the Serial and not to a port, so it is read straight after the call under test. Vector, mask
// and heap are noted before an open, because a close or a failed open has to return them to those
// values.
TEST(SerialTable, EveryOperationBeforeTheDriverStartsIsNotOpen) {
  SerialTest t;
  Serial& s = t.s_;
  s.PortModuleInit();
  PortHandle h = nullptr;
  // 7 is a marker: PortGetChar takes c by reference, so a changed value would show that the call
  // wrote to it.
  uint8_t c = 7;
  s.ops.PortOpen(s, h, 0, 100, 100);
  EXPECT_EQ(s.PortError, kPortNotOpen);
  EXPECT_EQ(h, nullptr);
  // Cleared between calls, since the code left by the previous call would otherwise satisfy the
  // next check.
  s.PortError = 0;
  s.ops.PortGetChar(s, h, c);
  EXPECT_EQ(s.PortError, kPortNotOpen);
  EXPECT_EQ(c, 7) << "a not-open operation leaves its arguments alone";
  s.PortError = 0;
  EXPECT_FALSE(s.ops.PortCharReady(s, h));
  EXPECT_EQ(s.PortError, kPortNotOpen);
  s.PortError = 0;
  EXPECT_EQ(s.ops.PortModemStatus(s, h), 0);
  EXPECT_EQ(s.PortError, kPortNotOpen);
  s.ops.PortReportError(s, nullptr, 1234);
  EXPECT_EQ(s.PortError, 1234) << "error reporting has no not-open form";
  EXPECT_TRUE(t.log_.ports.empty()) << "nothing touched the hardware";

  // The call that failed above goes through the same table entry again and now succeeds, so these
  // steps have to come before the first open.
  s.UartDriverInit();
  s.SupportInit();
  s.ops.PortOpen(s, h, 0, 100, 100);
  EXPECT_EQ(s.PortError, kPortOk);
  ASSERT_NE(h, nullptr);
  s.ops.PortClose(s, h);
  EXPECT_EQ(h, nullptr);
}

TEST(SerialOpen, BufferSizesOutsideTenTo65521Fail) {
  // Each limit is tried from both sides, one buffer at a time: 9 and 65522 fail, 10 and 65521
  // pass. The tuple type is spelled out in the first element only, because the loop deduces the
  // list's type from it.
  for (auto [in, out, error] : {std::tuple<uint16_t, uint16_t, uint16_t>{9, 100, kPortBadSize},
                                {100, 9, kPortBadSize},
                                {65522, 100, kPortBadSize},
                                {100, 65522, kPortBadSize},
                                {10, 10, kPortOk},
                                {65521, 65521, kPortOk}}) {
    SCOPED_TRACE(testing::Message() << in << "/" << out);
    SerialTest t;
    t.s_.Init();
    // Measured after Init, so that memory the layer takes for itself does not count against the
    // open.
    size_t avail = t.m_.runner().heap().MemAvail();
    PortHandle h = nullptr;
    PortOpen(t.s_, h, 0, in, out);
    EXPECT_EQ(t.s_.PortError, error);
    EXPECT_EQ(h == nullptr, error != kPortOk);
    if (h) {
      EXPECT_EQ(h->InSize, in);
      EXPECT_EQ(h->OutSize, out);
      // InEnd points one past the last byte, so the difference is the full size, 10 for a buffer
      // of 10.
      EXPECT_EQ(h->InEnd - h->InBuf, in);
    }
    // After a refused open h is still null, so this also checks that closing a null handle does no
    // harm to the heap count.
    PortClose(t.s_, h);
    EXPECT_EQ(t.m_.runner().heap().MemAvail(), avail) << "every block given back";
  }
}

TEST(SerialOpen, NoMemoryIsErrorEightAndFreesWhatWasTaken) {
  SerialTest t({1}, 8 * 1024);
  t.s_.Init();
  size_t avail = t.m_.runner().heap().MemAvail();
  PortHandle h = nullptr;
  // Two buffers of 4100 bytes make 8200, more than the 8192 given to the fixture, though one alone
  // is smaller than that. Whatever the open obtained before it failed has to be freed again.
  PortOpen(t.s_, h, 0, 4100, 4100);
  EXPECT_EQ(t.s_.PortError, kPortNoMemory);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(t.m_.runner().heap().MemAvail(), avail);
  // 2000 + 2000 bytes fit, which shows that the layer is still usable after the failure.
  PortOpen(t.s_, h, 0, 2000, 2000);
  EXPECT_EQ(t.s_.PortError, kPortOk);
  PortClose(t.s_, h);
}

TEST(SerialOpen, AFifthPortFindsNoInterruptEntryAndAFreedOneIsTakenAgain) {
  SerialTest t({1, 2, 3, 4, 5, 6});
  Serial& s = t.s_;
  s.Init();
  PortHandle h[6] = {};
  for (uint8_t i = 0; i < 4; ++i) {
    PortOpen(s, h[i], i, 100, 100);
    ASSERT_EQ(s.PortError, kPortOk) << int(i);
    // Slots and interrupt entries count from 1 while port indexes count from 0: COM1 (index 0)
    // gets 1 and COM4 gets 4.
    EXPECT_EQ(h[i]->Slot, i + 1);
    EXPECT_EQ(h[i]->IsrEntry, i + 1);
  }
  // COM5 has a UART in this fixture, so the refusal comes from the four entries being taken and
  // not from detection.
  PortOpen(s, h[4], 4, 100, 100);
  EXPECT_EQ(s.PortError, kPortNoSlot);
  EXPECT_EQ(h[4], nullptr);
  // Closing COM2 frees number 2, and the next open gets that same number for COM6.
  PortClose(s, h[1]);
  PortOpen(s, h[5], 5, 100, 100);
  ASSERT_EQ(s.PortError, kPortOk);
  EXPECT_EQ(h[5]->Slot, 2);
  EXPECT_EQ(h[5]->IsrEntry, 2);
  EXPECT_EQ(s.PortSlots[2], h[5]);
  // Each entry serves its own port: COM3 and COM6 were the last to take the
  // vectors of IRQ 4 and IRQ 3.
  t.line(6).Send("z");
  t.line(3).Send("ab");
  t.Pass();
  EXPECT_EQ(h[5]->InCount, 1);
  EXPECT_EQ(h[2]->InCount, 2);
  // COM1 shares IRQ 4 with COM3, so a byte counted here would mean that an entry had served the
  // wrong handle.
  EXPECT_EQ(h[0]->InCount, 0);
}

TEST(SerialOpen, ABaseWithNoUartFailsWithoutTouchingAnyOtherPort) {
  SerialTest t({1});
  t.s_.Init();
  // Drops the I/O logged during Init, so that the checks below see the open alone.
  t.log_.Clear();
  PortHandle h = nullptr;
  PortOpen(t.s_, h, 1, 100, 100);  // COM2: nothing there
  EXPECT_EQ(t.s_.PortError, kPortNoUart);
  EXPECT_EQ(h, nullptr);
  for (uint16_t port : t.log_.ports) EXPECT_TRUE(port >= 0x2F8 && port < 0x300) << std::hex << port;
  // The probe has to give up on reads alone, as a write could change the state of whatever else
  // answers at that address.
  EXPECT_TRUE(t.log_.outs.empty());
  // An index outside COM1-COM8, or an IRQ no PIC has, is refused before any I/O.
  PortOpen(t.s_, h, 8, 100, 100);
  EXPECT_EQ(t.s_.PortError, kPortBadArgument);
  // IRQ 16 is the first number past 0-15, the range of two cascaded controllers.
  PortSetConfig(t.s_, 0, 0, 16, 0);
  PortOpen(t.s_, h, 0, 100, 100);
  EXPECT_EQ(t.s_.PortError, kPortBadArgument);
  EXPECT_EQ(h, nullptr);
  EXPECT_TRUE(t.log_.outs.empty());
}

TEST(SerialOpen, Com3TakesTheStandardSetOnAPcAndThePs2SetOnAPs2) {
  SerialTest t({3});
  Serial& s = t.s_;
  s.Init();
  // These values are stored but do not survive the open, which replaces COM3's entry with the set
  // for the machine type: 1234h, IRQ 7 and 71h become 3E8h, IRQ 4 and 0Ch.
  PortSetConfig(s, 2, 0x1234, 7, 0x71);
  EXPECT_EQ(s.ComBase[2], 0x1234);
  PortHandle h = nullptr;
  PortOpen(s, h, 2, 100, 100);
  ASSERT_EQ(s.PortError, kPortOk);
  EXPECT_EQ(h->BaseAddr, 0x3E8);
  EXPECT_EQ(h->Irq, 4);
  EXPECT_EQ(h->Vector, 0x0C);
  PortClose(s, h);

  // A PS/2 (model FCh, submodel 4): the PS/2 set, where this machine has no UART.
  t.m_.mem().Write8(pc::Linear(pc::Bios::kConfigSeg, pc::Bios::kConfigOff) + 3, 4);
  ASSERT_TRUE(IsPs2Machine(s));
  PortOpen(s, h, 2, 100, 100);
  EXPECT_EQ(s.PortError, kPortNoUart);
  // The table keeps the PS/2 set even though the open failed. The vector follows from the IRQ: 8 +
  // 3 = 0Bh.
  EXPECT_EQ(s.ComBase[2], 0x3220);
  EXPECT_EQ(s.ComIrq[2], 3);
  EXPECT_EQ(s.ComVector[2], 0x0B);
  // With this value the standard set is used although the machine still looks like a PS/2, so COM3
  // is found at 3E8h again.
  s.Ps2Mode = 1;
  PortOpen(s, h, 2, 100, 100);
  EXPECT_EQ(s.PortError, kPortOk);
  EXPECT_EQ(h->BaseAddr, 0x3E8);
  PortClose(s, h);
}

TEST(SerialOpen, Ps2DetectionFromTheModelByteAndTheConfigurationTable) {
  const uint32_t table = pc::Linear(pc::Bios::kConfigSeg, pc::Bios::kConfigOff);
  struct Case {
    // model_byte is the byte in ROM, while model and submodel are bytes 2 and 3 of the BIOS
    // configuration table, after its length word. The last case has the same table as the model 30
    // and differs only in the ROM byte.
    uint8_t model_byte, model, submodel;
    bool ps2;
  } cases[] = {
      {0xFC, 0xFC, 0x01, false},  // an AT
      {0xFC, 0xFC, 0x04, true},   // a model 50
      {0xFC, 0xFA, 0x00, true},   // a model 30
      {0xFC, 0xFA, 0x80, false},  // the submodel's top bit
      {0xFD, 0xFA, 0x00, false},  // a PCjr byte: no table asked
  };
  for (const Case& c : cases) {
    SerialTest t;
    t.s_.Init();
    t.m_.mem().Write8(pc::kModelByte, c.model_byte);
    t.m_.mem().Write8(table + 2, c.model);
    t.m_.mem().Write8(table + 3, c.submodel);
    EXPECT_EQ(IsPs2Machine(t.s_), c.ps2) << std::hex << int(c.model_byte) << " " << int(c.model) << " "
                                         << int(c.submodel);
  }
  // No table: the service leaves ES:BX at 0:0.
  SerialTest t;
  t.s_.Init();
  // Carry clear reports success, so detection cannot rely on the flag alone and has to notice that
  // no table address came back.
  t.m_.cpu().SetVector(0x15, pc::MakeVector([](pc::Regs& r) { r.set_cf(false); }));
  EXPECT_FALSE(IsPs2Machine(t.s_));
}

TEST(SerialOpen, UartTypesAndTheFifoLeftAsFound) {
  struct Case {
    pc::UartType model;
    uint8_t type;
  } cases[] = {{pc::UartType::k8250B, kUart8250B},
               {pc::UartType::k16450, kUart16450},
               {pc::UartType::k16550, kUart16550},
               {pc::UartType::k16550A, kUart16550A}};
  for (const Case& c : cases) {
    SerialTest t({1}, 512 * 1024, c.model);
    t.s_.Init();
    EXPECT_EQ(UartType(t.s_, 0x3F8, true), c.type);
    EXPECT_EQ(UartTypeName(c.type).size() > 0, true);
    // Bits 6 and 7 of the interrupt identification register report an enabled FIFO. Telling a
    // 16550 from a 16450 means enabling it for a moment, so zero here shows it was switched off
    // again.
    EXPECT_EQ(t.m_.In(0x3FA) & 0xC0, 0) << "the FIFO stays off";
    PortHandle h = nullptr;
    PortOpen(t.s_, h, 0, 100, 100);
    ASSERT_EQ(t.s_.PortError, kPortOk);
    EXPECT_EQ(h->Is8250B, c.type == kUart8250B);
    PortClose(t.s_, h);
  }
  SerialTest t;
  t.s_.Init();
  EXPECT_EQ(UartType(t.s_, 0x2F8, true), kNoUart);
  // The opposite starting state: with the FIFO on before the probe, a probe that simply switched
  // it off at the end would fail the check below.
  UartSetFifo(t.s_, 0x3F8, true, 14);
  EXPECT_EQ(UartType(t.s_, 0x3F8, true), kUart16550A);
  EXPECT_EQ(t.m_.In(0x3FA) & 0xC0, 0xC0) << "a FIFO found on stays on";
  EXPECT_EQ(UartTypeName(kUart16450), "8250A/16450");
  EXPECT_EQ(ParityName(kParitySpace), "Space");
}

TEST(SerialOpen, OpenTakesTheLineAsTheUartHasItAndInstallsTheHandler) {
  SerialTest t;
  Serial& s = t.s_;
  s.Init();
  pc::Vector before = t.m_.cpu().GetVector(0x0C);
  uint8_t mask = t.m_.pic().Imr(0);
  // Bit 4 is IRQ 4, and a set bit means masked. It must be masked now, or finding it clear after
  // the open would prove nothing.
  ASSERT_TRUE(mask & 0x10);
  PortHandle h = nullptr;
  PortOpen(s, h, 0, 100, 100);
  ASSERT_EQ(s.PortError, kPortOk);
  EXPECT_EQ(h->Baud, 9600u);
  EXPECT_EQ(h->DataBits, 8);
  EXPECT_EQ(h->StopBits, 1);
  EXPECT_EQ(h->Parity, kParityNone);
  EXPECT_EQ(h->Options, DefaultOptions);
  EXPECT_EQ(h->CloseProc, &PortClose);
  // 0Bh is DTR 01h + RTS 02h + OUT2 08h. On a PC, OUT2 connects the UART's interrupt output to the
  // bus, so without it no interrupt would arrive.
  EXPECT_EQ(h->McrShadow, 0x0B) << "DTR and RTS as found, OUT2 added";
  // Received data 01h, line status 04h and modem status 08h are enabled. The transmit interrupt,
  // 02h, is off while nothing waits to be sent.
  EXPECT_EQ(t.m_.In(0x3F9), 0x0D);
  EXPECT_FALSE(t.m_.pic().Imr(0) & 0x10);
  EXPECT_EQ(t.m_.cpu().GetVector(0x0C), s.IsrEntries[1]);
  EXPECT_EQ(h->SavedUart.IntVector, before);
  PortClose(s, h);
  EXPECT_EQ(t.m_.cpu().GetVector(0x0C), before);
  EXPECT_TRUE(t.m_.pic().Imr(0) & 0x10);
}

TEST(SerialOpen, CloseDropsTheLinesByDefaultAndLeavesThemUpWithoutTheOptions) {
  {
    SerialTest t;
    t.s_.Init();
    PortHandle h = nullptr;
    PortOpen(t.s_, h, 0, 100, 100);
    // Both lines are raised first, so that the zero after the close is a real drop.
    PortSetModemControl(t.s_, h, true, true);
    PortClose(t.s_, h);
    EXPECT_EQ(t.m_.In(0x3FC), 0x00);
    EXPECT_FALSE(t.line().Dtr());
    EXPECT_FALSE(t.line().Rts());
  }
  {
    SerialTest t;
    t.s_.Init();
    PortHandle h = nullptr;
    PortOpen(t.s_, h, 0, 100, 100);
    PortClearOptions(t.s_, h, RestoreUartOnClose | DropLinesOnClose | IrqOnSlave);
    EXPECT_EQ(h->Options, DefaultOptions & ~0x30);
    PortSetModemControl(t.s_, h, true, true);
    PortSetLine(t.s_, h, 2400, kParityNone, 8, 1);
    PortClose(t.s_, h);
    EXPECT_EQ(t.m_.In(0x3FC), 0x03) << "only OUT2 cleared";
    EXPECT_TRUE(t.line().Dtr());
    EXPECT_TRUE(t.line().Rts());
    EXPECT_EQ(t.line().Format().bps, 2400u) << "the UART is not restored";
  }
  {
    // Restoring the UART puts back the divisor and format it had at open.
    SerialTest t;
    t.s_.Init();
    PortHandle h = nullptr;
    PortOpen(t.s_, h, 0, 100, 100);
    // Speed and format both differ from the 9600 8-N-1 found at open, so a restore that missed
    // either would show.
    PortSetLine(t.s_, h, 2400, kParityEven, 7, 2);
    PortClose(t.s_, h);
    EXPECT_EQ(t.line().Format().bps, 9600u);
    EXPECT_EQ(t.line().Format().data_bits, 8);
  }
}

TEST(SerialOpen, OpenConfiguredSetsTheLineOrGivesEverythingBack) {
  SerialTest t;
  Serial& s = t.s_;
  s.Init();
  pc::Vector before = t.m_.cpu().GetVector(0x0C);
  size_t avail = t.m_.runner().heap().MemAvail();
  PortHandle h = nullptr;
  // 115201 is one above 115200, the rate of divisor 1. The call has to leave no trace: slot,
  // interrupt entry, vector and heap are each checked below.
  PortOpenConfigured(s, h, 0, 115201, kParityNone, 8, 1, 100, 100, DefaultOptions);
  EXPECT_EQ(s.PortError, kPortBadBaud + kReported);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(s.PortSlots[1], nullptr);
  EXPECT_EQ(s.IsrInUse[1], 0);
  EXPECT_EQ(t.m_.cpu().GetVector(0x0C), before);
  EXPECT_EQ(t.m_.runner().heap().MemAvail(), avail);

  PortOpenConfigured(s, h, 0, 19200, kParityNone, 8, 1, 100, 100, RaiseLinesOnOpen | IrqOnSlave);
  ASSERT_EQ(s.PortError, kPortOk);
  EXPECT_EQ(h->Options, RaiseLinesOnOpen) << "IrqOnSlave is the driver's, not the caller's";
  EXPECT_EQ(t.m_.In(0x3FC), 0x0B);
  EXPECT_EQ(t.line().Format().bps, 19200u);
  PortClose(s, h);
  PortOpenConfigured(s, h, 0, 19200, kParityNone, 8, 1, 100, 100, 0);
  // 08h is OUT2 alone: the modem lines are down, but the port can still interrupt.
  EXPECT_EQ(t.m_.In(0x3FC), 0x08) << "without RaiseLinesOnOpen both lines drop";
  PortClose(s, h);
}

TEST(SerialOpen, AnIrqOnTheSlaveOpensTheCascadeAndEndsOnBothControllers) {
  SerialTest t({2});
  Serial& s = t.s_;
  s.Init();
  // The UART of COM2 wired to IRQ 10 (vector 72h) instead of IRQ 3.
  t.m_.io().Unmap(0x2F8, 8);
  serial_test::ScriptedUart fake(0x2F8);
  t.m_.io().Map(0x2F8, 8, &fake);
  // Base 0 leaves COM2 at 2F8h. IRQ 10 is input 2 of the second controller, hence vector 70h + 2 =
  // 72h.
  PortSetConfig(s, 1, 0, 10, 0x72);
  PortHandle h = nullptr;
  PortOpen(s, h, 1, 100, 100);
  ASSERT_EQ(s.PortError, kPortOk);
  EXPECT_TRUE(h->Options & IrqOnSlave);
  EXPECT_FALSE(t.m_.pic().Imr(1) & 0x04);
  // Bit 2 of the first controller is the cascade input. IRQ 10 reaches the CPU only if this bit
  // and its own bit on the second controller are both clear.
  EXPECT_FALSE(t.m_.pic().Imr(0) & 0x04);
  // 04h identifies received data, which sends the handler to the receive buffer for the 'q'.
  fake.iir = {0x04};
  fake.rbr = {'q'};
  t.log_.Clear();
  t.m_.pic().SetIrqLine(10, true);
  t.m_.cpu().Sti();
  t.m_.pic().SetIrqLine(10, false);
  EXPECT_EQ(h->InCount, 1);
  // 20h is the end-of-interrupt command. The second controller's request came in through the
  // first, so each needs exactly one; a missing one would block later interrupts.
  EXPECT_EQ(t.log_.Writes(0xA0), std::vector<uint8_t>{0x20});
  EXPECT_EQ(t.log_.Writes(0x20), std::vector<uint8_t>{0x20});
  PortClose(s, h);
  EXPECT_TRUE(t.m_.pic().Imr(1) & 0x04);
}

TEST(SerialOpen, TheKitsOpenCloseAndReopenLeaveTheLinesUpAndTheVectorAsFound) {
  SerialTest t;
  Serial& s = t.s_;
  s.Init();
  pc::Vector before = t.m_.cpu().GetVector(0x0C);
  PortHandle h = nullptr;
  PortOpen(s, h, 0, 2148, 4096);
  ASSERT_EQ(s.PortError, kPortOk);
  PortClearOptions(s, h, RestoreUartOnClose | DropLinesOnClose);
  PortSetDtr(s, h, true);
  PortSetRts(s, h, true);
  PortClose(s, h);
  PortOpen(s, h, 0, 1000, 1000);
  ASSERT_EQ(s.PortError, kPortOk);
  EXPECT_EQ(h->SavedUart.IntVector, before) << "the first close put the old handler back";
  PortSetLine(s, h, 0, kParityNone, 8, 1);
  // Options belong to one open: the new handle starts from the defaults, so they have to be
  // cleared again.
  PortClearOptions(s, h, RestoreUartOnClose | DropLinesOnClose);
  PortSetDtr(s, h, true);
  PortSetRts(s, h, true);
  t.line().Send("ok");
  t.Pass();
  EXPECT_EQ(h->InCount, 2);
  EXPECT_EQ(t.line().Format().bps, 9600u) << "speed 0 keeps the UART's";
  PortClose(s, h);
  EXPECT_TRUE(t.line().Dtr());
  EXPECT_TRUE(t.line().Rts());
  EXPECT_EQ(t.m_.cpu().GetVector(0x0C), before);
}

TEST(SerialExit, TheProgramsEndClosesEveryPortAndRestoresVectorsAndMasks) {
  SerialTest t({1, 2, 3});
  Serial& s = t.s_;
  pc::Vector v0c = t.m_.cpu().GetVector(0x0C), v0b = t.m_.cpu().GetVector(0x0B);
  uint8_t mask = t.m_.pic().Imr(0);
  // Taken before Init, which runs inside the program, so the exit must also return what Init
  // itself allocated.
  size_t avail = t.m_.runner().heap().MemAvail();
  int code = t.m_.Run([&] {
    s.Init();
    PortHandle a = nullptr, b = nullptr;
    PortOpen(s, a, 0, 2148, 4096);
    PortOpen(s, b, 1, 1000, 1000);
    ASSERT_EQ(s.PortError, kPortOk);
    // COM3 shares IRQ 4 with COM1: its close must come first, or COM1's
    // handler would be put back at vector 0Ch.
    PortHandle c = nullptr;
    PortOpen(s, c, 2, 100, 100);
    ASSERT_EQ(s.PortError, kPortOk);
    EXPECT_NE(t.m_.cpu().GetVector(0x0C), v0c);
    EXPECT_NE(t.m_.cpu().GetVector(0x0B), v0b);
    // The program halts with all three ports open and no PortClose call, which leaves the closing
    // to the exit step.
    pc::Halt(0);
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(t.m_.cpu().GetVector(0x0C), v0c);
  EXPECT_EQ(t.m_.cpu().GetVector(0x0B), v0b);
  EXPECT_EQ(t.m_.pic().Imr(0), mask);
  for (PortHandle h : s.PortSlots) EXPECT_EQ(h, nullptr);
  EXPECT_EQ(t.m_.runner().heap().MemAvail(), avail);
  EXPECT_FALSE(t.line(1).Dtr()) << "the default options drop the lines";
}

TEST(SerialExit, ALayerThatEndsBeforeItsProgramClosesItsPortsThen) {
  SerialTest t;
  pc::Vector before = t.m_.cpu().GetVector(0x0C);
  int code = t.m_.Run([&] {
    // This Serial lives in the program's body and is gone when Run returns. If it did not close
    // its port as it ends, vector 0Ch would still lead to a handler whose object no longer exists.
    Serial inner(t.m_);
    inner.Init();
    PortHandle h = nullptr;
    PortOpen(inner, h, 0, 100, 100);
    ASSERT_EQ(inner.PortError, kPortOk);
    pc::Halt(3);
  });
  // Closing the port on the way out must not replace the program's own exit code.
  EXPECT_EQ(code, 3);
  EXPECT_EQ(t.m_.cpu().GetVector(0x0C), before);
}

}  // namespace
