// The UART model at register level, through port I/O on a machine with the
// simulated clock and an in-memory line on COM1.
#include "pc/uart.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tests/pc/serial_machine.h"

namespace {

using namespace pc::uart;
using pc::UartType;
using serial_test::SerialMachine;

// 9600 bps 8N1: ten bits a character.
constexpr int64_t kCharUs = 1042;

// The serial layer's type detection, as door kit B does it: presence, the
// IER test, the scratch register, then FCR C1h and IIR bits 6-7. 0 = no
// UART, 1 = 8250B, 2 = 8250A/16450, 3 = 16550, 4 = 16550A.
int DetectType(pc::Machine& m, uint16_t base) {
  // An unmapped base reads FFh, and 255 > 15 rejects it here. On a UART the top four bits of IER,
  // bits 4-5 of IIR and the top three bits of MCR read as zero.
  uint8_t ier = m.In(base + kIer), iir = m.In(base + kIir), mcr = m.In(base + kMcr);
  if (ier > 15 || (iir & 0x30) || mcr >= 32) return 0;
  m.Out(base + kIer, 0);
  uint8_t back = m.In(base + kIer);
  // IER goes back before the result is judged, so that the early return also leaves the interrupt
  // enables as they were.
  m.Out(base + kIer, ier);
  if (back != 0) return 0;
  uint8_t scr = m.In(base + kScr);
  m.Out(base + kScr, 0xF0);
  // A part without a scratch register does not hold the F0h, and that alone marks the 8250B. The
  // old value is written back only where there is a register to keep it.
  if (m.In(base + kScr) != 0xF0) return 1;
  m.Out(base + kScr, scr);
  // IIR is read before FCR is touched, to learn whether the FIFO was already on. If bits 6-7 were
  // not both set, the probe's own C1h is undone below by 01h and then 00h.
  uint8_t before = m.In(base + kIir);
  m.Out(base + kFcr, 0xC1);
  uint8_t after = m.In(base + kIir);
  if ((before & 0xC0) != 0xC0) {
    m.Out(base + kFcr, 0x01);
    m.Out(base + kFcr, 0x00);
  }
  // The value used is the one read while the FIFO was requested: 00h in the top bits gives 0 (no
  // FIFO at all), 80h gives 2 (the 16550) and C0h gives 3 (the 16550A).
  switch (after >> 6) {
    case 0: return 2;
    case 2: return 3;
    case 3: return 4;
    default: return -1;
  }
}

TEST(UartType, DetectionTellsAllFourApartAndLeavesTheFifoAsFound) {
  const std::pair<UartType, int> cases[] = {
      {UartType::k8250B, 1}, {UartType::k16450, 2}, {UartType::k16550, 3}, {UartType::k16550A, 4}};
  for (auto [type, expected] : cases) {
    SerialMachine s({.type = type});
    EXPECT_EQ(DetectType(*s.m, SerialMachine::kBase), expected);
    // With the FIFO off at the start, detection must turn it off again, so bits 6-7 read 0 for the
    // two FIFO types as well.
    EXPECT_EQ(s.In(kIir) & 0xC0, 0) << "type " << expected;
  }
}

TEST(UartType, UnmappedBaseReadsFFAndIsNoUart) {
  SerialMachine s;
  for (uint16_t reg = 0; reg < 8; ++reg) {
    // The write of 00h comes first, so the FFh read back shows that nothing at this base stored
    // it.
    s.m->Out(uint16_t(0x2F8 + reg), 0x00);
    EXPECT_EQ(s.m->In(uint16_t(0x2F8 + reg)), 0xFF);
  }
  EXPECT_EQ(DetectType(*s.m, 0x2F8), 0);
}

// A receive handler at vector 0Ch that drains RBR and sends the EOI.
struct ReceiveHandler {
  // The vector keeps a pointer to this object and a reference to the machine, so both must stay in
  // place and alive for as long as the interrupt can be delivered.
  explicit ReceiveHandler(SerialMachine& s) {
    s.m->cpu().SetVector(SerialMachine::kVector, pc::MakeVector([this, &s](pc::Regs&) {
                           ++calls;
                           while (s.In(kLsr) & kLsrDataReady) got += char(s.In(kRbr));
                           // Without the EOI the PIC would keep IRQ 4 in service and hold back the
                           // next request.
                           s.m->Out(0x20, 0x20);
                         }));
  }
  int calls = 0;
  std::string got;
};

TEST(UartIrq, ReceivedByteInterruptsOnlyWithOut2AndIerBit0) {
  struct Case {
    uint8_t ier, mcr;
    bool delivered;
  };
  const Case cases[] = {
      {kIerRxData, kMcrDtr | kMcrRts | kMcrOut2, true},
      {0x00, kMcrDtr | kMcrRts | kMcrOut2, false},
      {kIerModem | kIerLineStatus, kMcrOut2, false},  // other sources only
      {kIerRxData, kMcrDtr | kMcrRts, false},         // OUT2 low: the IRQ is not driven
      {kIerRxData, kMcrDtr | kMcrRts | kMcrOut1, false},
  };
  for (const Case& c : cases) {
    SerialMachine s;
    ReceiveHandler h(s);
    s.UnmaskIrq();
    s.Out(kMcr, c.mcr);
    // Clears modem deltas before IER is written, so that in the case with the modem source enabled
    // the byte is the only event that could interrupt.
    s.In(kMsr);
    s.Out(kIer, c.ier);
    s.line.Send("A");
    s.Service();
    EXPECT_EQ(h.calls, c.delivered ? 1 : 0) << "IER " << int(c.ier) << " MCR " << int(c.mcr);
    EXPECT_EQ(h.got, c.delivered ? "A" : "");
    // The line is low in every case, for different reasons: the handler drained the byte, the
    // source is not enabled, or OUT2 keeps the request from being driven.
    EXPECT_EQ(s.uart().IrqLine(), false);
  }
}

TEST(UartIrq, MaskedIrqWaitsInIrrUntilUnmasked) {
  SerialMachine s;
  ReceiveHandler h(s);
  s.Out(kMcr, kMcrDtr | kMcrRts | kMcrOut2);
  s.Out(kIer, kIerRxData);
  s.line.Send("B");
  s.Service();
  EXPECT_EQ(h.calls, 0);
  // 10h is 1 << 4, the request bit of IRQ 4: the PIC latches the edge even while the mask holds it
  // back.
  EXPECT_EQ(s.m->pic().Irr(0), 0x10);
  // No service point follows, so the write to the mask register must itself deliver the latched
  // request.
  s.UnmaskIrq();
  EXPECT_EQ(h.got, "B");
}

TEST(UartIrq, HandlerThatEnablesInterruptsIsNotReenteredBeforeItsEoi) {
  SerialMachine s;
  int depth = 0, max_depth = 0;
  std::string got;
  s.m->cpu().SetVector(SerialMachine::kVector, pc::MakeVector([&](pc::Regs&) {
                         max_depth = std::max(max_depth, ++depth);
                         s.m->cpu().Sti();  // as a receive handler that lets the timer in does
                         // Reading RBR empties the receiver and lets the line fall. The byte sent
                         // below then raises it again as a new edge, while IRQ 4 is still in
                         // service.
                         got += char(s.In(kRbr));
                         // Two more bytes are sent, at lengths 1 and 2, which gives "xyy"; at
                         // length 3 the chain ends.
                         if (got.size() < 3) {
                           s.line.Send("y");
                           s.Service();  // the next byte raises the line again during the handler
                         }
                         // Interrupts go off before the EOI. With them on, the EOI would free the
                         // waiting request at once and the handler would be entered again before
                         // depth is lowered, making max_depth 2.
                         s.m->cpu().Cli();
                         s.m->Out(0x20, 0x20);
                         --depth;
                       }));
  s.UnmaskIrq();
  s.Out(kMcr, kMcrOut2);
  s.Out(kIer, kIerRxData);
  s.line.Send("x");
  s.Service();
  EXPECT_EQ(max_depth, 1);
  EXPECT_EQ(got, "xyy");
}

TEST(UartIir, SourcesReportedInPriorityOrder) {
  // A type without a FIFO holds one received byte, so the second byte overruns, and IIR bits 6-7
  // stay 0, which lets the checks compare with the bare source codes.
  SerialMachine s({.type = UartType::k16450});
  s.Out(kMcr, kMcrLoop);  // all four sources at once, without the line
  // Entering loopback with the outputs low drops the modem inputs. This read clears those deltas,
  // so that only the DSR change made below is reported.
  s.In(kMsr);
  s.Out(kIer, 0x0F);  // THR empty: a transmitter interrupt at once
  s.Out(kThr, 'a');
  s.Out(kThr, 'b');                 // the receiver is full: overrun
  s.Out(kMcr, kMcrLoop | kMcrDtr);  // DSR changes
  // From here each source is removed by its own register: LSR clears the line status, RBR the
  // received data, the IIR read itself the transmitter source, and MSR the modem deltas. The next
  // read of IIR then shows the next lower source.
  EXPECT_EQ(s.In(kIir), kIirLineStatus);
  EXPECT_EQ(s.In(kLsr), kLsrDataReady | kLsrOverrun | kLsrThre | kLsrTemt);
  EXPECT_EQ(s.In(kIir), kIirRxData);
  EXPECT_EQ(s.In(kRbr), 'a');
  EXPECT_EQ(s.In(kIir), kIirThre) << "this read clears it";
  EXPECT_EQ(s.In(kIir), kIirModem);
  EXPECT_EQ(s.In(kMsr), kMsrDsr | kMsrDdsr);
  EXPECT_EQ(s.In(kIir), kIirNone);
}

TEST(UartFifo, ReceivedDataInterruptAtTheTriggerLevel) {
  const std::pair<uint8_t, int> cases[] = {{0x01, 1}, {0x41, 4}, {0x81, 8}, {0xC1, 14}};
  for (auto [fcr, level] : cases) {
    SerialMachine s;
    s.Out(kFcr, fcr);
    s.Out(kIer, kIerRxData);
    for (int n = 1; n <= 16; ++n) {
      s.line.Send("x");
      // Service is used and not Pass, so no time goes by and the character timeout cannot take the
      // place of the trigger level in IIR.
      s.Service();
      EXPECT_EQ(s.In(kIir), n >= level ? kIirFifoOn | kIirRxData : kIirFifoOn | kIirNone)
          << "trigger " << level << " with " << n << " bytes";
    }
  }
}

TEST(UartFifo, CharacterTimeoutAfterFourCharacterTimes) {
  SerialMachine s;
  // The trigger is 14 and three bytes arrive, so the level is not reached and only the timeout can
  // report them.
  s.Out(kFcr, 0xC1);
  s.Out(kIer, kIerRxData);
  s.line.Send("abc");
  s.Service();
  EXPECT_EQ(s.uart().Deadline(), 4166);  // four times 1041.67 us
  // The deadline is at 4166: this pass ends at 4168 - 100 = 4068, just before it, and the next one
  // at 4168, just after it.
  s.Pass(4 * kCharUs - 100);
  EXPECT_EQ(s.In(kIir), kIirFifoOn | kIirNone);
  s.Pass(100);
  EXPECT_EQ(s.In(kIir), kIirFifoOn | kIirTimeout);
  EXPECT_EQ(s.In(kRbr), 'a');
  EXPECT_EQ(s.In(kIir), kIirFifoOn | kIirNone) << "a read restarts the timer";
  s.Pass(1);
  s.Pass(4 * kCharUs);
  EXPECT_EQ(s.In(kIir), kIirFifoOn | kIirTimeout);
  // One byte was read above, so these two reads take the last of the three and leave the FIFO
  // empty; after that even ten character times report nothing.
  s.In(kRbr);
  s.In(kRbr);
  s.Pass(1);
  s.Pass(10 * kCharUs);
  EXPECT_EQ(s.In(kIir), kIirFifoOn | kIirNone) << "no timeout with the FIFO empty";
}

TEST(UartReceive, TakesFromTheLineOnlyWhatTheReceiverHolds) {
  const std::pair<UartType, size_t> cases[] = {{UartType::k16450, 1}, {UartType::k16550, 1}, {UartType::k16550A, 16}};
  for (auto [type, holds] : cases) {
    SerialMachine s({.type = type});
    // The 16550 reports a FIFO but still holds one byte with it enabled, and on the 16450 the
    // write changes nothing. Only the 16550A makes room for 16, leaving 20 - 16 = 4 bytes in the
    // line.
    s.Out(kFcr, 0xC1);
    s.line.Send(std::string(20, 'z'));
    s.Service();
    EXPECT_EQ(s.line.Pending(), 20 - holds);
    // A full receiver tells the line it wants no more, so the rest waits there and no overrun
    // arises. Each drain below makes room for the next service.
    EXPECT_FALSE(s.line.WantsReceive());
    EXPECT_EQ(s.In(kLsr) & kLsrOverrun, 0);
    std::string got;
    while (got.size() < 20) {
      while (s.In(kLsr) & kLsrDataReady) got += char(s.In(kRbr));
      s.Service();
    }
    EXPECT_EQ(got, std::string(20, 'z'));
    EXPECT_TRUE(s.line.WantsReceive());
  }
}

TEST(UartReceive, WithItsInterruptTurnedOffTheReceiverLeavesBytesInTheLine) {
  // A driver's open turns the receive interrupt off and clears the receiver
  // (RBR read, FIFO switched): the caller's bytes must still be in the line.
  // Turning the interrupt on, or polling LSR and waiting, takes them in.
  for (bool polled : {false, true}) {
    SerialMachine s;
    // The explicit write matters. A UART whose IER has not been written takes bytes at its first
    // service, as the test before this one relies on.
    s.Out(kIer, 0);
    s.line.Send("early");
    s.Service();
    EXPECT_EQ(s.line.Pending(), 5u);
    EXPECT_FALSE(s.line.WantsReceive());
    s.In(kRbr);
    s.Out(kFcr, 0xC1);
    s.Out(kFcr, 0x00);
    std::string got;
    if (polled) {
      while (got.size() < 5) {
        // The body is empty because the LSR reads themselves must move things on: no call to
        // Service is made, yet the bytes have to come in from the line.
        while (!(s.In(kLsr) & kLsrDataReady)) {
        }
        got += char(s.In(kRbr));
      }
    } else {
      s.Out(kIer, kIerRxData);
      // The first service after the enable leaves all five bytes in the line; those in the loop
      // below take them.
      s.Service();
      EXPECT_EQ(s.line.Pending(), 5u) << "a receiver turned on starts at the service after the next";
      while (got.size() < 5) {
        s.Service();
        while (s.In(kLsr) & kLsrDataReady) got += char(s.In(kRbr));
      }
    }
    EXPECT_EQ(got, "early") << (polled ? "polled" : "interrupt on");
  }
}

TEST(UartReceive, AnInterruptEdgesOffAndOnAgainDoesNotHoldTheReceiver) {
  // An interrupt routine ends with IER off and back on for a fresh edge: no
  // service between, so no byte could have come in, and the receiver goes on
  // taking at the next service. A service between, or IER back with other
  // sources (an open), holds it until the service after the next.
  struct Case {
    const char* name;
    bool service_between;
    uint8_t back;
    bool taken_at_next;
  };
  const Case cases[] = {{"edge", false, kIerRxData | kIerThre, true},
                        {"service between", true, kIerRxData | kIerThre, false},
                        {"other sources", false, kIerRxData, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SerialMachine s;
    s.Out(kIer, kIerRxData | kIerThre);
    s.Service();
    s.line.Send("ab");
    s.Out(kIer, 0);
    if (c.service_between) s.Service();
    s.Out(kIer, c.back);
    s.Service();
    EXPECT_EQ((s.In(kLsr) & kLsrDataReady) != 0, c.taken_at_next);
    s.Service();
    EXPECT_TRUE(s.In(kLsr) & kLsrDataReady);
    EXPECT_EQ(s.In(kRbr), 'a');
  }
}

TEST(UartReceive, ByteAtAFullReceiverIsLostAsOverrun) {
  const std::pair<UartType, int> cases[] = {{UartType::k16450, 1}, {UartType::k16550A, 16}};
  for (auto [type, holds] : cases) {
    SerialMachine s({.type = type});
    s.Out(kFcr, 0xC1);
    // Loopback is needed to cause an overrun, because the line hands over no more than fits while
    // THR writes reach the receiver whether or not it has room.
    s.Out(kMcr, kMcrLoop);
    // The bound is inclusive, so one byte too many is sent: 2 for the 16450 and 17 for the 16550A.
    // The last one, 'b' or 'q', is lost.
    for (int i = 0; i <= holds; ++i) s.Out(kThr, uint8_t('a' + i));
    EXPECT_EQ(s.In(kLsr) & (kLsrOverrun | kLsrDataReady), kLsrOverrun | kLsrDataReady);
    EXPECT_EQ(s.In(kLsr) & kLsrOverrun, 0) << "reading LSR clears overrun";
    std::string got;
    while (s.In(kLsr) & kLsrDataReady) got += char(s.In(kRbr));
    EXPECT_EQ(got, std::string("abcdefghijklmnopq").substr(0, size_t(holds))) << "the first bytes stay";
  }
}

TEST(UartThre, InterruptRaisedWhenEnabledClearedByIirReadOrThrWrite) {
  SerialMachine s;
  s.Out(kIer, kIerThre);
  EXPECT_EQ(s.In(kIir), kIirThre) << "IER bit 1 going 0 -> 1 with THR empty";
  EXPECT_EQ(s.In(kIir), kIirNone) << "the read that reported it cleared it";
  // Writing the same value again is not an edge. Bit 1 has to pass through 0, as in the next two
  // writes, before the enable raises the interrupt again.
  s.Out(kIer, kIerThre);
  EXPECT_EQ(s.In(kIir), kIirNone) << "no 0 -> 1 edge";
  s.Out(kIer, 0);
  s.Out(kIer, kIerThre);
  EXPECT_EQ(s.In(kIir), kIirThre);
  // Without pacing the byte goes straight to the line, so the write clears the interrupt and the
  // THR that empties at once raises a new one.
  s.Out(kThr, 'x');
  EXPECT_EQ(s.In(kIir), kIirThre) << "THR emptied again";
  EXPECT_EQ(s.line.Output(), "x");

  // A read of IIR reporting a higher source leaves it pending.
  s.Out(kIer, 0);
  s.Out(kIer, kIerThre | kIerRxData);
  s.line.Send("r");
  s.Service();  // the receiver turned on again starts at the next service
  s.Service();
  EXPECT_EQ(s.In(kIir), kIirRxData);
  s.In(kRbr);
  EXPECT_EQ(s.In(kIir), kIirThre);
}

TEST(UartThre, HandlerSendingOneBytePerInterruptGetsAnInterruptPerByte) {
  // With and without reading IIR first: either way the THR write ends the
  // pending interrupt and the empty THR raises a new edge.
  for (bool reads_iir : {true, false}) {
    SerialMachine s;
    std::string text = "hello, world";
    size_t next = 0;
    s.m->cpu().SetVector(SerialMachine::kVector, pc::MakeVector([&](pc::Regs&) {
                           // The mask removes the FIFO bits before the compare. When IIR is not
                           // read, the handler relies on THRE being the only source enabled.
                           bool thre = !reads_iir || (s.In(kIir) & 0x0F) == kIirThre;
                           if (thre && next < text.size()) s.Out(kThr, uint8_t(text[next++]));
                           s.m->Out(0x20, 0x20);
                         }));
    s.UnmaskIrq();
    s.Out(kMcr, kMcrDtr | kMcrRts | kMcrOut2);
    // This single write sends the whole text: the enable raises the first interrupt and each THR
    // write inside the handler raises the next, with no service point in between. After the last
    // character the handler writes nothing, so no further edge comes.
    s.Out(kIer, kIerThre);
    EXPECT_EQ(s.line.Output(), text) << (reads_iir ? "reading IIR" : "not reading IIR");
  }
}

TEST(UartThre, ThrWriteGivesANewEdgeOnlyWhenNothingElseHoldsTheLineUp) {
  // The transmitter-empty interrupt ends with the write and begins again as
  // the byte leaves: the PIC sees the line fall and rise, unless another
  // source keeps the line up in between.
  struct Case {
    const char* what;
    uint8_t ier;
    bool modem_change;
    bool received;
    bool edge;
  };
  const Case cases[] = {
      {"THR alone", kIerThre, false, false, true},
      {"a modem change waiting behind it", kIerThre | kIerModem, true, false, false},
      {"received data reported before it", kIerThre | kIerRxData, false, true, false},
      {"a modem change it does not report", kIerThre, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SerialMachine s;
    s.m->cpu().Cli();  // the PIC latches requests; nothing takes them
    s.UnmaskIrq();
    s.Out(kMcr, kMcrDtr | kMcrRts | kMcrOut2);
    s.Out(kIer, c.ier);
    if (c.received) {
      s.line.Send("r");
      s.Service();
      s.Service();
    }
    if (c.modem_change) {
      // DSR falls in two of the cases, but only the one with the modem bit set in IER lets that
      // change hold the line up.
      s.line.SetDsr(false);
      s.Service();
    }
    ASSERT_TRUE(s.uart().IrqLine());
    // Take the request and end it, so that IRR shows the next edge.
    ASSERT_EQ(s.m->pic().Pending(), SerialMachine::kIrq);
    // Acknowledge moves the request from IRR to in-service and the EOI ends it. The UART's line is
    // still up, but IRR stays clear because the PIC latches edges and not the level.
    s.m->pic().Acknowledge(SerialMachine::kIrq);
    s.m->Out(0x20, 0x20);
    ASSERT_EQ(s.m->pic().Irr(0) & (1 << SerialMachine::kIrq), 0);
    s.Out(kThr, 'x');
    // With THR alone the line falls and rises, so bit 4 is latched again. With a modem change or a
    // received byte also pending the line does not fall, and IRR stays 0 although IrqLine is true
    // in all four cases.
    EXPECT_EQ((s.m->pic().Irr(0) >> SerialMachine::kIrq) & 1, c.edge ? 1 : 0);
    EXPECT_TRUE(s.uart().IrqLine());
    EXPECT_EQ(s.line.Output(), "x");
  }
}

TEST(UartThre, LineThatRefusesOutputHoldsThrAndLowersCts) {
  SerialMachine s;
  s.Out(kIer, kIerThre);
  // These two reads clear the interrupt raised by the enable and any modem deltas, so that what is
  // seen later comes from the blocked line.
  s.In(kIir);
  s.In(kMsr);
  s.line.SetOutputBlocked(true);
  s.Out(kThr, 'a');
  EXPECT_EQ(s.In(kLsr) & (kLsrThre | kLsrTemt), 0);
  // This read also clears the delta, so the DCTS expected after the line is freed belongs to CTS
  // rising again and is not a leftover of its fall.
  EXPECT_EQ(s.In(kMsr) & (kMsrCts | kMsrDcts), kMsrDcts);
  EXPECT_EQ(s.In(kIir), kIirNone);
  s.Service();
  EXPECT_EQ(s.line.Output(), "");
  s.line.SetOutputBlocked(false);
  // The held byte is offered again at a service point; freeing the line does not send it by
  // itself.
  s.Service();
  EXPECT_EQ(s.line.Output(), "a");
  EXPECT_EQ(s.In(kLsr) & (kLsrThre | kLsrTemt), kLsrThre | kLsrTemt);
  EXPECT_EQ(s.In(kMsr) & (kMsrCts | kMsrDcts), kMsrCts | kMsrDcts);
  EXPECT_EQ(s.In(kIir), kIirThre);
}

TEST(UartThre, PolledByteTheLineRefusesLeavesNoTransmitterInterrupt) {
  // A program that polls with the THR interrupt off, then turns it on while
  // the line still holds its last byte, gets the interrupt only once THR
  // has emptied.
  SerialMachine s;
  // The line takes 'a' at once. 'b' is the byte it refuses, and it stays in THR while the
  // interrupt is enabled.
  s.Out(kThr, 'a');
  s.line.SetOutputBlocked(true);
  s.Out(kThr, 'b');
  s.Out(kIer, kIerThre);
  EXPECT_EQ(s.In(kLsr) & kLsrThre, 0);
  EXPECT_EQ(s.In(kIir), kIirNone) << "THR is full";
  s.line.SetOutputBlocked(false);
  s.Service();
  EXPECT_EQ(s.line.Output(), "ab");
  EXPECT_EQ(s.In(kIir), kIirThre);
}

TEST(UartLoopback, OutputsLoopToInputsAndTransmitterToReceiver) {
  const std::pair<uint8_t, uint8_t> cases[] = {
      {0, 0}, {kMcrDtr, kMsrDsr}, {kMcrRts, kMsrCts}, {kMcrOut1, kMsrRi}, {kMcrOut2, kMsrDcd}, {0x0F, 0xF0},
  };
  for (auto [mcr, msr] : cases) {
    SerialMachine s;
    // The modem inputs now come from the MCR bits alone. With MCR 0 they all read low although the
    // line has its signals up, and 0Fh raises all four as F0h.
    s.Out(kMcr, uint8_t(kMcrLoop | mcr));
    EXPECT_EQ(s.In(kMsr) & 0xF0, msr) << "MCR " << int(mcr);
  }

  SerialMachine s;
  size_t controls = s.line.Controls().size();
  s.Out(kIer, kIerRxData);
  // OUT2 is set so that the IrqLine check below can only be false because of loopback, and DTR and
  // RTS are low so that a change passed on to the line would show up in Controls.
  s.Out(kMcr, kMcrLoop | kMcrOut2);
  s.line.Send("far");
  s.Out(kThr, 'L');
  s.Service();
  EXPECT_EQ(s.In(kRbr), 'L');
  EXPECT_EQ(s.In(kLsr) & kLsrDataReady, 0) << "the line is not read in loopback";
  EXPECT_EQ(s.line.Output(), "");
  EXPECT_EQ(s.line.Controls().size(), controls) << "the line keeps DTR and RTS";
  s.Out(kThr, 'M');
  EXPECT_EQ(s.In(kIir), kIirRxData);
  EXPECT_FALSE(s.uart().IrqLine()) << "no IRQ reaches the PIC in loopback";
  // 'M' has to be read before loopback ends, because the receiver would otherwise still hold it
  // and the next read would not give the 'f' that waited in the line.
  s.In(kRbr);
  s.Out(kMcr, kMcrDtr | kMcrRts | kMcrOut2);
  s.Service();
  EXPECT_EQ(s.In(kRbr), 'f');
  EXPECT_EQ(s.In(kMsr) & 0xF0, kMsrDcd | kMsrDsr | kMsrCts);
}

TEST(UartMsr, DeltasSetByChangesAndClearedByRead) {
  SerialMachine s;
  s.Out(kIer, kIerModem);
  s.Out(kMcr, kMcrDtr | kMcrRts | kMcrOut2);
  EXPECT_EQ(s.In(kMsr), kMsrDcd | kMsrDsr | kMsrCts) << "no deltas at power-on";
  s.line.SetCarrier(false);
  s.Service();
  EXPECT_EQ(s.In(kIir), kIirModem);
  EXPECT_EQ(s.In(kMsr), kMsrDsr | kMsrCts | kMsrDdcd);
  EXPECT_EQ(s.In(kMsr), kMsrDsr | kMsrCts);
  EXPECT_EQ(s.In(kIir), kIirNone);

  s.line.SetRing(true);
  s.Service();
  EXPECT_EQ(s.In(kMsr), kMsrRi | kMsrDsr | kMsrCts) << "no TERI on the leading edge";
  s.line.SetRing(false);
  // No service point follows: the MSR read must sample the line itself. It then reports both
  // changes together, the end of the ring as TERI and the fall of CTS as DCTS.
  s.line.SetCts(false);
  EXPECT_EQ(s.In(kMsr), kMsrDsr | kMsrTeri | kMsrDcts) << "changes seen by the read itself";
}

TEST(UartLcr, DivisorLatchFormatAndNoInterruptsWhileDlab) {
  SerialMachine s;
  s.Out(kIer, kIerRxData);
  s.Out(kMcr, kMcrOut2);
  s.Out(kLcr, kLcrDlab | 0x03);
  // With DLAB set, offsets 0 and 1 are the divisor bytes and not RBR/THR and IER. The divisor is
  // 30h = 48, and 115200 / 48 = 2400 bps.
  s.Out(kDll, 0x30);
  s.Out(kDlm, 0x00);
  EXPECT_EQ(s.In(kDll), 0x30);
  EXPECT_EQ(s.In(kDlm), 0x00);
  EXPECT_EQ(s.line.Format().bps, 9600u) << "the divisor counts once DLAB is cleared";
  s.line.Send("d");
  s.Service();
  EXPECT_EQ(s.In(kIir) & 0x0F, kIirNone);
  EXPECT_FALSE(s.uart().IrqLine());
  // 1Ah clears DLAB, which puts the divisor into effect and lets the waiting byte drive the line.
  // Its other bits give 7 data bits, one stop bit and even parity.
  s.Out(kLcr, 0x1A);
  EXPECT_TRUE(s.uart().IrqLine());
  EXPECT_EQ(s.In(kIer), kIerRxData);
  EXPECT_EQ(s.line.Format().bps, 2400u);
  EXPECT_EQ(s.line.Format().data_bits, 7);
  EXPECT_EQ(s.line.Format().parity, pc::Parity::kEven);
  EXPECT_EQ(s.line.Format().stop_bits, 1);

  // Bit 3 turns parity on, and bits 4 and 5 choose the kind. The last entry, 13h, has bit 4 set
  // without bit 3 and so still means no parity.
  const std::pair<uint8_t, pc::Parity> parities[] = {{0x03, pc::Parity::kNone},  {0x0B, pc::Parity::kOdd},
                                                     {0x1B, pc::Parity::kEven},  {0x2B, pc::Parity::kMark},
                                                     {0x3B, pc::Parity::kSpace}, {0x13, pc::Parity::kNone}};
  for (auto [lcr, parity] : parities) {
    s.Out(kLcr, lcr);
    EXPECT_EQ(s.line.Format().parity, parity) << "LCR " << int(lcr);
  }
  s.Out(kLcr, 0x07);
  EXPECT_EQ(s.line.Format().stop_bits, 2);
  EXPECT_EQ(s.line.Format().data_bits, 8);
}

TEST(UartModemControl, DtrAndRtsGoToTheLine) {
  SerialMachine s;
  EXPECT_TRUE(s.line.Dtr() && s.line.Rts()) << "the line is handed over with DTR and RTS up";
  size_t before = s.line.Controls().size();
  // Both signals are already up, so this write reports nothing to the line; the two writes after
  // it make the only two entries expected below.
  s.Out(kMcr, kMcrDtr | kMcrRts | kMcrOut2);
  s.Out(kMcr, kMcrOut2);
  s.Out(kMcr, kMcrDtr);
  using C = std::pair<bool, bool>;
  EXPECT_EQ(std::vector<C>(s.line.Controls().begin() + long(before), s.line.Controls().end()),
            (std::vector<C>{{false, false}, {true, false}}));
}

TEST(UartPacing, ThrAndShiftRegisterEmptyAtTheLineRate) {
  SerialMachine s({.pace = true});
  s.Out(kThr, 'a');
  EXPECT_EQ(s.In(kLsr) & (kLsrThre | kLsrTemt), kLsrThre) << "moved on to the shift register";
  s.Out(kThr, 'b');
  EXPECT_EQ(s.In(kLsr) & (kLsrThre | kLsrTemt), 0);
  // The line gets a byte when it enters the shift register and not when its last bit is out, so
  // "a" is there while TEMT is still clear.
  EXPECT_EQ(s.line.Output(), "a");
  EXPECT_EQ(s.uart().Deadline(), kCharUs);
  // After one character time the shift register is free and 'b' moves into it, so THRE returns.
  // TEMT needs a second character time.
  s.Pass(kCharUs);
  EXPECT_EQ(s.line.Output(), "ab");
  EXPECT_EQ(s.In(kLsr) & (kLsrThre | kLsrTemt), kLsrThre);
  s.Pass(kCharUs);
  EXPECT_EQ(s.In(kLsr) & (kLsrThre | kLsrTemt), kLsrThre | kLsrTemt);
}

TEST(UartPacing, PollingProgramSendsAtTheLineRateWithoutSpinning) {
  SerialMachine s({.pace = true});
  for (int i = 0; i < 100; ++i) {
    while (!(s.In(kLsr) & kLsrThre)) {
    }
    s.Out(kThr, uint8_t('0' + i % 10));
  }
  EXPECT_EQ(s.line.Output().size(), 99u) << "the last byte is still in THR";
  EXPECT_GE(s.m->clock().NowUs(), 98 * 1041);
  EXPECT_LE(s.m->clock().NowUs(), 99 * kCharUs);
}

TEST(UartPacing, TheProgramsEndLeavesNothingInTheTransmitter) {
  // Paced, with the FIFO on and off: what THR and the FIFO hold when the
  // program ends still reaches the line, at the line rate; unpaced, a line
  // that refused the last byte gets it once it takes output again.
  for (uint8_t fcr : {0x00, 0xC1}) {
    SerialMachine s({.pace = true});
    s.Out(kFcr, fcr);
    for (char c : std::string("abcd")) s.Out(kThr, uint8_t(c));
    EXPECT_EQ(s.line.Output(), "a");
    s.m->ProgramEnded();
    EXPECT_EQ(s.line.Output(), fcr ? "abcd" : "ad") << "a full THR takes the latest byte";
    EXPECT_NEAR(double(s.clock.NowUs()), double(fcr ? 3 * kCharUs : kCharUs), 2.0);
  }
  SerialMachine s;
  s.line.SetOutputBlocked(true);
  s.Out(kThr, 'z');
  s.clock.At(500000, [&] { s.line.SetOutputBlocked(false); });
  s.m->ProgramEnded();
  EXPECT_EQ(s.line.Output(), "z");
  // One that never takes it again is given up.
  SerialMachine stuck;
  stuck.line.SetOutputBlocked(true);
  stuck.Out(kThr, 'z');
  stuck.m->ProgramEnded();
  EXPECT_EQ(stuck.line.Output(), "");
  EXPECT_LE(stuck.clock.NowUs(), pc::Uart::kFinishSlackUs + 2 * kCharUs);
}

TEST(UartIdle, PollingLsrForInputWaitsOnTheHost) {
  SerialMachine s;
  s.clock.At(5000000, [&] { s.line.Send("x"); });
  int polls = 0;
  while (!(s.In(kLsr) & kLsrDataReady)) ++polls;
  // The time must match exactly: the wait ends at the scheduled send and does not run past it. The
  // low poll count shows that the clock jumps ahead.
  EXPECT_EQ(s.clock.NowUs(), 5000000);
  EXPECT_LT(polls, 40);
  EXPECT_EQ(s.In(kRbr), 'x');
}

TEST(UartIdle, PollingLsrForThrWaitsOnTheHostWhileReceivedDataWaits) {
  // The program waits to send while a received byte sits unread in RBR
  // (its own buffer is full): every poll reads DR set and THRE clear.
  for (bool pace : {false, true}) {
    SerialMachine s({.pace = pace});
    s.line.Send("r");
    s.Service();
    s.line.SetOutputBlocked(true);
    s.Out(kThr, 'a');
    s.clock.At(3000000, [&] { s.line.SetOutputBlocked(false); });
    int polls = 0;
    while (!(s.In(kLsr) & kLsrThre) && polls < 100000) ++polls;
    EXPECT_LT(polls, 100) << (pace ? "paced" : "unpaced");
    EXPECT_GE(s.clock.NowUs(), 3000000);
    EXPECT_EQ(s.In(kRbr), 'r');
  }
}

TEST(UartIdle, ReadingReceivedBytesIsActivity) {
  // A program that drains RBR while THR is busy never waits on the host
  // with bytes still in the FIFO.
  SerialMachine s({.pace = true});
  s.Out(kFcr, 0xC1);
  s.line.Send(std::string(16, 'f'));
  s.Service();
  s.Out(kThr, 'a');
  // With 'a' in the shift register, 'b' keeps THR full, so each LSR read below sees THRE clear, as
  // a program waiting to send would. The RBR read between the polls is what must prevent a wait.
  s.Out(kThr, 'b');
  uint64_t waits = s.m->idle().Waits();
  std::string got;
  while ((s.In(kLsr) & kLsrDataReady) && got.size() < 20) got += char(s.In(kRbr));
  EXPECT_EQ(got, std::string(16, 'f'));
  EXPECT_EQ(s.m->idle().Waits(), waits);
}

TEST(UartIdle, ADriverClearingPendingStateBetweenItsWritesNeverWaits) {
  // A driver's open and close read LSR, MSR, RBR and IIR to clear what is
  // pending, with register writes in between, several times over: none of
  // it is a poll, and the machine must not sleep on the host there.
  SerialMachine s;
  uint64_t waits = s.m->idle().Waits();
  for (int i = 0; i < 10; ++i) {
    s.Out(kIer, 0);
    for (uint8_t reg : {kLsr, kMsr, kRbr, kIir}) s.In(reg);
    s.Out(kMcr, kMcrDtr | kMcrRts | kMcrOut2);
  }
  EXPECT_EQ(s.m->idle().Waits(), waits);
  EXPECT_EQ(s.clock.NowUs(), 0);
}

// Kit A's send of one byte: MCR, MSR for CTS, LSR for THRE, THR.
void SendLikeKitA(SerialMachine& s, uint8_t ch) {
  // The values read are dropped and THR is written in any case, so the caller decides whether
  // there is room. The order of the four accesses is what matters here.
  s.Out(kMcr, kMcrDtr | kMcrRts | kMcrOut2);
  s.In(kMsr);
  s.In(kLsr);
  s.Out(kThr, ch);
}

TEST(UartFastPath, AChangeBetweenTwoSendsIsSeenByTheNextAccess) {
  // The send's accesses are answered from a kept summary of the UART's
  // state; each change between two sends must reach the next access.
  struct Case {
    const char* what;
    // The steps are plain function pointers, so the lambdas capture nothing and reach all state
    // through the machine they are given.
    void (*change)(SerialMachine&);
    void (*check)(SerialMachine&);
  };
  const Case cases[] = {
      {"an overrun in loopback",
       [](SerialMachine& s) {
         s.Out(kMcr, kMcrLoop | kMcrDtr | kMcrRts);
         s.Out(kThr, 'a');
         s.Out(kThr, 'b');
         // Leaving loopback must keep both the received byte and the error for the check. The lost
         // 'b' and the kept 'a' do not reach the line, so its output is still "x".
         s.Out(kMcr, kMcrDtr | kMcrRts | kMcrOut2);
       },
       [](SerialMachine& s) {
         EXPECT_EQ(s.In(kLsr), kLsrOverrun | kLsrDataReady | kLsrThre | kLsrTemt);
         EXPECT_EQ(s.In(kLsr), kLsrDataReady | kLsrThre | kLsrTemt) << "the error clears with its read";
         EXPECT_EQ(s.In(kRbr), 'a');
         EXPECT_EQ(s.line.Output(), "x");
       }},
      {"loopback on", [](SerialMachine& s) { s.Out(kMcr, kMcrLoop | kMcrRts); },
       [](SerialMachine& s) {
         EXPECT_EQ(s.In(kMsr) & 0xF0, kMsrCts);
         s.Out(kMcr, kMcrLoop | kMcrRts);
         s.Out(kThr, 'y');
         EXPECT_EQ(s.In(kRbr), 'y');
         EXPECT_EQ(s.line.Output(), "x");
       }},
      {"the divisor latch open", [](SerialMachine& s) { s.Out(kLcr, kLcrDlab | 0x03); },
       [](SerialMachine& s) {
         // The latch is open, so this offset takes the low divisor byte: 115200 / 6 = 19200 bps.
         // Sending the 6 as a character would show up in Output.
         s.Out(kThr, 6);
         s.Out(kLcr, 0x03);
         EXPECT_EQ(s.line.Format().bps, 19200u);
         EXPECT_EQ(s.line.Output(), "x");
       }},
      {"the line full", [](SerialMachine& s) { s.line.SetOutputBlocked(true); },
       [](SerialMachine& s) {
         SendLikeKitA(s, 'y');
         EXPECT_EQ(s.In(kLsr) & (kLsrThre | kLsrTemt), 0);
         // The send read MSR after the line was blocked, yet the delta is still here, so CTS falls
         // when a byte is refused and not at the blocking itself.
         EXPECT_EQ(s.In(kMsr) & (kMsrCts | kMsrDcts), kMsrDcts);
         s.line.SetOutputBlocked(false);
         s.Service();
         EXPECT_EQ(s.line.Output(), "xy");
         EXPECT_EQ(s.In(kLsr) & kLsrThre, kLsrThre);
       }},
      {"CTS dropped by the line", [](SerialMachine& s) { s.line.SetCts(false); },
       [](SerialMachine& s) { EXPECT_EQ(s.In(kMsr) & (kMsrCts | kMsrDcts), kMsrDcts); }},
      {"the transmitter interrupt on",
       [](SerialMachine& s) {
         s.UnmaskIrq();
         s.Out(kIer, kIerThre);
       },
       [](SerialMachine& s) {
         EXPECT_EQ(s.In(kIir), kIirThre);
         s.Out(kThr, 'y');
         EXPECT_EQ(s.In(kIir), kIirThre) << "THR emptied again: a fresh interrupt";
         EXPECT_EQ(s.line.Output(), "xy");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SerialMachine s;
    // Each case starts on a new machine with one finished send, which is why "x" leads the output
    // in the checks.
    SendLikeKitA(s, 'x');
    c.change(s);
    c.check(s);
  }
}

TEST(UartRobustness, RandomRegisterTrafficDoesNotCrash) {
  std::mt19937 rng(1954);
  for (UartType type : {UartType::k8250B, UartType::k16450, UartType::k16550, UartType::k16550A}) {
    for (bool pace : {false, true}) {
      SerialMachine s({.type = type, .pace = pace});
      s.m->cpu().SetVector(SerialMachine::kVector, pc::MakeVector([&](pc::Regs&) {
                             // Together the four reads clear each kind of source. The limit of 8
                             // rounds bounds the handler even if new events keep arriving.
                             for (int i = 0; i < 8 && !(s.In(kIir) & kIirNone); ++i) {
                               s.In(kLsr);
                               s.In(kRbr);
                               s.In(kMsr);
                             }
                             s.m->Out(0x20, 0x20);
                           }));
      s.UnmaskIrq();
      for (int i = 0; i < 20000; ++i) {
        uint32_t r = rng();
        // One random number supplies the whole step: bits 0-2 the register, 8-15 the value, 16-18
        // the operation and 24-31 its argument, such as a string of 1 to 20 bytes or a pass of up
        // to 2550 us.
        uint8_t reg = uint8_t(r & 7), value = uint8_t(r >> 8);
        switch ((r >> 16) % 8) {
          case 0: s.line.Send(std::string(1 + (r >> 24) % 20, char(value))); break;
          case 1: s.line.SetOutputBlocked(!((r >> 24) & 1)); break;
          case 2: s.line.SetSignals({bool(value & 1), bool(value & 2), bool(value & 4), bool(value & 8)}); break;
          case 3: s.Pass((r >> 24) * 10); break;
          case 4:
          case 5: s.Out(reg, value); break;
          default: {
            uint8_t v = s.In(reg);
            if (reg == kIir) {
              // These bits must stay 0 in any state, because DetectType takes a set bit here to
              // mean that there is no UART.
              EXPECT_EQ(v & 0x30, 0);
            }
          }
        }
      }
      // The line is freed and loopback and OUT2 are turned off, then a full second passes, so that
      // output still held back also runs through the model before the machine is destroyed.
      s.line.SetOutputBlocked(false);
      s.Out(kMcr, 0);
      s.Pass(1000000);
    }
  }
}

}  // namespace
