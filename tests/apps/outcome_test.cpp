// The outcome each program reports of a run for the log: what the flow did
// and how the run ended, for the ends the kits decide themselves (a lost
// carrier, the caller's time, no key for too long, the sysop's keys) and the
// flow's own, on the test rig with its simulated clock.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "apps/common/outcome.h"
#include "apps/hopkor/program.h"
#include "apps/hopqz/program.h"
#include "host/log.h"
#include "tests/rig/fixtures.h"
#include "tests/rig/rig.h"

namespace {

// Keystrokes as the PC BIOS returns them: scan code in the high byte, character in the low byte.
// Alt combinations have no character, so the low byte stays 0 and Alt-X is 45 << 8 = 0x2D00.
constexpr uint16_t kAltX = 45 << 8, kAltH = 35 << 8;

// The tables fill this by position, so reordering fields breaks each row. A row that gives a line
// must also give time_left before it, even where 3600 is the default.
struct Case {
  const char* name;
  bool hopqz;
  const char* tail;
  std::function<void(rig::Rig&)> events;
  // Reaches only HOPQZ's door record; in a HOPKOR case the value has no effect.
  int64_t time_left = 3600;  // seconds, the caller's time in the door record
  std::string line;          // the outcome line for the run's exit code
};

// The outcome line of the run the case makes.
std::string OutcomeOf(const Case& c) {
  // Tail and environment have to be set before the rig is built from them; the BBS files come
  // after, since they go onto the rig's own drive.
  rig::RigOptions options;
  options.command_tail = c.tail;
  if (c.hopqz)
    options.environment = {{"SYSTEM", "C:\\QZ"}};
  else
    options.environment = {{"KORVEN", "C:\\KORVEN"}};
  rig::Rig r(options);
  if (c.hopqz) {
    rig::QuarryBbs bbs;
    bbs.door = rig::QuarryCaller();
    // Appended after the assignment above, which would otherwise replace the whole list and lose
    // it.
    bbs.door.push_back({"TIMELEFT", c.time_left});
    bbs.Install(r.drive_c);
  } else {
    rig::KorvenBbs bbs;
    bbs.config = rig::UartCaller();
    bbs.Install(r.drive_c);
  }
  // Present in each run, so rename=none in a line never stems from a missing source file.
  r.drive_c.Write("BBS/LOGON.BBS", "the logon file");
  // Calling an empty std::function throws, and cases without any input pass nullptr.
  if (c.events) c.events(r);
  // Lives outside the lambda because the report is built from it after the run has returned.
  apps::Outcome outcome;
  const int code = r.Run([&](pc::Machine& m) {
    if (c.hopqz)
      hopqz::ProgramWithOutcome(m, &outcome);
    else
      hopkor::ProgramWithOutcome(m, &outcome);
  });
  host::DoorReport report;
  report.sysop_messages = r.console.SysopMessages();
  if (c.hopqz)
    hopqz::Report(outcome, report);
  else
    hopkor::Report(outcome, report);
  return host::OutcomeLine(report, code, 0, false);
}

// The leading space lets this follow the answer field directly. The raw string holds single
// backslashes, as the log line does.
const std::string kRenamed = R"( rename=done from="C:\BBS\LOGON.BBS" to="C:\BBS\LOGON.TMP")";

TEST(ProgramOutcome, TellsWhatTheFlowDidAndHowTheRunEnded) {
  // The keys are captured by value because the inner function runs after this one has returned.
  const auto caller = [](const char* keys) { return [keys](rig::Rig& r) { r.CallerTypes(2.0, keys); }; };
  const auto sysop = [](uint16_t key) { return [key](rig::Rig& r) { r.SysopPresses(2.0, key); }; };
  const auto hangs_up = [](rig::Rig& r) { r.CallerHangsUp(2.0); };
  // HOPKOR takes a single key, while HOPQZ reads a line and needs "\r". Enter alone therefore
  // gives answer="", which differs from answer=none, where no answer came. The exit code and the
  // end are independent: a missing parameter gives exit=1 with end=normal, and Alt-X gives 100 in
  // HOPKOR but 0 in HOPQZ.
  const Case cases[] = {
      {"hopkor y", false, "1 3 C:\\BBS\\LOGON.BBS C:\\BBS\\LOGON.TMP", caller("y"), 3600,
       "run: selector=\"3\" design=3 answer=\"y\"" + kRenamed + " exit=0 end=normal"},
      {"hopkor n", false, "1 2 C:\\BBS\\LOGON.BBS C:\\BBS\\LOGON.TMP", caller("n"), 3600,
       "run: selector=\"2\" design=2 answer=\"n\" rename=none exit=0 end=normal"},
      {"hopkor hang-up", false, "1 1 C:\\BBS\\LOGON.BBS C:\\BBS\\LOGON.TMP", hangs_up, 3600,
       "run: selector=\"1\" design=1 answer=none rename=none exit=0 end=carrier-lost"},
      {"hopkor idle", false, "1 4 C:\\BBS\\LOGON.BBS C:\\BBS\\LOGON.TMP", nullptr, 3600,
       "run: selector=\"4\" design=4 answer=none rename=none exit=0 end=time-out"},
      {"hopkor Alt-X", false, "1 5 C:\\BBS\\LOGON.BBS C:\\BBS\\LOGON.TMP", sysop(kAltX), 3600,
       "run: selector=\"5\" design=5 answer=none rename=none exit=100 end=sysop-key"},
      {"hopkor Alt-H", false, "1 5 C:\\BBS\\LOGON.BBS C:\\BBS\\LOGON.TMP", sysop(kAltH), 3600,
       "run: selector=\"5\" design=5 answer=none rename=none exit=0 end=sysop-key"},
      {"hopkor bad selector", false, "1 X C:\\BBS\\LOGON.BBS C:\\BBS\\LOGON.TMP", caller("y"), 3600,
       "run: selector=\"X\" design=none answer=\"y\"" + kRenamed + " exit=0 end=normal"},
      {"hopkor missing parameter", false, "1 1 C:\\BBS\\LOGON.BBS", caller("y"), 3600,
       "run: selector=\"1\" design=1 answer=\"y\" rename=none exit=1 end=normal"},
      {"hopkor no node record", false, "2 1 C:\\BBS\\LOGON.BBS C:\\BBS\\LOGON.TMP", nullptr, 3600,
       "run: selector=none design=none answer=none rename=none exit=1 end=error"},
      {"hopqz y", true, "1 3 C:\\BBS\\LOGON.BBS C:\\BBS\\LOGON.TMP", caller("y\r"), 3600,
       "run: selector=\"3\" design=3 answer=\"y\"" + kRenamed + " exit=0 end=normal"},
      {"hopqz Enter", true, "1 3 C:\\BBS\\LOGON.BBS C:\\BBS\\LOGON.TMP", caller("\r"), 3600,
       "run: selector=\"3\" design=3 answer=\"\" rename=none exit=0 end=normal"},
      {"hopqz hang-up", true, "1 1 C:\\BBS\\LOGON.BBS C:\\BBS\\LOGON.TMP", hangs_up, 3600,
       "run: selector=\"1\" design=1 answer=none rename=none exit=0 end=carrier-lost"},
      {"hopqz idle", true, "1 4 C:\\BBS\\LOGON.BBS C:\\BBS\\LOGON.TMP", nullptr, 3600,
       "run: selector=\"4\" design=4 answer=none rename=none exit=0 end=time-out"},
      {"hopqz time left", true, "1 4 C:\\BBS\\LOGON.BBS C:\\BBS\\LOGON.TMP", nullptr, 20,
       "run: selector=\"4\" design=4 answer=none rename=none exit=0 end=time-out"},
      {"hopqz Alt-X", true, "1 5 C:\\BBS\\LOGON.BBS C:\\BBS\\LOGON.TMP", sysop(kAltX), 3600,
       "run: selector=\"5\" design=5 answer=none rename=none exit=0 end=sysop-key"},
      {"hopqz no node record", true, "2 1 C:\\BBS\\LOGON.BBS C:\\BBS\\LOGON.TMP", nullptr, 3600,
       "run: selector=none design=none answer=none rename=none exit=0 end=error"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OutcomeOf(c), c.line) << c.name;
  }
}

// The random selector reports the design the time of day drew.
TEST(ProgramOutcome, TheRandomSelectorNamesTheDesignShown) {
  for (bool qz : {false, true}) {
    // No expected line is given, since the design drawn is not fixed; the checks below cover only
    // the stable parts.
    Case c{"random", qz, "1 R C:\\BBS\\LOGON.BBS C:\\BBS\\LOGON.TMP",
           [qz](rig::Rig& r) { r.CallerTypes(2.0, qz ? "n\r" : "n"); }};
    const std::string line = OutcomeOf(c);
    // Position 0 means the line starts with this text, not merely contains it.
    EXPECT_EQ(line.find("run: selector=\"R\" design="), 0u) << line;
    // The prefix alone would also accept design=none, the result for a selector that draws
    // nothing.
    EXPECT_EQ(line.find("design=none"), std::string::npos) << line;
  }
}

}  // namespace
