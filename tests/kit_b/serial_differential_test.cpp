// Kit B's serial layer on twin machines (tests/rig/twin.h), one on the
// model's fast paths, one in its reference mode: the kit's own send loop
// (as DoorSend queues its bytes), the caller's bytes through the interrupt
// handler, reads, carrier checks, flow control, output room and modem
// signals that change. Both must read, interrupt, send and wait alike.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kit_b/kit.h"
#include "kit_b/serial/serial.h"
#include "pc/crt.h"
#include "pc/line.h"
#include "tests/rig/twin.h"

namespace {

struct Port {
  explicit Port(rig::TwinSide& side) : s(side), serial(*side.m) {
    using namespace kit_b;
    serial.Init();
    serial.ops.PortOpen(serial, h, 0, 2048, 512);
    serial.ops.PortSetLine(serial, h, 19200, kParityNone, 8, 1);
    PortSetDtr(serial, h, true);
    PortSetRts(serial, h, true);
    // Every interrupt the handler takes is logged before it runs.
    pc::Cpu& cpu = side.m->cpu();
    pc::Vector kits = cpu.GetVector(h->Vector);
    cpu.SetVector(h->Vector, pc::MakeVector([this, kits](pc::Regs& r) {
                    s.Log('I', h->OutCount);
                    (*kits)(r);
                  }));
  }
  void Put(uint8_t c) {
    using namespace kit_b;
    if (PortOutFree(serial, h) == 0) PortWaitDrained(serial, h, Kit::kDrainTicks);
    serial.ops.PortPutChar(serial, h, c);
  }
  void Record() {
    const kit_b::PortRec& p = *h;
    s.log += "[" + std::to_string(p.InCount) + " " + std::to_string(p.OutCount) + " " + std::to_string(p.LineStatus) +
             " " + std::to_string(p.ModemStatus) + " " + std::to_string(p.TxEmpty) + std::to_string(p.TxActive) +
             std::to_string(p.TxBlocked) + std::to_string(p.RemoteXoff) + " e" + std::to_string(serial.PortError) + "]";
  }
  rig::TwinSide& s;
  kit_b::Serial serial;
  kit_b::PortHandle h = nullptr;
};

// Returns how many characters it read.
size_t Step(Port& port, uint32_t op, uint32_t arg, const std::string& bytes) {
  size_t read = 0;
  using namespace kit_b;
  rig::TwinSide& s = port.s;
  Serial& serial = port.serial;
  switch (op % 9) {
    case 0:
    case 1:
      for (char c : bytes) port.Put(uint8_t(c));
      break;
    case 2: s.line.Send(bytes); break;
    case 3:
      for (uint32_t i = 0; i < arg % 40 && serial.ops.PortCharReady(serial, port.h); ++i) {
        uint8_t c = 0;
        serial.ops.PortGetChar(serial, port.h, c);
        s.Log('c', c);
        ++read;
        s.Log('e', serial.PortError);
      }
      break;
    case 4: s.m->crt().Delay(arg % 30); break;
    case 5: s.Log('D', PortCarrier(serial, port.h)); break;
    case 6: {
      pc::ModemSignals sig = s.line.signals();
      sig.cts = arg & 1;
      sig.dcd = !(arg & 6);
      s.line.SetSignals(sig);
      break;
    }
    case 7: {
      constexpr size_t kRooms[] = {0, 3, 40, rig::LendingLine::kUnlimited};
      s.line.SetRoom(kRooms[arg % 4]);
      // A full line is emptied a while later, as a caller's modem would.
      s.clock.At(s.clock.NowUs() + 30000, [&s] { s.line.SetRoom(rig::LendingLine::kUnlimited); });
      break;
    }
    default:
      serial.ops.PortSetSwFlow(serial, port.h, arg & 1, 1000, 500, uint8_t(arg & 3));
      if (arg & 4) serial.ops.PortSetHwFlow(serial, port.h, true, 1000, 500, 0x08);
      if (arg & 8) serial.ops.PortSetHwFlow(serial, port.h, false, 1000, 500, 0);
      break;
  }
  port.Record();
  return read;
}

class SerialDifferential : public ::testing::TestWithParam<pc::UartType> {};

TEST_P(SerialDifferential, TheKitsSendAndReceiveAsOnTheReference) {
  rig::TwinSetup setup;
  setup.uart = GetParam();
  rig::RunKitOnTwins<Port>(setup, 300, &Step);
}

INSTANTIATE_TEST_SUITE_P(Uarts, SerialDifferential,
                         ::testing::Values(pc::UartType::k8250B, pc::UartType::k16450, pc::UartType::k16550A));

}  // namespace
