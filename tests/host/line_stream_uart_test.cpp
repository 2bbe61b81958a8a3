// A stream line as the UART drives it: bytes stored through TransmitByte and
// signals answered from the line's last answer (ReadSignals) must give what
// the calls they stand for give, also across a full buffer and a hang-up.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <thread>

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

// The door's 0xFF bytes stored through TransmitByte are doubled when the
// line takes the stores over: alone among many plain bytes, in runs across
// every end of the lent room, among signal reads, and while the caller reads
// nothing, so that the room runs out and the line refuses.
TEST(LineStreamUart, ByteStoresDoubleIacAcrossTheEndsOfTheLentRoom) {
  struct Case {
    const char* name;
    size_t size;
    std::function<bool(size_t, std::mt19937&)> iac;  // whether byte i is 0xFF
    size_t signal_reads_every;                       // 0: none
    bool caller_reads_late;
  };
  const Case cases[] = {
      {"one in a MiB", 1 << 20, [](size_t i, std::mt19937&) { return i == 700001; }, 0, false},
      {"every byte", 200000, [](size_t, std::mt19937&) { return true; }, 0, false},
      {"runs of 3 every 4099", 1 << 20, [](size_t i, std::mt19937&) { return i % 4099 < 3; }, 0, false},
      {"random, with signal reads", 1 << 20, [](size_t, std::mt19937& r) { return r() % 256 == 0; }, 37, false},
      {"random, the caller reads late", 1 << 20, [](size_t, std::mt19937& r) { return r() % 64 == 0; }, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = MakePair(host::Telnet::kOn);
    std::mt19937 random(7);
    std::string data(c.size, '\0'), expected = Offers();
    for (size_t i = 0; i < c.size; ++i) {
      data[i] = c.iac(i, random) ? '\xFF' : char('0' + i % 61);
      expected += data[i];
      if (data[i] == '\xFF') expected += data[i];
    }
    std::string got;
    std::thread reader;
    auto read_all = [&] { reader = std::thread([&] { got = PeerRead(nullptr, p->peer, expected.size(), 10000); }); };
    if (!c.caller_reads_late) read_all();
    bool refused = false;
    for (size_t i = 0; i < c.size;) {
      if (c.signal_reads_every && i % c.signal_reads_every == 0) p->line->ReadSignals();
      if (p->line->TransmitByte(uint8_t(data[i])) == 1) {
        ++i;
        continue;
      }
      if (!refused && c.caller_reads_late) read_all();
      refused = true;
      linetest::WaitOnce(*p->line, 10);
    }
    EXPECT_TRUE(refused || !c.caller_reads_late) << "the room never ran out";
    DriveUntil(*p->line, [&] { return p->line->QueuedOut() == 0; });
    if (reader.joinable()) reader.join();
    EXPECT_TRUE(got == expected) << "got " << got.size() << " bytes of " << expected.size() << ", first difference at "
                                 << std::mismatch(got.begin(), got.end(), expected.begin()).first - got.begin();
  }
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
