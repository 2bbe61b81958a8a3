// The events list of kit A: the EVENTS file read into the next event on the
// simulated clock, its status-bar text, and the events at the minute tick.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/kit_a/kit_fixture.h"

namespace kit_a_test {
namespace {

using namespace kit_a::event_flag;

constexpr char kEvents[] = "KORVEN/DOORS/EVENTS.1";

rig::RigOptions StartingAt(int hour, int minute, int second) {
  rig::RigOptions o;
  o.start = {2026, 12, 22, 2, hour, minute, second, 0};
  return o;
}

// Ends each line with CR LF, the last one too, so the cases about a missing line end or a Ctrl-Z
// spell out their bytes instead.
std::string Lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\r\n";
  return out;
}

struct FindCase {
  const char* name;
  int hour, minute;
  // A std::string because one case holds a NUL byte. "-" means no file is written, while "" writes
  // an empty one; both expect the 00:00 reset.
  std::string file;
  const char* time;  // the next event afterwards
  uint8_t flags;
  const char* data;
  // The default matches no time in the cases' files, so only a case that sets it rules out an
  // event through LASTEVENT.
  const char* last = "xx:xx";  // the last event's time
};

// The line soonest after the clock wins, counted round midnight: at 23:59 the line for 00:01 is 2
// minutes ahead and the one for 23:58 is 1439 minutes ahead, so 00:01 is expected in either file
// order. At equal times the later line is expected.
TEST(FindNextEvent, TheNextMinuteFromTheEventsFile) {
  // One character more than the 30 the data keeps, so the expected text shows the cut.
  const std::string thirty_one(31, 'D');
  const FindCase cases[] = {
      {"same minute: the later line wins", 11, 0, Lines({"12:00 BEEP 3", "12:00 TYPE NEWS"}), "12:00", kType | kOnline,
       "NEWS"},
      {"across midnight", 23, 59, Lines({"23:58 RESET", "00:01 LOGOFF"}), "00:01", kLogoff | kOnline, ""},
      {"across midnight, other order", 23, 59, Lines({"00:01 LOGOFF", "23:58 RESET"}), "00:01", kLogoff | kOnline, ""},
      {"an earlier time is tomorrow", 12, 30, Lines({"12:29 BEEP 1", "03:00 BEEP 2"}), "03:00", kBeep, "2"},
      {"off hook before the type is lost", 11, 0, Lines({"12:00 OFFHOOK RESET"}), "12:00", kReset | kOffline, ""},
      {"off hook last stays", 11, 0, Lines({"12:00 RESET OFFHOOK"}), "12:00", kOffline | kOffHook, ""},
      {"on hook last", 11, 0, Lines({"12:00 logoff onhook"}), "12:00", kOnline | kOnHook, ""},
      {"the current minute never comes next", 12, 0, Lines({"12:00 BEEP 1", "13:00 BEEP 2"}), "13:00", kBeep, "2"},
      {"the last event never comes next", 11, 0, Lines({"12:00 BEEP 1", "13:00 BEEP 2"}), "13:00", kBeep, "2", "12:00"},
      // The data is word 3, wherever the keyword stands.
      {"comments and unknown words", 11, 0, Lines({";11:30 LOGOFF", "12:00 NOW RUN BACKUP"}), "12:00", kRun | kOffline,
       "RUN"},
      {"no times of day", 11, 0,
       Lines({"11:3 LOGOFF", "24:00 LOGOFF", "11.30 LOGOFF", "11:60 LOGOFF", "x1:30 LOGOFF", "", "12:00 CDPLAY 4"}),
       "12:00", kCdPlay, "4"},
      {"data cut to 30", 11, 0, Lines({"12:00 RUNDOOR " + thirty_one}), "12:00", kRunDoor | kOnline,
       "DDDDDDDDDDDDDDDDDDDDDDDDDDDDDD"},
      {"no line end, Ctrl-Z", 11, 0,
       "12:00 CDSTOP\r\n13:00 BEEP\x1a"
       "11:30 LOGOFF",
       "12:00", kCdStop, ""},
      {"a 64 KiB line", 11, 0, Lines({"11:30 BEEP " + std::string(65536, '7'), "12:00 RESET"}), "11:30", kBeep,
       "777777777777777777777777777777"},
      {"binary junk", 11, 0, std::string("\x00\xff\x01:\x7f RESET\r\n\xfe\xfe\r", 16) + "12:00 BEEP 1\r\n", "12:00",
       kBeep, "1"},
      {"empty file", 11, 0, "", "00:00", kReset, ""},
      {"no file", 11, 0, "-", "00:00", kReset, ""},
  };
  for (const FindCase& c : cases) {
    SCOPED_TRACE(c.name);
    KitRun run(RemoteBbs(), "1 4", StartingAt(c.hour, c.minute, 30));
    if (c.file != "-") run.rig->drive_c.Write(kEvents, c.file);
    run.Run([&](kit_a::Kit& kit) {
      // Set before the search, which passes over a line at this time: with 12:00 here and the
      // clock at 11:00, the 13:00 line is expected.
      kit.session().LASTEVENT.time = c.last;
      kit.FindNextEvent();
      const kit_a::EventRecord& e = kit.session().NEXTEVENT;
      EXPECT_EQ(e.time, c.time);
      EXPECT_EQ(int(e.flags), int(c.flags));
      EXPECT_EQ(e.data, c.data);
    });
  }
}

TEST(FindNextEvent, ALineWithoutKeywordsChangesNothing) {
  KitRun run(RemoteBbs(), "1 4", StartingAt(11, 0, 0));
  run.rig->drive_c.Write(kEvents, Lines({"12:00"}));
  run.Run([](kit_a::Kit& kit) {
    // This preset differs from the 12:00 in the file and from the 00:00 an empty file gives, so
    // taking the line or falling back to the reset would both show.
    kit.session().NEXTEVENT = {"11:30", kBeep, "2"};
    kit.FindNextEvent();
    EXPECT_EQ(kit.session().NEXTEVENT.time, "11:30");
  });
}

TEST(NextEventText, StatusBarColumns) {
  struct Case {
    kit_a::EventRecord e;
    std::string text;
  };
  // Fills the first column to 36 characters. A longer s would wrap the unsigned subtraction and
  // make the string constructor throw. The columns after it are 7, 1 and 6 wide, 50 in all. The
  // 06:00 case fills the first column exactly: 11 characters before the data leave room for 25 of
  // its 30.
  auto pad = [](const std::string& s) { return s + std::string(36 - s.size(), ' '); };
  // With both hook flags set, off hook is the one shown. The last column reads Yes for online, No
  // for offline and Both when neither flag is set.
  const Case cases[] = {
      {{"12:00", kBeep, "3"}, pad("12:00 Beep 3 ") + "  -    " + " " + " Both "},
      {{"00:01", kLogoff | kOnline | kOnHook, ""}, pad("00:01 Forced Logoff ") + "Onhook " + " " + " Yes  "},
      {{"03:00", kReset | kOffline | kOffHook | kOnHook, ""}, pad("03:00 BBS Reset ") + "Offhook" + " " + " No   "},
      {{"04:00", kRun | kOffline, "NIGHTLY"}, pad("04:00 Offline Door NIGHTLY ") + "  -    " + " " + " No   "},
      {{"05:00", kCdPlay, "7"}, pad("05:00 Cd Start Track:7 ") + "  -    " + " " + " Both "},
      {{"06:00", kType | kOnline, std::string(30, 'N')},
       "06:00 Type " + std::string(25, 'N') + "  -    " + " " + " Yes  "},
      {{"00:00", 0, ""}, pad("00:00 No Event ") + "  -    " + " " + " Both "},
  };
  KitRun run;
  run.Run([&](kit_a::Kit& kit) {
    for (const Case& c : cases) {
      kit.session().NEXTEVENT = c.e;
      EXPECT_EQ(kit.NextEventText(), c.text);
    }
  });
}

}  // namespace
}  // namespace kit_a_test
