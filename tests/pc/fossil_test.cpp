// The serial services at int 14h: the FOSSIL driver over COM1 and, without
// it, the plain BIOS service.
#include "pc/fossil.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/pc/serial_machine.h"

namespace {

using namespace pc::uart;
using serial_test::SerialMachine;

// The simulated clock counts microseconds, so 2 * kSecond is two virtual seconds and costs no real
// waiting.
constexpr int64_t kSecond = 1000000;

// Packs the function number and its argument into AX, so AH 0Bh with AL '0' goes in as 0B30h, and
// returns the registers as the interrupt left them. The block functions also need CX and ES:DI, so
// their tests fill in a Regs themselves.
pc::Regs Call(SerialMachine& s, uint8_t ah, uint8_t al = 0, uint16_t dx = 0) {
  pc::Regs r;
  r.ax = uint16_t(ah << 8 | al);
  r.dx = dx;
  s.m->Intr(0x14, r);
  return r;
}

class FossilTest : public ::testing::Test {
 protected:
  // Function 04h runs before each test body, so these tests start with the driver already
  // initialised on COM1. The :: is needed because the member Call hides the free function of that
  // name.
  FossilTest() : s_({.fossil = true}) { ::Call(s_, 0x04); }
  pc::Regs Call(uint8_t ah, uint8_t al = 0) { return ::Call(s_, ah, al); }
  SerialMachine s_;
};

TEST(FossilSignature, Function04hAnswers1954hOnlyFromTheDriver) {
  struct Case {
    bool fossil;
    uint16_t dx;
    bool signature;
  };
  const Case cases[] = {
      {true, 0, true},
      {true, 0x00FF, true},  // driver check without a port
      {true, 1, false},      // COM2 has no UART: passed on to the BIOS
      {false, 0, false},     // the plain BIOS does not know 04h
  };
  for (const Case& c : cases) {
    SerialMachine s({.fossil = c.fossil});
    // Without a signature AX must come back as it went in: 04h in AH and 0 in AL make the 0400h
    // expected below.
    pc::Regs r = Call(s, 0x04, 0, c.dx);
    if (c.signature) {
      EXPECT_EQ(r.ax, 0x1954);
      EXPECT_EQ(r.bh(), 5);
      EXPECT_EQ(r.bl(), pc::Fossil::kHighestFunction);
    } else {
      EXPECT_EQ(r.ax, 0x0400) << "AX as it was";
    }
  }
}

TEST_F(FossilTest, LookAheadIsFFFFWhenEmptyAndDoesNotTakeTheByte) {
  // The counter is compared with its value at this point, so waits made while the fixture was set
  // up do not count.
  uint64_t waits = s_.m->idle().Waits();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(Call(0x0C).ax, 0xFFFF);
  EXPECT_GT(s_.m->idle().Waits(), waits) << "empty look-aheads are idle polls";
  s_.line.Send("hi");
  EXPECT_EQ(Call(0x0C).ax, 'h');
  EXPECT_EQ(Call(0x0C).ax, 'h');
  EXPECT_EQ(Call(0x02).ax, 'h');
  EXPECT_EQ(Call(0x02).ax, 'i');
  EXPECT_EQ(Call(0x0C).ax, 0xFFFF);
}

// AH holds the UART line status: 60h is THR empty plus transmitter empty, and a waiting byte adds
// bit 0 to make 61h. In AL, 88h is carrier (80h) plus bit 3, which stays set when the carrier
// goes, leaving 08h.
TEST_F(FossilTest, StatusHasCarrierInAlBit7) {
  EXPECT_EQ(Call(0x03).ax, 0x6088);
  s_.line.Send("x");
  EXPECT_EQ(Call(0x03).ax, 0x6188);
  s_.line.SetCarrier(false);
  EXPECT_EQ(Call(0x03).ax, 0x6108);
}

TEST_F(FossilTest, ReceiveWithWaitWaitsForAByteOrTheCarrier) {
  // The event is queued before the call because function 02h blocks, and only its own waiting
  // moves the simulated clock on to the two-second mark. The exact time checked afterwards shows
  // that the call returns at the moment the byte arrives. The carrier case below works the same
  // way, with 5 seconds as an absolute time.
  s_.clock.At(2 * kSecond, [&] { s_.line.Send("k"); });
  EXPECT_EQ(Call(0x02).ax, 'k');
  EXPECT_EQ(s_.clock.NowUs(), 2 * kSecond);

  s_.clock.At(5 * kSecond, [&] { s_.line.SetCarrier(false); });
  pc::Regs r = Call(0x02);
  EXPECT_EQ(s_.clock.NowUs(), 5 * kSecond);
  EXPECT_TRUE(r.ah() & 0x80) << "no character";
}

TEST_F(FossilTest, OutputWaitsForTheLineAndFlushWaitsUntilSent) {
  EXPECT_EQ(Call(0x01, 'a').ax, 0x6088);
  EXPECT_EQ(s_.line.Output(), "a");

  s_.line.ClearOutput();
  s_.line.SetOutputBlocked(true);
  // Function 0Bh answers 1 for a byte it took, so the loop ends at the first refusal and that byte
  // is not counted. The digits repeat every ten bytes, which lets the check on the first twelve
  // characters catch lost or reordered output.
  size_t taken = 0;
  while (Call(0x0B, uint8_t('0' + taken % 10)).ax == 1) ++taken;
  EXPECT_EQ(taken, pc::Fossil::kBufferBytes + 1) << "the buffer and THR";
  EXPECT_EQ(Call(0x03).ah() & (kLsrThre | kLsrTemt), 0);

  // Function 08h has to wait until the line opens at two seconds and then drain everything. No
  // further service call is made before the output size is compared with the number of bytes
  // taken.
  s_.clock.At(2 * kSecond, [&] { s_.line.SetOutputBlocked(false); });
  Call(0x08);
  EXPECT_EQ(s_.clock.NowUs(), 2 * kSecond);
  ASSERT_EQ(s_.line.Output().size(), taken);
  EXPECT_EQ(s_.line.Output().substr(0, 12), "012345678901");
  EXPECT_EQ(Call(0x03).ah() & (kLsrThre | kLsrTemt), kLsrThre | kLsrTemt);
}

TEST_F(FossilTest, TransmitWithWaitReturnsWhenTheCarrierDrops) {
  s_.line.SetOutputBlocked(true);
  // Fills the driver until it refuses a byte, so the function 01h call below finds no room and has
  // to wait. With the line still blocked, only the loss of carrier can end that wait, and AH bit 7
  // reports it.
  while (Call(0x0B, 'x').ax == 1) {
  }
  s_.clock.At(3 * kSecond, [&] { s_.line.SetCarrier(false); });
  pc::Regs r = Call(0x01, 'y');
  EXPECT_EQ(s_.clock.NowUs(), 3 * kSecond);
  EXPECT_TRUE(r.ah() & 0x80);
  Call(0x08);  // returns at once without a carrier
  EXPECT_EQ(s_.clock.NowUs(), 3 * kSecond);
}

// The line code in AL holds the speed in bits 5-7, parity in bits 3-4, an extra stop bit in bit 2
// and data bits minus five in bits 0-1. For example 5Ah is 010 11 0 10: 300 bps, even parity, one
// stop bit, 7 data bits. Speed codes 000 and 001 mean 19200 and 38400 here.
TEST_F(FossilTest, InitialiseTakesTheLineCode) {
  struct Case {
    uint8_t al;
    uint32_t bps;
    int data_bits;
    pc::Parity parity;
    int stop_bits;
  };
  const Case cases[] = {
      {0xA3, 2400, 8, pc::Parity::kNone, 1},  {0xE3, 9600, 8, pc::Parity::kNone, 1},
      {0x03, 19200, 8, pc::Parity::kNone, 1}, {0x23, 38400, 8, pc::Parity::kNone, 1},
      {0x5A, 300, 7, pc::Parity::kEven, 1},   {0x8B, 1200, 8, pc::Parity::kOdd, 1},
      {0xC7, 4800, 8, pc::Parity::kNone, 2},  {0x60, 600, 5, pc::Parity::kNone, 1},
  };
  for (const Case& c : cases) {
    pc::Regs r = Call(0x00, c.al);
    EXPECT_EQ(r.ax, 0x6088);
    EXPECT_EQ(s_.line.Format().bps, c.bps) << "AL " << std::hex << int(c.al);
    EXPECT_EQ(s_.line.Format().data_bits, c.data_bits);
    EXPECT_EQ(s_.line.Format().parity, c.parity);
    EXPECT_EQ(s_.line.Format().stop_bits, c.stop_bits);
  }
}

TEST_F(FossilTest, DtrFollowsFunction06hAndDeinitLeavesIt) {
  Call(0x06, 0);
  EXPECT_FALSE(s_.line.Dtr());
  Call(0x06, 1);
  EXPECT_TRUE(s_.line.Dtr());
  // DTR is lowered before function 05h, so a deinitialise that raised it again would show in the
  // next check.
  Call(0x06, 0);
  Call(0x05);
  EXPECT_FALSE(s_.line.Dtr());
  Call(0x04);
  EXPECT_TRUE(s_.line.Dtr()) << "initialising raises DTR";
}

TEST_F(FossilTest, XonXoffFromTheCallerHoldsOutput) {
  Call(0x0F, pc::Fossil::kFlowXonXoffTx);
  s_.line.Send("\x13");
  EXPECT_EQ(Call(0x0C).ax, 0xFFFF) << "XOFF is not data";
  // The driver accepts the byte while output is held, but even a service point must not pass it on
  // to the line.
  Call(0x0B, 'p');
  s_.Service();
  EXPECT_EQ(s_.line.Output(), "");
  // XON (11h) and a data byte arrive together: the first releases the held 'p' and is swallowed,
  // the second must still reach the reader.
  s_.line.Send(
      "\x11"
      "q");
  s_.Service();
  EXPECT_EQ(s_.line.Output(), "p");
  EXPECT_EQ(Call(0x02).ax, 'q');
}

TEST_F(FossilTest, PurgeDropsBufferedData) {
  s_.line.Send("old");
  // A look-ahead leaves the bytes queued, so function 0Ah still has input to drop.
  Call(0x0C);
  Call(0x0A);
  EXPECT_EQ(Call(0x0C).ax, 0xFFFF);
  s_.line.SetOutputBlocked(true);
  Call(0x0B, '1');  // into THR
  Call(0x0B, '2');  // into the buffer
  // Function 09h empties the output buffer only. The '1' already in THR is beyond its reach and
  // still goes out once the line opens.
  Call(0x09);
  s_.line.SetOutputBlocked(false);
  Call(0x08);
  EXPECT_EQ(s_.line.Output(), "1");
}

// Function 19h writes CX bytes from ES:DI and 18h reads up to CX bytes to it, both answering with
// the count in AX. Of "hello" the first read takes "hel"; the second asks for 10 and gets the
// remaining 2 without waiting for more.
TEST_F(FossilTest, BlockReadAndWrite) {
  pc::Memory& mem = s_.m->mem();
  const char text[] = "block";
  for (uint16_t i = 0; i < 5; ++i) mem.Write8(0x2000, uint16_t(0x100 + i), uint8_t(text[i]));
  pc::Regs r;
  r.ax = 0x1900;
  r.cx = 5;
  r.es = 0x2000;
  r.di = 0x100;
  s_.m->Intr(0x14, r);
  EXPECT_EQ(r.ax, 5);
  EXPECT_EQ(s_.line.Output(), "block");

  s_.line.Send("hello");
  r = {};
  r.ax = 0x1800;
  r.cx = 3;
  r.es = 0x2000;
  r.di = 0x200;
  s_.m->Intr(0x14, r);
  EXPECT_EQ(r.ax, 3);
  EXPECT_EQ(mem.Read8(0x2000, 0x200), 'h');
  EXPECT_EQ(mem.Read8(0x2000, 0x202), 'l');
  // AX must be loaded again because the previous call replaced the function number with its count.
  r.ax = 0x1800;
  r.cx = 10;
  s_.m->Intr(0x14, r);
  EXPECT_EQ(r.ax, 2);
}

TEST_F(FossilTest, DriverInfo) {
  pc::Regs r;
  r.ax = 0x1B00;
  r.cx = 100;
  r.es = 0x3000;
  r.di = 0;
  s_.m->Intr(0x14, r);
  ASSERT_EQ(r.ax, 19);
  pc::Memory& mem = s_.m->mem();
  EXPECT_EQ(mem.Read16(0x3000, 0), 19);
  EXPECT_EQ(mem.Read8(0x3000, 2), 5);
  std::string id;
  // Offsets 4 and 6 hold a far pointer to the name, offset first. The loop below follows it to the
  // terminating zero, using the length so far as the index.
  uint16_t off = mem.Read16(0x3000, 4), seg = mem.Read16(0x3000, 6);
  while (uint8_t c = mem.Read8(seg, uint16_t(off + id.size()))) id += char(c);
  EXPECT_EQ(id, "Hopgate FOSSIL driver");
  EXPECT_EQ(mem.Read16(0x3000, 8), pc::Fossil::kBufferBytes);
  EXPECT_EQ(mem.Read8(0x3000, 18), 0xE3) << "9600 bps 8N1";
}

// Uses a plain test because the FossilTest fixture would already have called the driver. Until
// such a call, a received byte stays in the UART for a program that reads the ports itself.
TEST(FossilPort, UartLeftAloneUntilTheProgramCallsTheDriver) {
  SerialMachine s({.fossil = true});
  s.line.Send("u");
  s.Service();
  EXPECT_EQ(s.In(kLsr) & kLsrDataReady, kLsrDataReady);
  EXPECT_EQ(s.In(kRbr), 'u');
}

TEST(BiosSerial, PlainServiceOnCom1) {
  SerialMachine s;
  pc::Memory& mem = s.m->mem();
  EXPECT_EQ(mem.Read16(0x40, 0x00), 0x3F8);
  EXPECT_EQ(mem.Read16(0x40, 0x02), 0);
  EXPECT_EQ((mem.Read16(0x40, 0x10) >> 9) & 7, 1) << "one serial port in the equipment word";

  // Here AL is the modem status, B0h for carrier, DSR and CTS, where the FOSSIL driver answers
  // 88h.
  EXPECT_EQ(Call(s, 0x00, 0xE3).ax, 0x60B0);
  EXPECT_EQ(s.line.Format().bps, 9600u);
  EXPECT_EQ(Call(s, 0x00, 0x43).ax, 0x60B0);
  EXPECT_EQ(s.line.Format().bps, 300u);

  EXPECT_EQ(Call(s, 0x01, 'q').ah(), 0x60);
  EXPECT_EQ(s.line.Output(), "q");
  EXPECT_EQ(s.In(kMcr), kMcrDtr | kMcrRts);

  s.line.Send("r");
  // The service point moves the byte from the line into the UART before the BIOS is asked for it.
  s.Service();
  pc::Regs r = Call(s, 0x02);
  EXPECT_EQ(r.al(), 'r');
  EXPECT_EQ(r.ah(), 0);
  r = Call(s, 0x02);
  EXPECT_TRUE(r.ah() & 0x80) << "timed out";
  // Nothing before the empty read advanced the clock, so the whole second is the receive timeout.
  EXPECT_EQ(s.clock.NowUs(), kSecond);

  EXPECT_EQ(Call(s, 0x03, 0, 1).ax, 0x0300) << "no port: registers unchanged";
}

}  // namespace
