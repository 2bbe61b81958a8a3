// The 8259 pair through its ports and the CPU's delivery: BIOS masks,
// priorities and nesting, EOI forms, the cascade, reprogramming, edges.
#include "pc/pic.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "pc/machine.h"
#include "pc/ports.h"
#include "tests/rig/sim_clock.h"

namespace {

using pc::pic::kNonSpecificEoi;
using pc::pic::kSpecificEoi;

class PicTest : public ::testing::Test {
 protected:
  PicTest() : m_(Config()) {}
  pc::MachineConfig Config() {
    pc::MachineConfig c;
    c.clock = &clock_;
    return c;
  }
  // Installs at the vector of `irq` a handler that logs "<n" on entry and
  // "n>" on return; `body` runs in between.
  void Handle(int irq, const std::function<void()>& body = {}) {
    uint8_t vector = uint8_t(irq < 8 ? 0x08 + irq : 0x70 + irq - 8);
    m_.cpu().SetVector(vector, pc::MakeVector([this, irq, body](pc::Regs&) {
                         log_ += "<" + std::to_string(irq);
                         if (body) body();
                         log_ += std::to_string(irq) + ">";
                       }));
  }
  void Raise(int irq) {
    m_.pic().SetIrqLine(irq, false);
    m_.pic().SetIrqLine(irq, true);
    m_.InterruptPoint();
  }
  void Eoi() { m_.Out(0x20, kNonSpecificEoi); }
  uint8_t ReadIsr(uint16_t command) {
    m_.Out(command, 0x0B);
    uint8_t v = m_.In(command);
    m_.Out(command, 0x0A);
    return v;
  }

  rig::SimClock clock_;
  pc::Machine m_;
  std::string log_;
};

TEST_F(PicTest, BiosMasksKeepSerialLinesOffUntilUnmasked) {
  EXPECT_EQ(m_.In(0x21), pc::pic::kBiosMasterMask);
  EXPECT_EQ(m_.In(0xA1), pc::pic::kBiosSlaveMask);
  Handle(4, [this] { Eoi(); });
  Raise(4);
  EXPECT_EQ(log_, "");
  EXPECT_EQ(m_.In(0x20), 0x10) << "IRR holds the masked request";
  m_.Out(0x21, uint8_t(m_.In(0x21) & ~0x10));
  EXPECT_EQ(log_, "<44>");
  EXPECT_EQ(m_.pic().Irr(0), 0);
  EXPECT_EQ(m_.pic().Isr(0), 0);
}

TEST_F(PicTest, RequestsAreTakenInPriorityOrder) {
  m_.Out(0x21, 0x00);
  for (int irq : {3, 5, 7}) Handle(irq, [this] { Eoi(); });
  m_.cpu().Cli();
  Raise(7);
  Raise(3);
  Raise(5);
  EXPECT_EQ(log_, "");
  m_.cpu().Sti();
  EXPECT_EQ(log_, "<33><55><77>");
}

TEST_F(PicTest, HandlerThatEnablesInterruptsIsNestedOnlyByHigherPriority) {
  m_.Out(0x21, 0x00);
  Handle(3, [this] { Eoi(); });
  Handle(7, [this] { Eoi(); });
  int entries = 0;
  Handle(5, [this, &entries] {
    if (++entries > 1) {
      Eoi();
      return;
    }
    m_.cpu().Sti();
    Raise(5);  // its own IRQ again: waits for the EOI
    Raise(7);  // lower: waits
    Raise(3);  // higher: taken at once
    log_ += "|";
    Eoi();  // now 5 is taken again, then 7, still inside this handler
    log_ += "|";
  });
  Raise(5);
  EXPECT_EQ(log_, "<5<33>|<55><77>|5>");
}

TEST_F(PicTest, EndOfInterruptForms) {
  struct Case {
    uint8_t command;
    uint8_t isr_after;
  };
  // In service: IRQ 3 and IRQ 5.
  const Case cases[] = {
      {kNonSpecificEoi, 0x20},   // the highest priority in service
      {kSpecificEoi + 5, 0x08},  //
      {kSpecificEoi + 3, 0x20},  //
      {kSpecificEoi + 6, 0x28},  // not in service: nothing
      {0xA0, 0x20},              // rotate on non-specific EOI: an EOI, no rotation
      {0xC3, 0x28},              // set priority: ignored
  };
  for (const Case& c : cases) {
    pc::Machine m(Config());
    m.cpu().Cli();
    m.Out(0x21, 0x08);  // IRQ 3 masked so that IRQ 5 can be taken first
    m.pic().SetIrqLine(3, true);
    m.pic().SetIrqLine(5, true);
    ASSERT_EQ(m.pic().Pending(), 5);
    m.pic().Acknowledge(5);
    m.Out(0x21, 0x00);
    ASSERT_EQ(m.pic().Pending(), 3);
    m.pic().Acknowledge(3);
    ASSERT_EQ(m.pic().Isr(0), 0x28);
    m.Out(0x20, c.command);
    m.Out(0x20, 0x0B);  // OCW3: read ISR
    EXPECT_EQ(m.In(0x20), c.isr_after) << "command " << std::hex << int(c.command);
  }
}

TEST_F(PicTest, Ocw3SelectsIrrOrIsrAndPolls) {
  m_.Out(0x21, 0xFF);
  m_.pic().SetIrqLine(6, true);
  m_.Out(0x20, 0x0A);
  EXPECT_EQ(m_.In(0x20), 0x40);
  m_.cpu().Cli();
  m_.Out(0x21, 0x00);
  m_.Out(0x20, 0x0C);  // poll: the next read takes the request
  EXPECT_EQ(m_.In(0x20), 0x86);
  EXPECT_EQ(ReadIsr(0x20), 0x40);
  m_.Out(0x20, 0x0C);
  EXPECT_EQ(m_.In(0x20), 0x00) << "nothing more to poll";
}

TEST_F(PicTest, SlaveRequestsGoThroughMasterIrq2) {
  m_.Out(0xA1, 0x00);
  uint8_t master_isr = 0, slave_isr = 0;
  Handle(3, [this] { Eoi(); });
  Handle(9, [this] {
    m_.Out(0xA0, kNonSpecificEoi);
    Eoi();
  });
  Handle(10, [&] {
    master_isr = ReadIsr(0x20);
    slave_isr = ReadIsr(0xA0);
    m_.cpu().Sti();
    Raise(9);  // higher on the slave, but the master's IRQ 2 is in service
    log_ += "|";
    m_.Out(0xA0, kNonSpecificEoi);
    Eoi();
  });
  m_.Out(0x21, 0x00);
  m_.cpu().Cli();
  Raise(3);
  Raise(10);
  m_.cpu().Sti();
  // IRQ 8-15 rank between IRQ 1 and IRQ 3; after the EOIs the handler,
  // running with interrupts enabled, is nested by both waiting requests.
  EXPECT_EQ(log_, "<10|<99><33>10>");
  EXPECT_EQ(master_isr, 0x04);
  EXPECT_EQ(slave_isr, 0x04);
  EXPECT_EQ(m_.pic().Isr(0) | m_.pic().Isr(1), 0);
}

TEST_F(PicTest, InitialisationSequenceSetsVectorsAndAutoEoi) {
  m_.Out(0x20, 0x11);  // ICW1: edge, cascade, ICW4 follows
  EXPECT_EQ(m_.In(0x21), 0x00) << "ICW1 clears the mask";
  m_.Out(0x21, 0x50);  // ICW2: vectors 50h-57h
  m_.Out(0x21, 0x04);  // ICW3: slave on IRQ 2
  m_.Out(0x21, 0x03);  // ICW4: 8086 mode, automatic EOI
  m_.Out(0x21, 0xFD);  // OCW1: only IRQ 1 open
  int calls = 0;
  m_.cpu().SetVector(0x51, pc::MakeVector([&](pc::Regs&) { ++calls; }));
  Raise(1);
  Raise(1);
  EXPECT_EQ(calls, 2) << "no EOI needed with automatic EOI";
  EXPECT_EQ(m_.pic().Isr(0), 0);
}

TEST_F(PicTest, EdgeTriggering) {
  m_.Out(0x21, 0x00);
  Handle(5, [this] { Eoi(); });
  m_.pic().SetIrqLine(5, true);
  m_.InterruptPoint();
  m_.pic().SetIrqLine(5, true);
  m_.InterruptPoint();
  EXPECT_EQ(log_, "<55>") << "a line held high requests once";
  m_.pic().SetIrqLine(5, false);
  m_.pic().SetIrqLine(5, true);
  m_.InterruptPoint();
  EXPECT_EQ(log_, "<55><55>");

  log_.clear();
  m_.cpu().Cli();
  m_.pic().SetIrqLine(5, false);
  m_.pic().SetIrqLine(5, true);
  m_.pic().SetIrqLine(5, false);  // withdrawn before the CPU took it
  m_.cpu().Sti();
  EXPECT_EQ(log_, "");
  EXPECT_EQ(m_.pic().Irr(0), 0);
}

}  // namespace
