// Kit A's UART and FOSSIL drivers on twin machines (tests/rig/twin.h), one on the
// model's fast paths, one in its reference mode: texts sent as the kit
// sends them, the caller's bytes through the receive interrupt, reads,
// carrier and ring checks, output room and modem signals that change and
// come back. Both must read, interrupt, send and wait alike.
#include <gtest/gtest.h>

#include <string>

#include "kit_a/comm/comm.h"
#include "pc/crt.h"
#include "pc/line.h"
#include "tests/rig/twin.h"

namespace {

struct Port {
  Port(rig::TwinSide& side, bool fossil) : s(side), comm(*side.m) {
    comm.UartReset();
    kit_a::ComSettings settings;
    settings.COMMTYPE = fossil ? 1 : 2;
    settings.COMPORT = 1;
    settings.BAUD = 38400;
    comm.Configure(settings);
    comm.ComCheckDriver();
    comm.ComOpen();
    pc::Cpu& cpu = side.m->cpu();
    pc::Vector kits = cpu.GetVector(0x0C);
    if (!kits) return;  // the FOSSIL driver polls the UART itself
    cpu.SetVector(0x0C, pc::MakeVector([this, kits](pc::Regs& r) {
                    s.Log('I', comm.Uart().Buffered());
                    (*kits)(r);
                  }));
  }
  rig::TwinSide& s;
  kit_a::Comm comm;
};

// Returns how many characters it read.
size_t Step(Port& port, uint32_t op, uint32_t arg, const std::string& bytes) {
  size_t read = 0;
  rig::TwinSide& s = port.s;
  kit_a::Comm& comm = port.comm;
  switch (op % 8) {
    case 0:
    case 1: comm.ComSend(bytes); break;
    case 2: comm.ComSendLn(bytes.substr(0, arg % 8)); break;
    case 3: {
      // The caller's XOFF would hold the sender until another byte came.
      std::string typed = bytes;
      for (char& c : typed)
        if (c == '\x13') c = 'x';
      s.line.Send(typed);
      break;
    }
    case 4:
      for (uint32_t i = 0; i < arg % 40 && comm.ComCharReady(); ++i, ++read) s.Log('c', comm.ComReadChar());
      break;
    case 5:
      s.Log('D', comm.ComCarrier());
      s.Log('R', comm.ComRing());
      break;
    case 6: s.m->crt().Delay(arg % 30); break;
    default: {
      // CTS low or a full line holds the sender until they come back.
      pc::ModemSignals sig = s.line.signals();
      sig.cts = arg & 1;
      sig.ri = arg & 2;
      s.line.SetSignals(sig);
      constexpr size_t kRooms[] = {0, 3, 40, rig::LendingLine::kUnlimited};
      s.line.SetRoom(kRooms[(arg >> 2) % 4]);
      s.clock.At(s.clock.NowUs() + 20000, [&s] {
        pc::ModemSignals back = s.line.signals();
        back.cts = true;
        s.line.SetSignals(back);
        s.line.SetRoom(rig::LendingLine::kUnlimited);
      });
      break;
    }
  }
  s.Log('b', comm.Uart().Buffered());
  s.Log('p', comm.Uart().Paused());
  return read;
}

struct Case {
  pc::UartType uart;
  bool fossil;
};

class CommDifferential : public ::testing::TestWithParam<Case> {};

TEST_P(CommDifferential, TheKitsSendAndReceiveAsOnTheReference) {
  rig::TwinSetup setup;
  setup.uart = GetParam().uart;
  setup.fossil = GetParam().fossil;
  rig::RunKitOnTwins<Port>(setup, 200, &Step, setup.fossil);
}

INSTANTIATE_TEST_SUITE_P(Uarts, CommDifferential,
                         ::testing::Values(Case{pc::UartType::k8250B, false}, Case{pc::UartType::k16450, false},
                                           Case{pc::UartType::k16550A, false}, Case{pc::UartType::k16450, true},
                                           Case{pc::UartType::k16550A, true}));

}  // namespace
