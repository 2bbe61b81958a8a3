// The UART driver on the model PC: the receive interrupt and its ring, flow
// control, line ends, carrier and ring indicator, hang-up and close, with an
// in-memory caller on COM2 and the simulated clock.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "kit_a/comm/comm.h"
#include "pc/crt.h"
#include "pc/machine.h"
#include "pc/pic.h"
#include "tests/rig/memory_line.h"
#include "tests/rig/sim_clock.h"

namespace {

// Runs kit_a::Comm with COMMTYPE 2 against an in-memory line that plays the caller, and checks
// both ends. The fixture opens the port, so each test starts with a working receive interrupt.
// Input needs virtual time to reach the ring, which is why tests call Pass after sending from the
// line. ComSend can block, so whatever releases it is scheduled on the simulated clock beforehand.
constexpr char kXon = '\x11', kXoff = '\x13';
constexpr int64_t kSecond = 1000000;

class CommUart : public ::testing::Test {
 protected:
  // Like the host's lines, the caller's line reads CTS once the caller is gone.
  CommUart() : line_(&clock_), m_(Config()), comm_(m_) {
    line_.SetCtsWithoutCarrier(true);
    comm_.UartReset();
    kit_a::ComSettings s;
    s.COMMTYPE = 2;
    s.COMPORT = 2;
    s.BAUD = 115200;
    comm_.Configure(s);
    comm_.ComCheckDriver();
    comm_.ComOpen();
  }
  pc::MachineConfig Config() {
    pc::MachineConfig c;
    c.clock = &clock_;
    c.com[1] = &line_;
    return c;
  }
  // Lets `ms` of virtual time pass with the devices working. The receiver
  // takes a byte from the line at each service, as a polling program gives it.
  void Pass(int ms = 20) {
    for (int i = 0; i < ms; ++i) m_.crt().Delay(1);
  }
  // Output accumulates over a test, so a later check also sees earlier text, as in "ab" followed
  // by "abc".
  std::string Sent() {
    Pass();
    return line_.Output();
  }
  // Empties the ring without calling Pass, so a long input needs Pass between calls.
  std::string ReadAll() {
    std::string got;
    while (comm_.ComCharReady()) got += char(comm_.ComReadChar());
    return got;
  }

  // The clock and the line come first because the machine's configuration holds their addresses.
  rig::SimClock clock_;
  rig::MemoryLine line_;
  pc::Machine m_;
  kit_a::Comm comm_;
};

TEST_F(CommUart, ReceivesThroughTheInterruptWithoutFlowControlBytes) {
  ASSERT_TRUE(comm_.UartIsOpen());
  // XOFF pauses the sender, the following l resumes it, and the two XONs vanish, leaving "hello"
  // and no pause.
  line_.Send(std::string("he") + kXoff + "l" + kXon + kXon + "lo");
  Pass();
  EXPECT_EQ(ReadAll(), "hello");
  EXPECT_FALSE(comm_.Uart().Paused());
}

TEST_F(CommUart, XoffHoldsOutputUntilAnyOtherByteArrives) {
  line_.Send(std::string(1, kXoff));
  Pass();
  ASSERT_TRUE(comm_.Uart().Paused());
  int64_t start = clock_.NowUs();
  // The check runs inside the blocked ComSend, one second before the releasing byte arrives.
  clock_.At(start + 4 * kSecond, [&] { EXPECT_EQ(line_.Output(), ""); });
  clock_.At(start + 5 * kSecond, [&] { line_.Send("z"); });
  uint64_t waits = clock_.Waits();
  comm_.ComSend("ab");
  EXPECT_GE(clock_.NowUs(), start + 5 * kSecond);
  // Fewer than 40 waits over at least 5 s means more than 125 ms per wait on average.
  EXPECT_LT(clock_.Waits() - waits, 40u) << "the wait polled without idling";
  EXPECT_EQ(Sent(), "ab");
  // The byte that ended the pause is ordinary input and is still delivered.
  EXPECT_EQ(ReadAll(), "z");

  // XON resumes as well, and is not stored.
  line_.Send(std::string(1, kXoff));
  Pass();
  clock_.At(clock_.NowUs() + 2 * kSecond, [&] { line_.Send(std::string(1, kXon)); });
  comm_.ComSend("c");
  EXPECT_EQ(Sent(), "abc");
  EXPECT_EQ(ReadAll(), "");
}

TEST_F(CommUart, XoffWaitEndsWhenTheCarrierDrops) {
  line_.Send(std::string(1, kXoff));
  Pass();
  int64_t drop = clock_.NowUs() + 3 * kSecond;
  clock_.At(drop, [&] { line_.SetCarrier(false); });
  // Only the return is tested, not whether the text went out after the carrier dropped.
  comm_.ComSend("ab");
  EXPECT_GE(clock_.NowUs(), drop);
  EXPECT_FALSE(comm_.ComCarrier());
}

TEST_F(CommUart, CtsLowHoldsOutputUntilItRisesOrTheCallerIsGone) {
  line_.SetCts(false);
  int64_t rise = clock_.NowUs() + 2 * kSecond;
  clock_.At(rise, [&] { line_.SetCts(true); });
  uint64_t waits = clock_.Waits();
  comm_.ComSend("x");
  EXPECT_GE(clock_.NowUs(), rise);
  EXPECT_LT(clock_.Waits() - waits, 40u) << "the wait polled without idling";
  EXPECT_EQ(Sent(), "x");

  // This time CTS is never raised by the test; losing the carrier makes it read ready.
  line_.SetCts(false);
  int64_t drop = clock_.NowUs() + 2 * kSecond;
  clock_.At(drop, [&] { line_.SetCarrier(false); });
  comm_.ComSend("y");  // returns: a line without a caller reads ready
  EXPECT_GE(clock_.NowUs(), drop);
}

TEST_F(CommUart, FullRingLeavesCharactersWaitingAndReadingMakesRoom) {
  std::string flood;
  // 8200 characters are 8 more than the ring holds: 8192 in the ring, one in the receiver, 7 left
  // in the line. The repeating alphabet exposes characters out of order.
  for (int i = 0; i < 8200; ++i) flood += char('a' + i % 26);
  line_.Send(flood);
  while (comm_.Uart().Buffered() < kit_a::UartDriver::kRingLimit && clock_.NowUs() < 60 * kSecond) Pass(1);
  // Extra time with a full ring shows that the count stays at the limit.
  Pass(100);
  EXPECT_EQ(comm_.Uart().Buffered(), kit_a::UartDriver::kRingLimit);
  // The 8193rd waits in the UART's receiver, the rest in the line.
  EXPECT_EQ(line_.Pending(), flood.size() - kit_a::UartDriver::kRingLimit - 1);
  EXPECT_EQ(comm_.ComReadChar(), 'a');
  // The read frees one place and the character held in the receiver fills it at once, so the count
  // is unchanged.
  EXPECT_EQ(comm_.Uart().Buffered(), kit_a::UartDriver::kRingLimit) << "the waiting character was not taken";

  std::string got = "a";
  // The time limit ends the loop if a character was lost; the size check then fails.
  while (got.size() < flood.size() && clock_.NowUs() < 60 * kSecond) {
    got += ReadAll();
    Pass();
  }
  ASSERT_EQ(got.size(), flood.size());
  EXPECT_TRUE(got == flood) << "characters out of order";
}

// The order is LF CR here, while the FOSSIL path sends CR LF.
TEST_F(CommUart, SendLnEndsWithLfCr) {
  comm_.ComSendLn("");
  EXPECT_EQ(Sent(), "\n\r");
  comm_.ComSend("ab\xFF");
  comm_.ComSendLn("c");
  EXPECT_EQ(Sent(),
            "\n\rab\xFF"
            "c\n\r");
}

TEST_F(CommUart, CarrierAndRingFollowTheLine) {
  EXPECT_TRUE(comm_.ComCarrier());
  EXPECT_FALSE(comm_.ComRing());
  // The ring is the modem's indicator here, not a waiting carriage return as on the FOSSIL path.
  line_.SetRing(true);
  Pass();
  EXPECT_TRUE(comm_.ComRing());
  line_.SetCarrier(false);
  Pass();
  EXPECT_FALSE(comm_.ComCarrier());
}

TEST_F(CommUart, HangupDropsDtrForOneSecond) {
  comm_.ComSend("x");
  Pass();
  ASSERT_TRUE(line_.Dtr());
  int64_t start_ms = clock_.NowUs() / 1000;
  // Skips the DTR changes made before the hang-up, such as those from opening.
  size_t before = line_.DtrHistory().size();
  comm_.ComHangup();
  using Change = std::pair<int64_t, bool>;
  std::vector<Change> changes;
  for (size_t i = before; i < line_.DtrHistory().size(); ++i)
    changes.emplace_back(line_.DtrTimesUs()[i] / 1000, line_.DtrHistory()[i]);
  // Exactly two changes are allowed: low at once, high 1000 ms later.
  EXPECT_EQ(changes, (std::vector<Change>{{start_ms, false}, {start_ms + 1000, true}}));
  EXPECT_TRUE(comm_.UartIsOpen());
}

TEST_F(CommUart, FlushDropsUnreadInput) {
  line_.Send("abc");
  Pass();
  ASSERT_TRUE(comm_.ComCharReady());
  comm_.ComFlush();
  EXPECT_FALSE(comm_.ComCharReady());
}

TEST_F(CommUart, CloseGivesTheInterruptBack) {
  uint8_t mask = m_.pic().Imr(0);
  // COM2 is on IRQ 3: mask bit 3 (08h), vector 08h + 3 = 0Bh. A clear bit means the interrupt is
  // enabled; closing must set it and leave the other bits alone.
  EXPECT_EQ(mask & 0x08, 0);
  comm_.ComClose();
  EXPECT_EQ(m_.pic().Imr(0), mask | 0x08);
  EXPECT_EQ(m_.cpu().GetVector(0x0B), nullptr);
  line_.Send("a");
  Pass();
  EXPECT_FALSE(comm_.ComCharReady());
}

}  // namespace
