/*
 * Runs small programs on a machine with a simulated clock and checks how they end. A program is a
 * lambda given to Run, which returns the Halt code or the run-time error number. Further tests
 * cover screen output and the lifetime of interrupt handlers.
 */
#include "pc/machine.h"

#include <gtest/gtest.h>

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
    // 5000 bytes exceed the whole 4096-byte heap, so the request ends the program and Run returns
    // 203.
    heap.GetMem(5000);
  });
  EXPECT_EQ(code, 203);
}

}  // namespace

namespace {

// Each text cell is a character byte followed by an attribute byte, so a row of 80 cells takes 160
// bytes and characters sit at even offsets. Trailing blanks are cut to allow comparison with short
// strings.
std::string Row(pc::Machine& m, int row) {
  std::string out;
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
    // Leaves the cursor in the middle of row 0, so the error message has to start a new line
    // first.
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
  // Drops the test's own reference; otherwise the weak pointer could not expire when the handler
  // is released.
  state.reset();
  pc::Regs r;
  m.Intr(0x60, r);
  EXPECT_TRUE(seen.expired()) << "the replaced handler is released once it has returned";
  m.Intr(0x60, r);
  EXPECT_EQ(log, "installed second");
}

}  // namespace
