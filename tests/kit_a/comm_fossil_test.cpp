// The FOSSIL path: which int 14h calls each Com operation makes, the line
// code, the hang-up sequence, and the stop when no driver is loaded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit_a/comm/comm.h"
#include "pc/crt.h"
#include "pc/machine.h"
#include "pc/video.h"
#include "tests/rig/memory_line.h"
#include "tests/rig/sim_clock.h"

namespace {

// Plants a scripted handler at interrupt 14h of a model machine, drives kit_a::Comm through it on
// a simulated clock, and compares the recorded calls, bytes and times. FakeFossil logs what the
// kit asks and answers from fields the tests change between operations, so carrier, waiting input
// and signature need no real line. The second fixture uses the machine's own service with an
// in-memory line and checks what reaches that line. COMMTYPE 1, set through Configure, must come
// before the other Com operations.
struct Call {
  uint8_t ah, al;
  uint16_t dx;
  int64_t at_ms;
  // Compares all four members, so an expected list also pins the virtual millisecond of each call.
  bool operator==(const Call&) const = default;
};

// A resident driver at int 14h that records every call and answers from the
// fields below.
class FakeFossil {
 public:
  FakeFossil(pc::Machine& m, rig::SimClock& clock) : clock_(clock) {
    // The handler keeps this pointer, so the fake must stay at its address while the vector is in
    // use.
    m.cpu().SetVector(0x14, pc::MakeVector([this](pc::Regs& r) { Int14(r); }));
  }
  void Int14(pc::Regs& r) {
    calls.push_back({r.ah(), r.al(), r.dx, clock_.NowUs() / 1000});
    // The OR is zero only when all four registers are. Function 04h answers with 051Bh in BX, so a
    // register block reused without clearing would fail here.
    EXPECT_EQ(r.bx | r.cx | r.si | r.di, 0) << "register block not cleared";
    switch (r.ah()) {
      case 0x01: sent += char(r.al()); break;
      // The character is not removed: a test changes waiting itself to simulate the next input.
      case 0x02: r.ax = uint8_t(waiting.empty() ? 0 : waiting.front()); break;
      // The two answers, 6088h and 6008h, differ only in bit 7 of AL, the carrier bit.
      case 0x03: r.ax = uint16_t(0x6000 | (carrier ? 0x88 : 0x08)); break;
      case 0x04:
        r.ax = signature;
        r.bx = 0x051B;
        break;
      case 0x06: dtr.push_back(r.al()); break;
      // The cast keeps a waiting FFh at 00FFh, distinct from FFFFh for no input.
      case 0x0C: r.ax = waiting.empty() ? 0xFFFF : uint8_t(waiting.front()); break;
      default: break;
    }
    // Runs after the byte is appended, so the callback sees it and can change the carrier before
    // the next status call.
    if (r.ah() == 0x01 && on_send) on_send(sent);
  }
  std::vector<uint8_t> Functions() const {
    std::vector<uint8_t> f;
    for (const Call& c : calls) f.push_back(c.ah);
    return f;
  }

  std::vector<Call> calls;
  std::string sent, waiting;
  std::vector<uint8_t> dtr;
  bool carrier = true;
  uint16_t signature = 0x1954;
  std::function<void(const std::string&)> on_send;

 private:
  rig::SimClock& clock_;
};

class CommFossil : public ::testing::Test {
 protected:
  CommFossil() : m_(Config()), fossil_(m_, clock_), comm_(m_) {}
  pc::MachineConfig Config() {
    pc::MachineConfig c;
    c.clock = &clock_;
    return c;
  }
  static kit_a::ComSettings Fossil(int32_t baud, char parity = 'N', uint8_t data = 8, uint8_t stop = 1) {
    kit_a::ComSettings s;
    s.COMMTYPE = 1;
    // COM2 counted from 1; the calls carry it in DX as 1, counted from 0.
    s.COMPORT = 2;
    s.BAUD = baud;
    s.PARITY = parity;
    s.DATABITS = data;
    s.STOPBITS = stop;
    return s;
  }

  // The clock is declared first because Config hands its address to the machine, which must in
  // turn exist before the fake and the driver.
  rig::SimClock clock_;
  pc::Machine m_;
  FakeFossil fossil_;
  kit_a::Comm comm_;
};

TEST_F(CommFossil, OpenInitialisesThePortWithTheLineCode) {
  struct Case {
    int32_t baud;
    char parity;
    uint8_t data, stop, code;
  };
  // Bits 7-5 hold the speed, 4-3 the parity, 2 the stop bits, 1-0 the data bits less five. 2400 E
  // 8 1 is 101 11 0 11, or BBh. Parity is accepted in either case and 'x' counts as none; 9 data
  // bits wrap to 00, and 115200 shares the 000 of 19200.
  for (Case c :
       {Case{2400, 'N', 8, 1, 0xA3}, Case{2400, 'e', 8, 1, 0xBB}, Case{9600, 'E', 7, 2, 0xFE},
        Case{300, 'o', 5, 1, 0x48}, Case{150, 'x', 6, 1, 0x21}, Case{600, 'N', 8, 1, 0x63}, Case{1200, 'O', 8, 1, 0x8B},
        Case{4800, 'n', 9, 2, 0xC4}, Case{19200, 'N', 8, 1, 0x03}, Case{115200, 'N', 8, 1, 0x03}}) {
    SCOPED_TRACE(std::to_string(c.baud) + c.parity + std::to_string(c.data) + std::to_string(c.stop));
    fossil_.calls.clear();
    comm_.Configure(Fossil(c.baud, c.parity, c.data, c.stop));
    comm_.ComCheckDriver();
    comm_.ComOpen();
    // The signature query comes before the initialisation, and both happen at time 0 because
    // neither step waits.
    EXPECT_EQ(fossil_.calls, (std::vector<Call>{{0x04, 0, 1, 0}, {0x00, c.code, 1, 0}}));
    EXPECT_FALSE(comm_.UartIsOpen());
  }
}

TEST_F(CommFossil, OperationsAreOneCallEach) {
  comm_.Configure(Fossil(2400));
  fossil_.waiting = "a";
  EXPECT_TRUE(comm_.ComCharReady());
  EXPECT_FALSE(comm_.ComRing());
  EXPECT_EQ(comm_.ComReadChar(), 'a');
  EXPECT_TRUE(comm_.ComCarrier());
  fossil_.carrier = false;
  EXPECT_FALSE(comm_.ComCarrier());
  // On this path a ring is a carriage return at the head of the input, found by peeking, so it
  // stays there to be read.
  fossil_.waiting = "\r";
  EXPECT_TRUE(comm_.ComRing());
  fossil_.waiting.clear();
  EXPECT_FALSE(comm_.ComCharReady());
  EXPECT_FALSE(comm_.ComRing());
  comm_.ComFlush();
  comm_.ComClose();
  // The first eight operations make one call each; flush and close together add a single 08h.
  EXPECT_EQ(fossil_.Functions(), (std::vector<uint8_t>{0x0C, 0x0C, 0x02, 0x03, 0x03, 0x0C, 0x0C, 0x0C, 0x08}));
}

TEST_F(CommFossil, SendLnEndsWithCrLf) {
  comm_.Configure(Fossil(9600));
  comm_.ComSendLn("");
  EXPECT_EQ(fossil_.sent, "\r\n");
  comm_.ComSend("ab\xFF");
  comm_.ComSendLn("c");
  // The literal is split because a hex escape would take the following c as another digit.
  EXPECT_EQ(fossil_.sent,
            "\r\nab\xFF"
            "c\r\n");
}

TEST_F(CommFossil, HangupDropsDtrThenAsksTheModemWhileTheCarrierStays) {
  comm_.Configure(Fossil(2400));
  comm_.ComHangup();
  EXPECT_EQ(fossil_.dtr, (std::vector<uint8_t>{0, 1}));
  EXPECT_EQ(fossil_.calls[0], (Call{0x06, 0, 1, 0}));
  EXPECT_EQ(fossil_.calls[1], (Call{0x06, 1, 1, 600}));
  EXPECT_EQ(fossil_.sent, "+++ATH0\r\n+++ATH0\r\n+++ATH0\r\n");
  // 600 ms with DTR low, then three attempts of 6000 ms each: 18.6 s in all.
  EXPECT_EQ(clock_.NowUs(), (600 + 3 * 6000) * 1000);
}

TEST_F(CommFossil, HangupStopsOnceTheCarrierIsGone) {
  comm_.Configure(Fossil(2400));
  // The carrier goes with the last byte of the first command, yet the 6000 ms wait after it still
  // runs in full, giving 6.6 s.
  fossil_.on_send = [this](const std::string& sent) {
    if (sent.ends_with("ATH0\r\n")) fossil_.carrier = false;
  };
  EXPECT_TRUE(comm_.FossilHangup());
  EXPECT_EQ(fossil_.sent, "+++ATH0\r\n");
  EXPECT_EQ(clock_.NowUs(), (600 + 6000) * 1000);

  fossil_.sent.clear();
  fossil_.carrier = false;
  EXPECT_TRUE(comm_.FossilHangup());  // DTR alone was enough
  EXPECT_EQ(fossil_.sent, "");
}

TEST_F(CommFossil, MissingDriverStopsWithExitCode1AndSaysWhy) {
  fossil_.signature = 0;
  comm_.Configure(Fossil(2400));
  int code = m_.Run([&] {
    comm_.ComCheckDriver();
    // Reached only if the check returns; a stop has to leave the body and give Run its exit code.
    ADD_FAILURE() << "ComCheckDriver returned";
  });
  EXPECT_EQ(code, 1);
  const uint8_t* text = m_.video().Text();
  auto row = [&](int r) {
    std::string s;
    // Each cell is a character byte followed by an attribute byte, so row 2, column 5 is at (160 +
    // 5) * 2 = 330.
    for (int c = 0; c < 80; ++c) s += char(text[(r * 80 + c) * 2]);
    return s;
  };
  EXPECT_EQ(row(0), "kORVEN BBS System v1.0" + std::string(58, ' '));
  EXPECT_EQ(row(1), std::string(76, '\xC4') + "    ");
  EXPECT_EQ(row(2), "\xFE BBS closed with errors." + std::string(55, ' '));
  EXPECT_EQ(row(3), "\xFE Fossil driver is not loaded." + std::string(50, ' '));
  // Only the signature query was made: stopping touches neither DTR nor the port.
  EXPECT_EQ(fossil_.Functions(), (std::vector<uint8_t>{0x04}));
}

// The same path against the machine's own int 14h services.
class CommFossilOnTheMachine : public ::testing::Test {
 protected:
  pc::MachineConfig Config(bool fossil) {
    pc::MachineConfig c;
    c.clock = &clock_;
    // Index 1 is COM2, matching COMPORT 2 in the tests.
    c.com[1] = &line_;
    c.fossil = fossil;
    return c;
  }
  rig::SimClock clock_;
  rig::MemoryLine line_;
};

TEST_F(CommFossilOnTheMachine, TalksToTheCallerThroughTheResidentDriver) {
  pc::Machine m(Config(true));
  kit_a::Comm comm(m);
  kit_a::ComSettings s;
  s.COMMTYPE = 1;
  s.COMPORT = 2;
  s.BAUD = 9600;
  comm.Configure(s);
  comm.ComCheckDriver();
  comm.ComOpen();
  EXPECT_EQ(line_.Format().bps, 9600u);
  EXPECT_TRUE(comm.ComCarrier());
  line_.Send("y\r");
  m.crt().Delay(100);
  ASSERT_TRUE(comm.ComCharReady());
  EXPECT_EQ(comm.ComReadChar(), 'y');
  EXPECT_TRUE(comm.ComRing());
  EXPECT_EQ(comm.ComReadChar(), '\r');
  comm.ComSendLn("ok");
  comm.ComFlush();
  EXPECT_EQ(line_.Output(), "ok\r\n");

  line_.ClearOutput();
  line_.SetCarrier(false);  // gone once DTR drops: no modem commands follow
  int64_t start = clock_.NowUs();
  std::vector<bool> dtr = line_.DtrHistory();
  comm.ComHangup();
  // The expected history is the one before the hang-up plus one drop and one rise, so changes made
  // while opening do not matter.
  dtr.insert(dtr.end(), {false, true});
  EXPECT_EQ(line_.DtrHistory(), dtr);
  EXPECT_EQ(clock_.NowUs() - start, 600000);
  EXPECT_EQ(line_.Output(), "");
  EXPECT_FALSE(comm.ComCarrier());
}

// Interrupt 14h is served here too, but without the FOSSIL signature, so the check must stop with
// exit code 1.
TEST_F(CommFossilOnTheMachine, PlainBiosSerialServiceIsNoFossil) {
  pc::Machine m(Config(false));
  kit_a::Comm comm(m);
  kit_a::ComSettings s;
  s.COMMTYPE = 1;
  s.COMPORT = 2;
  s.BAUD = 2400;
  comm.Configure(s);
  EXPECT_EQ(m.Run([&] { comm.ComCheckDriver(); }), 1);
}

}  // namespace
