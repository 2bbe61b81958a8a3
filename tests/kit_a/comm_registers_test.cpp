// How the UART driver programs the UART and the interrupt controller, seen
// through recording register fakes mapped over the model's devices.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "kit_a/comm/comm.h"
#include "pc/machine.h"
#include "tests/rig/sim_clock.h"

namespace {

// While this line control bit is set, offsets 0 and 1 reach the divisor latch instead of the data
// and interrupt enable registers.
constexpr uint8_t kDlab = 0x80;

// A UART's registers as plain bytes, with the divisor latch behind DLAB.
class FakeUart : public pc::IoDevice {
 public:
  explicit FakeUart(uint16_t base) : base_(base) {}
  uint8_t In(uint16_t port) override {
    // Reads count as well as writes, so a test can prove that a port was not even probed.
    ++accesses;
    switch (port - base_) {
      case 0: return lcr & kDlab ? dll : 0;
      case 1: return lcr & kDlab ? dlm : ier;
      case 3: return lcr;
      case 4: return mcr;
      // A constant answer, so a send never has to wait for the transmitter.
      case 5: return 0x60;  // transmitter empty
      case 6: return 0xB0;  // DCD, CTS, DSR
      default: return 0;
    }
  }
  void Out(uint16_t port, uint8_t v) override {
    ++accesses;
    switch (port - base_) {
      // The conditional picks the register itself, not its value, so the assignment lands in `dll`
      // or `thr` depending on DLAB at that moment.
      case 0: (lcr & kDlab ? dll : thr) = v; break;
      case 1: (lcr & kDlab ? dlm : ier) = v; break;
      case 3:
        lcr = v;
        // The history is kept because opening writes this register more than once and the final
        // value alone would hide the order.
        lcr_writes.push_back(v);
        break;
      case 4: mcr = v; break;
      default: break;
    }
  }
  // The first three start at odd, non-zero values so that restoring them can be told apart from
  // clearing them.
  uint8_t ier = 0x05, lcr = 0x1F, mcr = 0x01, dll = 0, dlm = 0, thr = 0;
  std::vector<uint8_t> lcr_writes;
  int accesses = 0;

 private:
  uint16_t base_;
};

// The two interrupt masks and the end-of-interrupt commands.
class FakePic : public pc::IoDevice {
 public:
  uint8_t In(uint16_t port) override { return port == 0x21 ? master_mask : port == 0xA1 ? slave_mask : 0; }
  // With the two ranges the fixture maps, whatever is not a mask write goes to command port 0x20
  // or 0xA0, and the list keeps the order.
  void Out(uint16_t port, uint8_t v) override {
    if (port == 0x21)
      master_mask = v;
    else if (port == 0xA1)
      slave_mask = v;
    else
      commands.push_back({port, v});
  }
  // 0xBC is 1011 1100: IRQ 3, IRQ 4 and the cascade on IRQ 2 start masked, so opening a port has a
  // bit to clear in each case.
  uint8_t master_mask = 0xBC, slave_mask = 0xFF;
  std::vector<std::pair<uint16_t, uint8_t>> commands;
};

class CommRegisters : public ::testing::Test {
 protected:
  CommRegisters() : m_(Config()), comm_(m_) {
    // Mapped after the machine is built, so that the fake takes the interrupt controller ports
    // over from the model's own device.
    m_.io().Map(0x20, 2, &pic_);
    m_.io().Map(0xA0, 2, &pic_);
    comm_.UartReset();
  }
  pc::MachineConfig Config() {
    pc::MachineConfig c;
    c.clock = &clock_;
    return c;
  }
  FakeUart& UartAt(uint16_t base) {
    // A second request for the same base returns the same fake with its registers as they were,
    // and maps nothing again. The map's nodes do not move, so the pointer given to the bus stays
    // valid as more are added.
    auto [it, added] = uarts_.try_emplace(base, base);
    if (added) m_.io().Map(base, 8, &it->second);
    return it->second;
  }
  static kit_a::ComSettings Uart(uint8_t port, int32_t baud) {
    kit_a::ComSettings s;
    s.COMMTYPE = 2;
    s.COMPORT = port;
    s.BAUD = baud;
    return s;
  }
  // The program's own order: settings first, then the driver check, then the open.
  void Open(const kit_a::ComSettings& s) {
    comm_.Configure(s);
    comm_.ComCheckDriver();
    comm_.ComOpen();
  }

  rig::SimClock clock_;
  pc::Machine m_;
  FakePic pic_;
  std::map<uint16_t, FakeUart> uarts_;
  kit_a::Comm comm_;
};

TEST_F(CommRegisters, Com2TakesTablePortIrqVectorAndDivisor) {
  struct Case {
    int32_t baud;
    uint16_t divisor;
  };
  // The divisor is 115200 / baud: 9600 gives 12, and 300 gives 384, which needs the high latch (1
  // and 0x80). 230400 would come to zero and is held at 1.
  for (Case c : {Case{9600, 12}, Case{38400, 3}, Case{115200, 1}, Case{300, 384}, Case{230400, 1}}) {
    SCOPED_TRACE(c.baud);
    FakeUart& uart = UartAt(0x2F8);
    pc::Vector before = m_.cpu().GetVector(0x0B);
    Open(Uart(2, c.baud));
    ASSERT_TRUE(comm_.UartIsOpen());
    EXPECT_EQ(comm_.Uart().Base(), 0x2F8);
    EXPECT_EQ(comm_.Uart().Irq(), 3);
    EXPECT_EQ(comm_.Uart().VectorNumber(), 0x0B);
    // The vector must really change, or the check after ComClose that it equals `before` would
    // prove nothing.
    EXPECT_NE(m_.cpu().GetVector(0x0B), before);
    EXPECT_EQ(pic_.master_mask, 0xB4);  // bit 3 cleared, the rest as found
    EXPECT_EQ(uart.dll | uart.dlm << 8, c.divisor);
    EXPECT_EQ(uart.lcr, 0x03);
    // Only the received-data interrupt is enabled. The 0x05 found there is replaced, not added to.
    EXPECT_EQ(uart.ier, 0x01);
    EXPECT_EQ(uart.mcr, 0x09);  // OUT2 added to what was there
    comm_.ComClose();
    EXPECT_EQ(m_.cpu().GetVector(0x0B), before);
  }
}

TEST_F(CommRegisters, LineControlFromParityDataAndStopBits) {
  struct Case {
    char parity;
    uint8_t data, stop, lcr;
  };
  // Parity adds 0x08, even parity another 0x10, two stop bits 0x04. E 7 1 is 0x08 + 0x10 + 0x02 =
  // 0x1A. Unlike on the FOSSIL path, case matters: 'e' and 'o' give no parity. Five data and three
  // stop bits end up as 0x03, eight data bits and one stop bit.
  for (Case c : {Case{'E', 7, 1, 0x1A}, Case{'e', 7, 1, 0x02}, Case{'O', 8, 2, 0x0F}, Case{'o', 8, 1, 0x03},
                 Case{'N', 8, 1, 0x03}, Case{'E', 8, 2, 0x1F}, Case{'N', 5, 3, 0x03}}) {
    SCOPED_TRACE(std::string(1, c.parity) + std::to_string(c.data) + std::to_string(c.stop));
    FakeUart& uart = UartAt(0x3F8);
    // The fake is shared by all cases, and closing the previous one wrote to the line control
    // register too.
    uart.lcr_writes.clear();
    kit_a::ComSettings s = Uart(1, 2400);
    s.PARITY = c.parity;
    s.DATABITS = c.data;
    s.STOPBITS = c.stop;
    Open(s);
    ASSERT_FALSE(uart.lcr_writes.empty());
    // The first write already carries the line format, and the register must end on the same
    // value, with DLAB clear again after the divisor is set.
    EXPECT_EQ(uart.lcr_writes.front(), c.lcr);
    EXPECT_EQ(uart.lcr, c.lcr);
    comm_.ComClose();
  }
}

TEST_F(CommRegisters, CloseRestoresWhatOpenFound) {
  FakeUart& uart = UartAt(0x3F8);
  pc::Vector before = m_.cpu().GetVector(0x0C);
  Open(Uart(1, 19200));
  // IRQ 4 is bit 4, so 0xBC becomes 0xAC while the port is open.
  EXPECT_EQ(pic_.master_mask, 0xAC);
  comm_.ComClose();
  EXPECT_FALSE(comm_.UartIsOpen());
  EXPECT_EQ(m_.cpu().GetVector(0x0C), before);
  EXPECT_EQ(uart.ier, 0x05);
  EXPECT_EQ(uart.lcr, 0x1F);
  EXPECT_EQ(pic_.master_mask, 0xBC);
  EXPECT_EQ(uart.mcr, 0x09);  // the modem control register is left as it is
  // Counted after the first close, so even a harmless read by the second one would show.
  int accesses = uart.accesses;
  comm_.ComClose();  // closing twice does nothing
  EXPECT_EQ(uart.accesses, accesses);
}

// Without the close in between, the second open would save the driver's own handler and the
// already opened mask as the state to go back to, and ComClose would restore those.
TEST_F(CommRegisters, OpenTwiceClosesFirst) {
  UartAt(0x3F8);
  pc::Vector before = m_.cpu().GetVector(0x0C);
  Open(Uart(1, 9600));
  comm_.ComOpen();
  comm_.ComClose();
  EXPECT_EQ(m_.cpu().GetVector(0x0C), before);
  EXPECT_EQ(pic_.master_mask, 0xBC);
}

TEST_F(CommRegisters, OverrideTakesBaseIrqAndVectorFromTheConfiguration) {
  struct Case {
    const char* base;
    const char* vector;
    uint8_t irq;
    uint16_t want_base;
    uint8_t want_vector;
  };
  // A non-zero COMIRQ makes the driver use the texts instead of its port table. They may be
  // decimal or '$' hex in either case, with leading spaces: "744" is 0x2E8.
  for (Case c :
       {Case{"$3E8", "13", 5, 0x3E8, 13}, Case{"744", "$0F", 7, 744, 0x0F}, Case{" $2e8", "$0b", 3, 0x2E8, 0x0B}}) {
    SCOPED_TRACE(c.base);
    UartAt(c.want_base);
    kit_a::ComSettings s = Uart(1, 9600);
    s.COMIRQ = c.irq;
    s.COMBASE = c.base;
    s.COMVECTOR = c.vector;
    Open(s);
    ASSERT_TRUE(comm_.UartIsOpen());
    EXPECT_EQ(comm_.Uart().Base(), c.want_base);
    EXPECT_EQ(comm_.Uart().Irq(), c.irq);
    EXPECT_EQ(comm_.Uart().VectorNumber(), c.want_vector);
    // The mask follows the configured IRQ: 5 gives 0x9C, 7 gives 0x3C and 3 gives 0xB4.
    EXPECT_EQ(pic_.master_mask, 0xBC & ~(1 << c.irq));
    comm_.ComClose();
  }
}

TEST_F(CommRegisters, IrqOnTheSlaveControllerUnmasksTheCascadeAndSendsBothEois) {
  UartAt(0x3E8);
  kit_a::ComSettings s = Uart(3, 9600);
  s.COMIRQ = 10;
  s.COMBASE = "$3E8";
  s.COMVECTOR = "$72";
  Open(s);
  ASSERT_TRUE(comm_.UartIsOpen());
  // IRQ 10 is input 2 of the slave, so bit 2 goes from 0xFF to 0xFB. The slave reports through IRQ
  // 2 of the master, so that bit must be opened as well, 0xBC to 0xB8.
  EXPECT_EQ(pic_.slave_mask, 0xFB);
  EXPECT_EQ(pic_.master_mask, 0xB8);
  pic_.commands.clear();
  // Called directly, with the commands cleared just before, so the list holds only what the
  // handler sends: end of interrupt to the slave, then to the master.
  comm_.UartIsr();
  using Cmd = std::pair<uint16_t, uint8_t>;
  EXPECT_EQ(pic_.commands, (std::vector<Cmd>{{0xA0, 0x20}, {0x20, 0x20}}));
  comm_.ComClose();
  EXPECT_EQ(pic_.slave_mask, 0xFF);
  EXPECT_EQ(pic_.master_mask, 0xBC);
}

// A port the settings cannot name stays closed, and no register is touched.
TEST_F(CommRegisters, UnusableSettingsLeaveThePortClosed) {
  struct Case {
    const char* what;
    uint8_t port, irq;
    const char* base;
    const char* vector;
  };
  // Ports 0 and 9 have no table entry. The other cases set an IRQ and so take the override, where
  // a base or vector that does not parse, a vector above 255 or an IRQ above 15 rejects the whole
  // setting.
  for (Case c : {Case{"port 0", 0, 0, "", ""}, Case{"port 9", 9, 0, "", ""}, Case{"base text", 1, 4, "x", "12"},
                 Case{"vector text", 1, 4, "$3F8", ""}, Case{"vector 256", 1, 4, "$3F8", "256"},
                 Case{"irq 16", 1, 16, "$3F8", "12"}}) {
    SCOPED_TRACE(c.what);
    FakeUart& uart = UartAt(0x3F8);
    uart.accesses = 0;
    kit_a::ComSettings s = Uart(c.port, 9600);
    s.COMIRQ = c.irq;
    s.COMBASE = c.base;
    s.COMVECTOR = c.vector;
    Open(s);
    EXPECT_FALSE(comm_.UartIsOpen());
    // With the port closed, each operation has to return at once. A send that waited for a ready
    // line would hang here.
    comm_.ComSend("x");
    EXPECT_FALSE(comm_.ComCarrier());
    EXPECT_FALSE(comm_.ComRing());
    comm_.ComHangup();
    EXPECT_EQ(uart.accesses, 0);
    EXPECT_EQ(pic_.master_mask, 0xBC);
  }
}

TEST_F(CommRegisters, NoUartAtTheBaseLeavesThePortClosed) {
  kit_a::ComSettings s = Uart(1, 9600);
  s.COMIRQ = 4;
  s.COMBASE = "$3000";  // nothing mapped there
  s.COMVECTOR = "$0C";
  pc::Vector before = m_.cpu().GetVector(0x0C);
  Open(s);
  EXPECT_FALSE(comm_.UartIsOpen());
  // The check for a UART has to come before the vector and mask are changed, since a failed open
  // leaves nothing for a close to undo.
  EXPECT_EQ(m_.cpu().GetVector(0x0C), before);
  EXPECT_EQ(pic_.master_mask, 0xBC);
  EXPECT_FALSE(comm_.ComCarrier());  // an empty bus would read DCD set
}

// Records every port access and every int 14h call.
class AnyPort : public pc::IoDevice {
 public:
  // The comma operator counts the access and then yields 0xFF.
  uint8_t In(uint16_t) override { return ++accesses, 0xFF; }
  void Out(uint16_t, uint8_t) override { ++accesses; }
  int accesses = 0;
};

TEST_F(CommRegisters, LocalLogonTouchesNoPortAndNoDriver) {
  AnyPort any;
  m_.io().Map(0, 0xFFFF, &any);
  // The first mapping covers ports 0 to 0xFFFE, and this one adds the last port.
  m_.io().Map(0xFFFF, 1, &any);
  int int14_calls = 0;
  m_.cpu().SetVector(0x14, pc::MakeVector([&](pc::Regs&) { ++int14_calls; }));
  // A session is local when the baud rate is 0, tried here with both valid driver types, or when
  // the type is neither 1 nor 2, tried with a real baud rate.
  for (uint8_t type : {1, 2, 0, 3}) {
    kit_a::ComSettings s = Uart(1, type == 0 || type == 3 ? 9600 : 0);
    s.COMMTYPE = type;
    comm_.Configure(s);
    comm_.ComCheckDriver();
    comm_.ComOpen();
    EXPECT_FALSE(comm_.ComCharReady());
    EXPECT_EQ(comm_.ComReadChar(), 0);
    EXPECT_FALSE(comm_.ComCarrier());
    EXPECT_FALSE(comm_.ComRing());
    comm_.ComSend("text");
    comm_.ComSendLn("text");
    comm_.ComFlush();
    comm_.ComHangup();
    comm_.ComClose();
    EXPECT_FALSE(comm_.UartIsOpen());
  }
  EXPECT_EQ(any.accesses, 0);
  EXPECT_EQ(int14_calls, 0);
}

TEST(NumberText, DecimalOrDollarHexElseZero) {
  struct Case {
    const char* text;
    uint16_t value;
  };
  // The value has to fit 16 bits: 65535 passes and 65536 gives 0. Leading spaces and a plus sign
  // are accepted, a trailing space is not, and hex digits need the '$'. Zero also stands for
  // unreadable text, so a caller cannot tell "0" from an error.
  for (Case c : {Case{"1016", 1016}, Case{"$3F8", 0x3F8}, Case{"$2f8", 0x2F8}, Case{"  12", 12}, Case{"+5", 5},
                 Case{"$FFFF", 0xFFFF}, Case{"65535", 65535}, Case{"65536", 0}, Case{"$10000", 0}, Case{"", 0},
                 Case{"$", 0}, Case{"-", 0}, Case{"x", 0}, Case{"12 ", 0}, Case{"3F8", 0}, Case{"$3G", 0}}) {
    EXPECT_EQ(kit_a::NumberText(c.text), c.value) << '"' << c.text << '"';
  }
}

}  // namespace
