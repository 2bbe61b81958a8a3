/*
 * Checks how a simulated machine ends a program, what its heap and screen show around a run-time
 * error, and how long an interrupt handler lives. Each test builds its own machine from a config
 * that points at a simulated clock, so no state passes between tests. The tests of program ends
 * hand a body to Run and compare the exit code it returns; the interrupt test calls Intr directly,
 * without Run. The clock is declared before the machine so that it is destroyed after it.
 */
#include "pc/machine.h"
#include "pc/ports.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "pc/crt.h"
#include "pc/video.h"
#include "tests/rig/sim_clock.h"

namespace {

TEST(Runner, HaltRunsExitChainLastFirst) {
  rig::SimClock clock;
  pc::MachineConfig cfg;
  cfg.clock = &clock;
  pc::Machine m(cfg);
  std::string order;
  int code = m.Run([&] {
    m.runner().AddExitProc([&] { order += "a"; });
    m.runner().AddExitProc([&] { order += "b"; });
    pc::Halt(7);
  });
  EXPECT_EQ(code, 7);
  EXPECT_EQ(order, "ba");
}

// A device that ends the program at its n-th service, as a stop signal does.
class EndingDevice : public pc::Serviced {
 public:
  EndingDevice(int at, int code) : at_(at), code_(code) {}
  void Service(int64_t) override {
    // The equality holds at one call only, so the end is asked for once: with at_ 1 the first
    // service halts and later ones just count. A request the machine dropped would not be
    // repeated.
    if (++calls_ == at_) pc::Halt(code_);
  }

 private:
  int at_, code_, calls_ = 0;
};

// Interrupts off for a scope; its cleanup restores the flag (pushf, popf).
class FlagScope {
 public:
  // The flag is read in the initialiser list, before Cli runs in the body; read afterwards, was_
  // would be false and the destructor would leave interrupts off.
  explicit FlagScope(pc::Cpu& cpu) : cpu_(cpu), was_(cpu.InterruptsEnabled()) { cpu_.Cli(); }
  ~FlagScope() { cpu_.RestoreInterrupts(was_); }
  FlagScope(const FlagScope&) = delete;
  FlagScope& operator=(const FlagScope&) = delete;

 private:
  pc::Cpu& cpu_;
  bool was_;
};

// Port writes in a destructor (a driver's cleanup).
class PortCleanup {
 public:
  explicit PortCleanup(pc::Machine& m) : m_(m) {}
  ~PortCleanup() {
    for (int i = 0; i < 1000; ++i) m_.Out(0x80, 0);
  }
  PortCleanup(const PortCleanup&) = delete;
  PortCleanup& operator=(const PortCleanup&) = delete;

 private:
  pc::Machine& m_;
};

// A device's end that comes where nothing may throw (a destructor, the
// unwinding of another end) ends the program at the next point that may,
// or when the part of the program it came in is over; never by terminate.
TEST(Runner, ADeviceEndInACleanupEndsTheProgramAfterIt) {
  struct Case {
    const char* what;
    std::function<void(pc::Machine&, std::string&)> body;
    std::string log;
  };
  const Case cases[] = {
      {"flag restores, then port writes",
       [](pc::Machine& m, std::string& log) {
         for (int i = 0; i < 1000; ++i) FlagScope off(m.cpu());
         log += "restored;";
         // Only an end thrown out of a port write leaves this loop, so a lost end would hang the
         // test here.
         for (;;) m.Out(0x80, 0);
       },
       "restored;exit;"},
      {"a port write in every flag scope, the restore at every 256th point",
       [](pc::Machine& m, std::string& log) {
         log += "sending;";
         for (int i = 0; i < 100000; ++i) {
           FlagScope off(m.cpu());
           m.Out(0x80, 0);
         }
         // Must not be reached: the end has to break out within the 100000 rounds, even if it
         // first comes in a restore.
         log += "sent;";
       },
       "sending;exit;"},
      {"flag restores to the end of the body",
       [](pc::Machine& m, std::string& log) {
         for (int i = 0; i < 1000; ++i) FlagScope off(m.cpu());
         log += "returned;";
       },
       "returned;exit;"},
      {"port writes while the program's own halt unwinds",
       [](pc::Machine& m, std::string& log) {
         PortCleanup cleanup(m);
         log += "halting;";
         // Unwinding destroys cleanup, whose port writes let the device end the program too; its
         // 143 then replaces this 5 as the exit code.
         pc::Halt(5);
       },
       "halting;exit;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rig::SimClock clock;
    pc::MachineConfig cfg;
    cfg.clock = &clock;
    pc::Machine m(cfg);
    EndingDevice device(1, 143);
    m.AddServiced(&device);
    std::string log;
    int code = m.Run([&] {
      m.runner().AddExitProc([&] { log += "exit;"; });
      c.body(m, log);
    });
    EXPECT_EQ(code, 143);
    EXPECT_EQ(log, c.log);
  }
}

TEST(Heap, ExhaustionIsRunTimeError203) {
  rig::SimClock clock;
  pc::MachineConfig cfg;
  cfg.clock = &clock;
  cfg.heap_bytes = 4096;
  pc::Machine m(cfg);
  int code = m.Run([&] {
    auto& heap = m.runner().heap();
    uint8_t* a = heap.GetMem(1000);
    EXPECT_EQ(heap.MemAvail(), 4096u - 1000);
    heap.FreeMem(a, 1000);
    EXPECT_EQ(heap.MaxAvail(), 4096u);
    // More than the whole 4096-byte heap, so it fails even with the first block given back.
    heap.GetMem(5000);
  });
  EXPECT_EQ(code, 203);
}

}  // namespace

namespace {

std::string Row(pc::Machine& m, int row) {
  std::string out;
  // A cell is two bytes, the character first, so 80 cells take 160 bytes and row 1 starts at byte
  // 160.
  const uint8_t* cells = m.video().Text() + row * 160;
  for (int c = 0; c < 80; ++c) out += char(cells[c * 2]);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

TEST(Runner, RunTimeErrorIsReportedOnALineOfItsOwnWithItsNumber) {
  rig::SimClock clock;
  pc::MachineConfig cfg;
  cfg.clock = &clock;
  pc::Machine m(cfg);
  int code = m.Run([&] {
    m.crt().Write("prompt?");
    pc::IoCheck(5);
  });
  EXPECT_EQ(code, 5);
  EXPECT_EQ(Row(m, 0), "prompt?");
  EXPECT_EQ(Row(m, 1), "Runtime error 5: File access denied.");
}

}  // namespace

namespace {

TEST(Cpu, AHandlerThatReplacesItsOwnVectorRunsToItsEndAndIsThenReleased) {
  rig::SimClock clock;
  pc::MachineConfig cfg;
  cfg.clock = &clock;
  pc::Machine m(cfg);
  auto state = std::make_shared<std::string>("installed");
  std::weak_ptr<std::string> seen = state;
  std::string log;
  m.cpu().SetVector(0x60, pc::MakeVector([&m, &log, state](pc::Regs&) {
                      // The vector table holds the only reference to this handler.
                      m.cpu().SetVector(0x60, pc::MakeVector([&log](pc::Regs&) { log += " second"; }));
                      log += *state;  // its captures are still there
                    }));
  // Leaves the handler's capture as the only owner, so that seen expires exactly when the handler
  // is destroyed.
  state.reset();
  pc::Regs r;
  m.Intr(0x60, r);
  EXPECT_TRUE(seen.expired()) << "the replaced handler is released once it has returned";
  m.Intr(0x60, r);
  EXPECT_EQ(log, "installed second");
}

}  // namespace
