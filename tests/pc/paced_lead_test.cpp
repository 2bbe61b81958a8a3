// A paced UART with the machine's time running ahead of the host's while the
// transmitter is all the program waits for (MachineClock, Machine::WaitEvent):
// the program sees what it sees without the lead, the host sleeps once a
// batch of characters and never lags the machine by more than the lead, the
// caller's input is taken when it comes, and the program's end still sends
// its last bytes at the line rate.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "pc/bios.h"
#include "pc/dos.h"
#include "pc/machine_clock.h"
#include "tests/pc/serial_machine.h"

namespace {

using namespace pc::uart;
using serial_test::SerialMachine;

constexpr int64_t kCharUs = 1042;  // 10 bits at 9600 bit/s, the UART's rate at power-on
constexpr int64_t kLeadUs = pc::MachineConfig::kPaceLeadUs;

std::string Text(size_t n) {
  std::string t;
  for (size_t i = 0; i < n; ++i) t += char('a' + i % 26);
  return t;
}

enum class Way { kPolled, kInterrupt };

// Sends `text` the way kit A's driver does (LSR polled for THRE before each
// THR write) or kit B's (a byte from each transmitter-empty interrupt, the
// foreground polling LSR until the transmitter is empty), with the FIFO on
// or off; at each byte it logs the time and the BIOS ticks it reads, and
// between bytes the host's lag behind the machine goes into `max_lead`.
std::string SendLogged(SerialMachine& s, const std::string& text, Way way, bool fifo, int64_t* max_lead = nullptr) {
  std::string log;
  auto note = [&] {
    log += std::to_string(s.m->clock().NowUs()) + "/" + std::to_string(s.m->bios().Ticks()) + " ";
    if (max_lead) {
      const int64_t lead = s.m->clock().NowUs() - s.clock.NowUs();
      EXPECT_GE(lead, 0);
      *max_lead = std::max(*max_lead, lead);
    }
  };
  s.Out(kFcr, fifo ? 0xC7 : 0x00);
  if (way == Way::kPolled) {
    for (char c : text) {
      while (!(s.In(kLsr) & kLsrThre)) {
      }
      note();
      s.Out(kThr, uint8_t(c));
    }
  } else {
    size_t next = 0;
    s.m->cpu().SetVector(SerialMachine::kVector, pc::MakeVector([&](pc::Regs&) {
                           if ((s.In(kIir) & 0x0F) == kIirThre && next < text.size()) {
                             note();
                             s.Out(kThr, uint8_t(text[next++]));
                           }
                           s.m->Out(0x20, 0x20);
                         }));
    s.UnmaskIrq();
    s.Out(kMcr, kMcrDtr | kMcrRts | kMcrOut2);
    s.Out(kIer, kIerThre);
    while (!(s.In(kLsr) & kLsrTemt) || next < text.size()) {
    }
    s.Out(kIer, 0);
  }
  return log + "end " + std::to_string(s.m->clock().NowUs());
}

TEST(PacedLead, TheProgramSeesWhatItSeesWithoutTheLead) {
  const std::string text = Text(700);
  for (Way way : {Way::kPolled, Way::kInterrupt})
    for (bool fifo : {false, true}) {
      SCOPED_TRACE(std::string(way == Way::kPolled ? "polled" : "by interrupt") + (fifo ? ", FIFO" : ""));
      SerialMachine plain({.pace = true, .pace_lead_us = 0}), ahead({.pace = true});
      const std::string seen = SendLogged(plain, text, way, fifo);
      int64_t max_lead = 0;
      EXPECT_EQ(SendLogged(ahead, text, way, fifo, &max_lead), seen);
      EXPECT_EQ(ahead.line.Output(), plain.line.Output());
      // Polled, the last byte is still in THR; the interrupt's foreground
      // waits for the transmitter to be empty.
      EXPECT_EQ(ahead.line.Output().size(), text.size() - (way == Way::kPolled ? 1 : 0));
      // The host lags by the lead at most, and the lead is used.
      EXPECT_LE(max_lead, kLeadUs);
      EXPECT_GE(max_lead, kLeadUs - 2 * kCharUs);
      // One host wait a batch of characters against one a character.
      const int64_t batches = int64_t(text.size()) * kCharUs / kLeadUs;
      EXPECT_GE(plain.clock.Waits(), text.size() - 2);
      EXPECT_LE(ahead.clock.Waits(), uint64_t(batches + 2));
      EXPECT_LE(ahead.line.Flushes(), batches + 2);
    }
}

TEST(PacedLead, TheLineGetsTheBytesAtTheLineRateOverEachBatch) {
  // The bytes are handed over a lead's worth ahead at most: at any host
  // time t the line has no more than (t + lead) / character time of them.
  SerialMachine s({.pace = true});
  const std::string text = Text(1000);
  size_t most_ahead = 0;
  for (char c : text) {
    while (!(s.In(kLsr) & kLsrThre)) {
    }
    s.Out(kThr, uint8_t(c));
    const int64_t due = (s.clock.NowUs() + kLeadUs) / kCharUs + 2;
    const size_t sent = s.line.Output().size();
    EXPECT_LE(int64_t(sent), due);
    most_ahead = std::max(most_ahead, sent - size_t(std::max<int64_t>(0, s.clock.NowUs() / kCharUs)));
  }
  EXPECT_GE(most_ahead, size_t(kLeadUs / kCharUs - 2)) << "a batch is a lead's worth of characters";
}

TEST(PacedLead, ACallersKeyDuringASendIsTakenWhenItComesAndAnsweredNext) {
  // The caller types during a long polled send; the program looks at DR
  // between its bytes and puts its answer next on the line.
  constexpr int64_t kKeyAtUs = 300000;
  for (int64_t lead : {int64_t(0), kLeadUs}) {
    SCOPED_TRACE(lead);
    SerialMachine s({.pace = true, .pace_lead_us = lead});
    s.clock.At(kKeyAtUs, [&] { s.line.Send("k"); });
    int64_t seen_us = -1, seen_host_us = -1;
    size_t answer_at = 0;
    const std::string text = Text(600);
    for (char c : text) {
      uint8_t lsr;
      while (!((lsr = s.In(kLsr)) & kLsrThre)) {
      }
      if ((lsr & kLsrDataReady) && seen_us < 0) {
        EXPECT_EQ(s.In(kRbr), 'k');
        seen_us = s.m->clock().NowUs();
        seen_host_us = s.clock.NowUs();
        answer_at = s.line.Output().size();  // behind the byte in the shift register
        s.Out(kThr, 'K');
        while (!(s.In(kLsr) & kLsrThre)) {
        }
      }
      s.Out(kThr, uint8_t(c));
    }
    // Taken at the host moment it came (the host was asleep then), at most
    // a lead and a character later in the machine's time.
    EXPECT_EQ(seen_host_us, kKeyAtUs);
    EXPECT_GE(seen_us, kKeyAtUs);
    EXPECT_LE(seen_us, kKeyAtUs + lead + kCharUs);
    ASSERT_LT(answer_at, s.line.Output().size());
    EXPECT_EQ(s.line.Output()[answer_at], 'K');
  }
}

TEST(PacedLead, TheProgramsEndSendsTheLastBytesAtTheLineRate) {
  // The program ends with a full FIFO while the machine is ahead: the
  // transmitter's bytes follow at the line rate, and the host has caught
  // up with the machine by the time the last one starts.
  for (int64_t lead : {int64_t(0), kLeadUs}) {
    SCOPED_TRACE(lead);
    SerialMachine s({.pace = true, .pace_lead_us = lead});
    const std::string text = Text(512);
    s.Out(kFcr, 0xC7);
    size_t next = 0;
    while (next < text.size()) {
      while (!(s.In(kLsr) & kLsrThre)) {
      }
      for (int i = 0; i < 16 && next < text.size(); ++i) s.Out(kThr, uint8_t(text[next++]));
    }
    const int64_t end_us = s.m->clock().NowUs();
    const size_t left = text.size() - s.line.Output().size();
    EXPECT_GE(left, 15u);
    s.m->ProgramEnded();
    EXPECT_EQ(s.line.Output(), text);
    const int64_t last_starts = end_us + int64_t(left - 1) * kCharUs;
    EXPECT_NEAR(double(s.m->clock().NowUs()), double(last_starts), double(kCharUs));
    EXPECT_GE(s.clock.NowUs(), last_starts - kCharUs);
    EXPECT_EQ(s.m->clock().LeadUs(), 0);
  }
}

TEST(PacedLead, TimeOfDayAndTicksNeverGoBackAndLeadTheHostByTheBoundAtMost) {
  SerialMachine s({.pace = true});
  auto centis = [](int h, int m, int sec, int hund) { return ((int64_t(h) * 60 + m) * 60 + sec) * 100 + hund; };
  int64_t last_centis = -1;
  uint32_t last_ticks = 0;
  for (char c : Text(800)) {
    while (!(s.In(kLsr) & kLsrThre)) {
      int h, m, sec, hund;
      s.m->dos().GetTime(h, m, sec, hund);
      const int64_t now = centis(h, m, sec, hund);
      const uint32_t ticks = s.m->bios().Ticks();
      EXPECT_GE(now, last_centis);
      EXPECT_GE(ticks, last_ticks);
      const pc::DateTime host = s.clock.LocalTime();
      const int64_t host_centis = centis(host.hour, host.minute, host.second, host.hundredths);
      EXPECT_GE(now, host_centis);
      EXPECT_LE(now, host_centis + kLeadUs / 10000 + 1);
      last_centis = now;
      last_ticks = ticks;
    }
    s.Out(kThr, uint8_t(c));
  }
  EXPECT_GT(last_centis, 0);
}

TEST(PacedLead, AddCentisCarriesIntoTheNextDayMonthAndYear) {
  struct Case {
    pc::DateTime from;
    int64_t centis;
    std::tuple<int, int, int, int, int, int, int, int> want;  // y m d dow h min s hund
  };
  const Case cases[] = {
      {{2026, 12, 22, 2, 10, 0, 0, 0}, 12345, {2026, 12, 22, 2, 10, 2, 3, 45}},
      {{2026, 12, 31, 4, 23, 59, 59, 95}, 10, {2027, 1, 1, 5, 0, 0, 0, 5}},
      {{2027, 2, 28, 0, 23, 59, 59, 99}, 1, {2027, 3, 1, 1, 0, 0, 0, 0}},
      {{2028, 2, 28, 1, 23, 59, 59, 99}, 1, {2028, 2, 29, 2, 0, 0, 0, 0}},
      {{2100, 2, 28, 0, 23, 0, 0, 0}, 360000, {2100, 3, 1, 1, 0, 0, 0, 0}},
      {{2026, 4, 30, 4, 12, 0, 0, 0}, 0, {2026, 4, 30, 4, 12, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    const pc::DateTime t = pc::AddCentis(c.from, c.centis);
    EXPECT_EQ(std::tie(t.year, t.month, t.day, t.day_of_week, t.hour, t.minute, t.second, t.hundredths), c.want)
        << c.from.year << "-" << c.from.month << "-" << c.from.day << " + " << c.centis;
  }
}

}  // namespace
