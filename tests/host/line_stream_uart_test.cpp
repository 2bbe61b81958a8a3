// A stream line as the UART drives it: bytes stored through TransmitByte and
// signals answered from the line's last answer (ReadSignals) must give what
// the calls they stand for give, also across a full buffer and a hang-up.
#include <gtest/gtest.h>

#include <string>

#include "tests/host/line_test_support.h"

namespace {

using linetest::DriveUntil;
using linetest::MakePair;
using linetest::Offers;
using linetest::PeerRead;

TEST(LineStreamUart, ByteStoresEscapeIacAndKeepTheOrderWithCalls) {
  auto p = MakePair(host::Telnet::kOn);
  ASSERT_EQ(PeerRead(p->line.get(), p->peer, Offers().size()), Offers());
  std::string sent, expected;
  for (int i = 0; i < 3000; ++i) {
    uint8_t b = uint8_t(i * 37 + i / 256);
    if (i % 97 == 0) b = 0xFF;
    if (i % 5 == 0) {
      ASSERT_EQ(p->line->Transmit(&b, 1), 1u);
    } else {
      ASSERT_EQ(p->line->TransmitByte(b), 1u);
    }
    if (i % 50 == 0) p->line->ReadSignals();
    expected.push_back(char(b));
    if (b == 0xFF) expected.push_back(char(b));
  }
  p->line->Flush();
  EXPECT_EQ(PeerRead(p->line.get(), p->peer, expected.size()), expected);
}

TEST(LineStreamUart, SignalsFollowAFullBufferItsDrainAndTheHangUp) {
  auto p = MakePair(host::Telnet::kOff);
  pc::ModemSignals s = p->line->ReadSignals();
  ASSERT_TRUE(s.dcd && s.cts);
  // The caller reads nothing: the stores fill the line until it refuses.
  size_t taken = 0;
  while (p->line->TransmitByte(uint8_t(taken)) == 1) {
    ++taken;
    ASSERT_LT(taken, size_t(64) << 20);
  }
  EXPECT_FALSE(p->line->ReadSignals().cts) << "after " << taken << " bytes";
  EXPECT_FALSE(p->line->CanTransmit());
  // The caller reads it all: room again.
  EXPECT_EQ(PeerRead(p->line.get(), p->peer, taken).size(), taken);
  EXPECT_TRUE(DriveUntil(*p->line, [&] { return p->line->ReadSignals().cts; }));
  // Many reads in a row, as a polling driver makes them, still see the drop.
  p->HangUpPeer();
  EXPECT_TRUE(DriveUntil(*p->line, [&] {
    for (int i = 0; i < 200; ++i)
      if (!p->line->ReadSignals().dcd) return true;
    return false;
  }));
  EXPECT_EQ(p->line->TransmitByte('x'), 1u);  // nobody there: discarded
  EXPECT_EQ(p->line->QueuedOut(), 0u);
}

}  // namespace
