// The serial layer moving data on the model PC: the interrupt handler and
// its causes, the buffers' limits, line errors, both kinds of flow control in
// both directions, break, carrier and waiting for the output to drain.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "pc/pic.h"
#include "pc/ports.h"
#include "tests/kit_b/serial_fixture.h"

namespace {

using namespace kit_b;
using serial_test::ScriptedUart;
using serial_test::SerialTest;

// The flow characters in force after an open, until PortSetFlowChars stores others.
constexpr char kXon = '\x11', kXoff = '\x13';

// Runs on the base's default machine: COM1 alone, a 16550A and no pacing, so bytes move as soon as
// the devices are served.
class SerialData : public ::testing::Test, public SerialTest {
 protected:
  // The ASSERT leaves only this function when the open fails; the calling test still goes on.
  void Open(uint16_t in_size = 100, uint16_t out_size = 100) {
    s_.Init();
    PortOpen(s_, h_, 0, in_size, out_size);
    ASSERT_EQ(s_.PortError, kPortOk);
  }
  // Checks no errors on the way, so afterwards PortError tells of the last byte only.
  void Put(const std::string& text) {
    for (char c : text) PortPutChar(s_, h_, uint8_t(c));
  }
  // Asks PortCharReady before each read, so it never runs into the empty-buffer error. It returns
  // only what the interrupts have already stored, which is why tests call Pass first.
  std::string ReadAll() {
    std::string got;
    uint8_t c;
    while (PortCharReady(s_, h_)) {
      PortGetChar(s_, h_, c);
      got += char(c);
    }
    return got;
  }
  PortHandle h_ = nullptr;
};

TEST_F(SerialData, BytesGoBothWaysThroughTheInterrupts) {
  Open();
  line().Send("hello");
  Pass();
  EXPECT_EQ(h_->InCount, 5);
  uint8_t c = 0;
  // Peek positions count from 1, so 2 is the second waiting byte; peeking takes nothing out, and
  // ReadAll still gets all of "hello".
  PortPeekChar(s_, h_, c, 2);
  EXPECT_EQ(c, 'e');
  EXPECT_EQ(ReadAll(), "hello");
  Put("abc");
  EXPECT_EQ(h_->OutCount, 0) << "the first byte goes out at once, the rest by interrupt";
  Pass();
  EXPECT_EQ(line().Output(), "abc");
  EXPECT_EQ(h_->TxEmpty, 1);
  EXPECT_EQ(h_->TxActive, 0);
  // 0x3F9 is the interrupt enable register: 0x0D is received data (0x01), line status (0x04) and
  // modem status (0x08), without the transmitter bit 0x02.
  EXPECT_EQ(m_.In(0x3F9), 0x0D) << "the transmit interrupt is off again";
}

TEST_F(SerialData, BytesSentWhileThePortIsClosedReachThePortOpenedNext) {
  // The kit opens, closes and reopens its port at start-up; what the caller
  // types meanwhile is not cleared away by the reopen, nor taken into the
  // first port's buffer when the devices happen to be served while it is open.
  line().Send("early");
  Open();
  m_.ServiceDevices();
  PortClose(s_, h_);
  Pass();
  PortOpen(s_, h_, 0, 100, 100);
  ASSERT_EQ(s_.PortError, kPortOk);
  Pass();
  EXPECT_EQ(ReadAll(), "early");
}

TEST_F(SerialData, AnEmptyBufferGivesFFAnd2922AfterReporting12922) {
  Open();
  // Static because a lambda without captures can reach them; they are reset by hand since they
  // outlive a single run of the test.
  static uint16_t reported;
  static uint32_t data;
  reported = 0;
  h_->ErrorProc = [](uint32_t d, uint16_t n) {
    data = d;
    reported = n;
  };
  h_->ErrorData = 77;
  uint8_t c = 0;
  PortGetChar(s_, h_, c);
  EXPECT_EQ(c, 0xFF);
  EXPECT_EQ(s_.PortError, kPortBufferEmpty);
  // The callback gets the number with kReported added, while PortError ends up plain for an empty
  // buffer. Other errors, such as the bad argument below, keep the addition in PortError too.
  EXPECT_EQ(reported, kPortBufferEmpty + kReported);
  EXPECT_EQ(data, 77u);
  PortPeekChar(s_, h_, c, 1);
  EXPECT_EQ(s_.PortError, kPortBufferEmpty);
  // Position 101 lies beyond the 100-byte buffer, so it is a bad argument, whereas position 1 is
  // valid but finds nothing there.
  PortPeekChar(s_, h_, c, 101);
  EXPECT_EQ(s_.PortError, kPortBadArgument + kReported);
  // With PlainErrors set, the same bad call leaves its number without kReported.
  h_->PlainErrors = 1;
  PortPeekChar(s_, h_, c, 101);
  EXPECT_EQ(s_.PortError, kPortBadArgument);
}

TEST_F(SerialData, TheErrorNumbersOfEachOperation) {
  Open(20, 10);
  // Nothing leaves the port from here on, which the drain timeout and the full output buffer at
  // the end of the table depend on.
  line().SetOutputBlocked(true);
  struct Case {
    const char* what;
    std::function<void()> op;
    uint16_t error;
  } cases[] = {
      {"baud 109", [&] { PortSetLine(s_, h_, 109, 0, 8, 1); }, kPortBadBaud + kReported},
      {"baud 115201", [&] { PortSetLine(s_, h_, 115201, 0, 8, 1); }, kPortBadBaud + kReported},
      {"parity 5", [&] { PortSetLine(s_, h_, 2400, 5, 8, 1); }, kPortBadArgument + kReported},
      {"baud 110", [&] { PortSetLine(s_, h_, 110, 0, 8, 1); }, kPortOk},
      {"baud 115200", [&] { PortSetLine(s_, h_, 115200, 0, 8, 1); }, kPortOk},
      {"hw flow no options", [&] { PortSetHwFlow(s_, h_, true, 15, 10, 0); }, kPortBadArgument + kReported},
      {"hw flow high 21", [&] { PortSetHwFlow(s_, h_, true, 21, 10, 0x0A); }, kPortBadSize + kReported},
      {"hw flow low 9", [&] { PortSetHwFlow(s_, h_, true, 15, 9, 0x0A); }, kPortBadSize + kReported},
      {"hw flow low above high", [&] { PortSetHwFlow(s_, h_, true, 15, 16, 0x0A); }, kPortBadSize + kReported},
      {"hw flow off", [&] { PortSetHwFlow(s_, h_, false, 0, 0, 0); }, kPortOk},
      {"sw flow high 9", [&] { PortSetSwFlow(s_, h_, true, 9, 9, 0x01); }, kPortBadSize + kReported},
      {"sw flow obey only", [&] { PortSetSwFlow(s_, h_, true, 0, 0, 0x02); }, kPortOk},
      {"sw flow off", [&] { PortSetSwFlow(s_, h_, false, 0, 0, 0); }, kPortOk},
      {"drain timeout",
       [&] {
         // The cases share one port and run in order: "x" goes to the transmitter and "y" stays in
         // the ring of 10, so the next case's 11 bytes find room for 9 and the last one fails.
         Put("xy");
         PortWaitDrained(s_, h_, 2);
       },
       kPortTimeout + kReported},
      {"output full", [&] { Put(std::string(11, 'y')); }, kPortBufferFull + kReported},
  };
  for (const Case& c : cases) {
    // A value no operation gives, so a successful call must also store kPortOk rather than leave
    // PortError alone.
    s_.PortError = 4321;
    c.op();
    EXPECT_EQ(s_.PortError, c.error) << c.what;
  }
  PortClose(s_, h_);
  uint8_t c = 0;
  PortGetChar(s_, h_, c);
  EXPECT_EQ(s_.PortError, kPortNotOpen) << "a closed handle is refused, not used";
}

TEST_F(SerialData, SetLineWritesTheDivisorOrOnlyTheFormat) {
  Open();
  // The divisor is 115200 / baud, rounded down and split into low and high byte: 110 gives 1047,
  // or 0x0417, and 300 gives 384, or 0x0180.
  for (auto [baud, dll, dlm] : {std::tuple<uint32_t, uint8_t, uint8_t>{110, 0x17, 0x04},
                                {300, 0x80, 0x01},
                                {2400, 0x30, 0x00},
                                {14400, 0x08, 0x00},
                                {38400, 0x03, 0x00},
                                {57600, 0x02, 0x00},
                                {115200, 0x01, 0x00}}) {
    log_.Clear();
    PortSetLine(s_, h_, baud, kParityNone, 8, 1);
    EXPECT_EQ(log_.Writes(0x3F8), std::vector<uint8_t>{dll}) << baud;
    EXPECT_EQ(log_.Writes(0x3F9), std::vector<uint8_t>{dlm}) << baud;
    EXPECT_EQ(h_->Baud, baud);
  }
  log_.Clear();
  PortSetLine(s_, h_, 2400, kParityNone, 8, 1);
  // 0x80 in the line control register turns 0x3F8 and 0x3F9 into the divisor latches. It must be
  // taken off again before data can pass; 0x03 is 8 data bits, no parity, 1 stop bit.
  EXPECT_EQ(log_.Writes(0x3FB), (std::vector<uint8_t>{0x80, 0x03, 0x03}));
  EXPECT_EQ(line().Format().bps, 2400u);

  log_.Clear();
  // Baud 0 means keep the rate: only the format is written. 0x1E is 7 data bits (0x02), 2 stop
  // bits (0x04), parity on (0x08) and even (0x10).
  PortSetLine(s_, h_, 0, kParityEven, 7, 2);
  EXPECT_EQ(log_.Writes(0x3FB), std::vector<uint8_t>{0x1E});
  EXPECT_TRUE(log_.Writes(0x3F8).empty());
  EXPECT_EQ(line().Format().bps, 2400u);
  EXPECT_EQ(line().Format().parity, pc::Parity::kEven);
  uint32_t baud;
  uint8_t parity, data, stop;
  PortGetLine(s_, h_, baud, parity, data, stop, true);
  EXPECT_EQ(std::make_tuple(baud, parity, data, stop), std::make_tuple(2400u, kParityEven, uint8_t(7), uint8_t(2)));

  // A refused rate must leave the port as it was: no port writes, and the remembered baud and
  // format unchanged.
  for (uint32_t bad : {109u, 115201u}) {
    log_.Clear();
    PortSetLine(s_, h_, bad, kParityNone, 8, 1);
    EXPECT_TRUE(log_.outs.empty()) << bad;
    EXPECT_EQ(h_->Baud, 2400u);
    EXPECT_EQ(h_->LcrShadow, 0x1E);
  }
}

TEST_F(SerialData, OneInterruptTakesEveryPendingCause) {
  s_.Init();
  ScriptedUart fake(kScriptedBase);
  m_.io().Map(kScriptedBase, 8, &fake);
  PortOpen(s_, h_, kScriptedIndex, 100, 100);
  ASSERT_EQ(s_.PortError, kPortOk);
  // The fake raises no interrupt by itself, so "a" goes straight to the transmitter and "b" stays
  // queued for the interrupt raised below.
  Put("ab");
  ASSERT_EQ(fake.thr, "a");
  ASSERT_EQ(h_->OutCount, 1);
  h_->ModemStatus = 0x08;  // a carrier change not yet seen by the program
  // Received data, line status (a parity error), modem status, transmitter
  // empty (twice: the second finds nothing left to send): all in one
  // interrupt.
  fake.iir = {0x04, 0x06, 0x00, 0x02, 0x02};
  fake.rbr = {'x'};
  // 0x60 says the transmitter is empty and 0x04 is the parity error. The fake adds data ready
  // (0x01) while rbr holds bytes, and drops the error bit after one read, so the handler has to
  // remember it.
  fake.lsr = 0x64;
  // CTS and DSR are on (0x30) and CTS has changed (0x01). Joined to the 0x08 already noted, this
  // makes the 0x39 expected below; storing it plainly would lose the carrier change.
  fake.msr = 0x31;
  log_.Clear();
  // The test drives the IRQ line itself: it is raised, Sti lets the handler in, and lowering it
  // makes the next raise a new edge.
  m_.pic().SetIrqLine(3, true);
  m_.cpu().Sti();
  m_.pic().SetIrqLine(3, false);
  EXPECT_EQ(h_->InCount, 1);
  EXPECT_EQ(fake.thr, "ab") << "the transmitter-empty cause sent the queued byte";
  EXPECT_EQ(h_->OutCount, 0);
  EXPECT_EQ(h_->ModemStatus, 0x39) << "the old carrier delta is kept";
  EXPECT_EQ(h_->TxEmpty, 1);
  EXPECT_EQ(h_->TxActive, 0);
  EXPECT_EQ(log_.Writes(0x20), std::vector<uint8_t>{0x20}) << "one end of interrupt";
  std::vector<uint8_t> ier = log_.Writes(kScriptedBase + 1);
  // The last three writes are taken by iterator below, so there must be at least three.
  ASSERT_GE(ier.size(), 3u);
  EXPECT_EQ(std::vector<uint8_t>(ier.end() - 3, ier.end()), (std::vector<uint8_t>{0x0D, 0x00, 0x0D}))
      << "transmit interrupt off, then the re-arm";

  // The parity error comes with the byte it arrived with, once.
  uint8_t c = 0;
  PortGetChar(s_, h_, c);
  EXPECT_EQ(c, 'x');
  EXPECT_EQ(s_.PortError, kPortParityError + kReported);
  EXPECT_EQ(h_->LineStatus & 0x0E, 0);

  // FIFO mode: every byte the FIFO holds in one pass.
  fake.iir = {0xC4};
  fake.rbr = {'1', '2', '3'};
  m_.pic().SetIrqLine(3, true);
  m_.cpu().Sti();
  m_.pic().SetIrqLine(3, false);
  EXPECT_EQ(h_->InCount, 3);
  // The fake is local to this test while the machine and the serial layer outlive it, so the port
  // is closed while its UART still exists.
  PortClose(s_, h_);
}

TEST_F(SerialData, LineErrorsAreReportedInOrderOfPrecedence) {
  Open();
  // The bits are overrun 0x02, parity 0x04 and framing 0x08. With several set the lowest wins:
  // 0x0E reports overrun, 0x0C parity. The byte is delivered in each case.
  for (auto [lsr, error] : {std::pair<uint8_t, uint16_t>{0x0E, kPortOverrun},
                            {0x0C, kPortParityError},
                            {0x08, kPortFramingError},
                            {0x00, kPortOk}}) {
    line().Send("k");
    Pass();
    // Set after Pass, so that the interrupt which receives "k" cannot change it before the read.
    h_->LineStatus = lsr;
    uint8_t c = 0;
    PortGetChar(s_, h_, c);
    EXPECT_EQ(c, 'k');
    EXPECT_EQ(s_.PortError, error ? error + kReported : 0) << std::hex << int(lsr);
    EXPECT_EQ(h_->LineStatus & 0x0E, 0) << "all three bits cleared at once";
  }
}

TEST_F(SerialData, AFullInputBufferDropsAndTheNextReadReportsTheLoss) {
  Open(10, 10);
  line().Send("0123456789ABCDE");
  Pass(50);
  // 15 bytes come for 10 places: the oldest ten are kept and the five later ones are only counted.
  EXPECT_EQ(h_->InCount, 10);
  EXPECT_EQ(h_->Overflows, 5);
  uint8_t c = 0;
  PortGetChar(s_, h_, c);
  EXPECT_EQ(c, '0');
  EXPECT_EQ(s_.PortError, kPortBufferFull + kReported);
  EXPECT_EQ(h_->Overflows, 0);
  PortGetChar(s_, h_, c);
  EXPECT_EQ(s_.PortError, kPortOk);
  line().Send("F");
  Pass();
  EXPECT_EQ(ReadAll(), "23456789F") << "the ring wraps";

  // A flood of 65536 lost bytes is still reported.
  line().Send(std::string(10 + 65536, 'f'));
  while (line().Pending() > 0) Pass(100);
  // The count stops at its 16-bit maximum. Wrapping would bring 65536 losses back to 0, and the
  // next read would report nothing.
  EXPECT_EQ(h_->Overflows, 0xFFFF);
  PortGetChar(s_, h_, c);
  EXPECT_EQ(s_.PortError, kPortBufferFull + kReported);
  PortFlush(s_, h_, true, false);

  // A full output buffer drops the byte; what was queued still goes.
  line().SetOutputBlocked(true);
  Put("abcdefghijkl");  // "a" waits in THR, ten in the ring
  EXPECT_EQ(s_.PortError, kPortBufferFull + kReported);
  EXPECT_EQ(PortOutFree(s_, h_), 0);
  EXPECT_FALSE(PortTransmitReady(s_, h_));
  line().SetOutputBlocked(false);
  Pass();
  EXPECT_EQ(line().Output(), "abcdefghijk");
}

TEST_F(SerialData, XoffFromTheCallerHoldsOutputUntilXonAndNeitherIsInput) {
  Open();
  // Option 0x02 is obeying the caller's XOFF; it uses no buffer marks, so both may be 0.
  PortSetSwFlow(s_, h_, true, 0, 0, 0x02);
  line().Send(std::string("a") + kXoff + "b");
  Pass();
  // The state is 1 when flow control is on and nothing is held, 2 when the caller holds our output
  // and 3 when we hold the caller.
  EXPECT_EQ(PortSwFlowState(s_, h_), 2);
  Put("held");
  Pass(100);
  EXPECT_EQ(line().Output(), "");
  EXPECT_EQ(h_->OutCount, 4);
  EXPECT_EQ(h_->TxBlocked, 2);
  line().Send(std::string(1, kXon) + "c");
  Pass();
  EXPECT_EQ(line().Output(), "held");
  EXPECT_EQ(PortSwFlowState(s_, h_), 1);
  EXPECT_EQ(ReadAll(), "abc");

  // Resuming by hand, and other flow characters.
  PortSetFlowChars(s_, h_, 'Q', 'S', false);
  line().ClearOutput();
  line().Send("S");
  Pass();
  Put("xy");
  Pass();
  EXPECT_EQ(line().Output(), "");
  // The last argument releases held output even though the equal characters themselves are
  // refused.
  PortSetFlowChars(s_, h_, 'Q', 'Q', true);
  Pass();
  EXPECT_EQ(line().Output(), "xy");
  EXPECT_EQ(h_->XonChar, 'Q');
  EXPECT_EQ(h_->XoffChar, 'S') << "equal characters are not stored";
}

TEST_F(SerialData, AFillingInputBufferSendsXoffAndDrainingItSendsXon) {
  Open(20, 20);
  // Option 0x01 is sending our own XOFF and XON, here at the marks 12 and 10. Though 16 bytes
  // arrive, the XOFF goes out once.
  PortSetSwFlow(s_, h_, true, 12, 10, 0x01);
  line().Send("0123456789ABCDEF");
  Pass(50);
  EXPECT_EQ(line().Output(), std::string(1, kXoff));
  EXPECT_EQ(PortSwFlowState(s_, h_), 3);
  uint8_t c;
  // Six reads leave 10 of the 16 bytes, which is the low mark itself; the seventh leaves 9 and
  // sends the XON at once.
  for (int i = 0; i < 6; ++i) PortGetChar(s_, h_, c);
  EXPECT_EQ(line().Output(), std::string(1, kXoff)) << "10 left is not below the low mark";
  PortGetChar(s_, h_, c);
  EXPECT_EQ(line().Output(), std::string(1, kXoff) + kXon);
  EXPECT_EQ(PortSwFlowState(s_, h_), 1);

  // Flushing the input also sends the XON the caller waits for.
  line().ClearOutput();
  line().Send("0123456789ABCDEF");
  Pass(50);
  PortFlush(s_, h_, true, false);
  Pass();
  EXPECT_EQ(line().Output(), std::string(1, kXoff) + kXon);
  EXPECT_EQ(h_->InCount, 0);
}

TEST_F(SerialData, RtsFollowsTheInputBufferAndCtsHoldsTheOutput) {
  Open(20, 20);
  // Both lines start raised, so the RTS seen low below was dropped by flow control, and DTR shows
  // that it leaves the other line alone.
  PortSetModemControl(s_, h_, true, true);
  PortSetHwFlow(s_, h_, true, 12, 10, 0x02 | 0x08);  // RTS is ours, CTS required
  line().Send("0123456789ABCDEF");
  Pass(50);
  EXPECT_FALSE(line().Rts());
  EXPECT_TRUE(line().Dtr());
  EXPECT_EQ(PortHwFlowState(s_, h_), 3);
  uint8_t c;
  for (int i = 0; i < 7; ++i) PortGetChar(s_, h_, c);
  EXPECT_TRUE(line().Rts());
  EXPECT_EQ(PortHwFlowState(s_, h_), 1);

  line().SetCts(false);
  Pass();
  Put("wait");
  Pass(100);
  EXPECT_EQ(line().Output(), "");
  EXPECT_EQ(PortHwFlowState(s_, h_), 2);
  line().SetCts(true);
  Pass();
  EXPECT_EQ(line().Output(), "wait") << "the modem status interrupt restarts sending";

  // Flushing the input raises the line again at once.
  line().Send("0123456789ABCDEF");
  Pass(50);
  ASSERT_FALSE(line().Rts());
  PortFlush(s_, h_, true, true);
  EXPECT_TRUE(line().Rts());
  EXPECT_EQ(PortHwFlowState(s_, h_), 1);
}

TEST_F(SerialData, AModemChangeWhileTheLineIsFullDoesNotHoldTheProgram) {
  Open();
  line().SetOutputBlocked(true);
  Put("abc");  // "a" waits in THR
  ASSERT_EQ(h_->TxEmpty, 0);
  // The carrier change interrupts while the transmitter is still occupied. The handler has to
  // leave the queued bytes for later instead of waiting for room, which would never come here.
  line().SetCarrier(false);
  int64_t start = clock_.NowUs();
  Pass(20);
  EXPECT_LT(clock_.NowUs() - start, 100000) << "the handler waited for the line";
  EXPECT_FALSE(PortCarrier(s_, h_));
  EXPECT_EQ(h_->OutCount, 2);
  // The carrier is still off, so the line is told to record what is sent without one.
  line().SetRecordWithoutCarrier(true);
  line().SetOutputBlocked(false);
  Pass();
  EXPECT_EQ(line().Output(), "abc");
}

TEST_F(SerialData, BreakHoldsTheLineForOneCharacter) {
  Open();
  log_.Clear();
  PortSendBreak(s_, h_);
  // 0x43 is the break bit (0x40) on top of the 8-bit format 0x03. The zero byte written meanwhile
  // gives the break its length, and the second write ends it.
  EXPECT_EQ(log_.Writes(0x3FB), (std::vector<uint8_t>{0x43, 0x03}));
  EXPECT_EQ(log_.Writes(0x3F8), std::vector<uint8_t>{0x00});
  EXPECT_EQ(line().Output(), std::string(1, '\0'));
}

TEST_F(SerialData, CarrierAndModemLines) {
  Open();
  Pass();
  EXPECT_TRUE(PortCarrier(s_, h_));
  line().SetCarrier(false);
  Pass();
  EXPECT_FALSE(PortCarrier(s_, h_));
  EXPECT_TRUE(PortModemStatus(s_, h_) & 0x08) << "the change stays noted until cleared";
  // The call returns the status from before clearing, and its mask names the bits to keep: 0xF0
  // keeps the line levels and drops the change bits.
  EXPECT_TRUE(PortModemStatusClear(s_, h_, 0xF0) & 0x08);
  EXPECT_FALSE(PortModemStatus(s_, h_) & 0x08);

  PortSetModemControl(s_, h_, true, true);
  // Each setter changes its own line and must carry the other's present state along, as both share
  // one register.
  PortSetDtr(s_, h_, false);
  EXPECT_FALSE(line().Dtr());
  EXPECT_TRUE(line().Rts());
  PortSetRts(s_, h_, false);
  PortSetDtr(s_, h_, true);
  EXPECT_TRUE(line().Dtr());
  EXPECT_FALSE(line().Rts());
  bool dtr, rts;
  PortGetModemControl(s_, h_, dtr, rts);
  EXPECT_TRUE(dtr);
  EXPECT_FALSE(rts);
}

TEST_F(SerialData, WaitDrainedEndsWhenTheOutputIsGoneOrTheTimeIsUp) {
  // The output buffer is larger than the 500 bytes, so none is dropped before the wait begins.
  Open(100, 1000);
  Put(std::string(500, 'd'));
  PortWaitDrained(s_, h_, 100);
  EXPECT_EQ(s_.PortError, kPortOk);
  EXPECT_EQ(h_->OutCount, 0);
  EXPECT_LT(clock_.NowUs(), 100000);
  EXPECT_EQ(line().Output().size(), 500u);

  line().SetOutputBlocked(true);
  Put("stuck");
  int64_t start = clock_.NowUs();
  PortWaitDrained(s_, h_, 18);
  EXPECT_EQ(s_.PortError, kPortTimeout + kReported);
  // A timer tick is about 54925 microseconds, so 18 ticks are just under a second. The wait may
  // not end early, and may overrun by less than three ticks.
  EXPECT_GE(clock_.NowUs() - start, 18 * 54925);
  EXPECT_LT(clock_.NowUs() - start, 21 * 54925);
  EXPECT_LT(clock_.Waits(), 200u) << "the wait idles rather than spins";

  static int polls;
  polls = 0;
  // "stuck" is still queued, so only the third poll's true can end this wait before its 1000
  // ticks.
  h_->AbortFunc = [](PortRec&) { return ++polls == 3; };
  PortWaitDrained(s_, h_, 1000);
  EXPECT_EQ(s_.PortError, kPortAborted + kReported);
  EXPECT_EQ(polls, 3);
}

TEST(SerialPaced, OutputAtTheLineRateGoesByInterruptAndDrainsInItsTime) {
  for (auto type : {pc::UartType::k8250B, pc::UartType::k16550A}) {
    // The last argument turns pacing on, so bytes take their time on the line; the loop covers a
    // UART without FIFOs and one with them.
    SerialTest t({1}, 512 * 1024, type, true);
    Serial& s = t.s_;
    s.Init();
    PortHandle h = nullptr;
    PortOpenConfigured(s, h, 0, 2400, kParityNone, 8, 1, 100, 1000, RaiseLinesOnOpen);
    ASSERT_EQ(s.PortError, kPortOk);
    std::string text;
    for (int i = 0; i < 240; ++i) text += char('A' + i % 26);
    for (char c : text) PortPutChar(s, h, uint8_t(c));
    // The machine's time, which runs ahead of the simulated host's while
    // the port only waits for its transmitter.
    pc::Clock& clock = t.m_.clock();
    int64_t start = clock.NowUs();
    PortWaitDrained(s, h, 100);
    EXPECT_EQ(s.PortError, kPortOk);
    // 240 characters of 10 bits at 2400 bps: one second, the last one still
    // in the shift register.
    EXPECT_GT(clock.NowUs() - start, 950000);
    EXPECT_LT(clock.NowUs() - start, 1100000);
    // Lets the last character leave the shift register before the output is compared.
    t.Pass(10);
    EXPECT_EQ(t.line().Output(), text);
    t.line().Send("back");
    t.Pass(50);
    EXPECT_EQ(h->InCount, 4);
    PortClose(s, h);
  }
}

TEST(SerialTimer, ExpiresAfterItsTicksAndAcrossMidnight) {
  rig::SimClock clock({2026, 12, 22, 2, 23, 59, 59, 0});
  pc::MachineConfig c;
  c.clock = &clock;
  pc::Machine m(c);
  Serial s(m);
  s.Init();
  PortTimer t;
  // 36 ticks are about 2 seconds: the timer is still running after 1.5 seconds and has expired
  // after 2.5.
  TimerStart(s, t, 36);
  EXPECT_FALSE(TimerExpired(s, t));
  clock.Advance(1500000);  // past midnight, 1.5 s on: 27 ticks
  // The tick count starts again from 0 at midnight, so the present count is below the start; a
  // plain comparison with End would not do.
  ASSERT_LT(s.Ticks(), t.Start);
  EXPECT_FALSE(TimerExpired(s, t));
  clock.Advance(1000000);
  EXPECT_TRUE(TimerExpired(s, t));
  // A longer time is cut to one day, the most that a count restarting each midnight can measure.
  TimerStart(s, t, 0xFFFFFFFF);
  EXPECT_EQ(t.End - t.Start, kTicksPerDay);
}

}  // namespace
