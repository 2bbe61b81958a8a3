// HOPKOR's text screens at the ends of a session, as a real telnet caller
// sees them (read back through libvterm): NOTIME when the time runs out and
// LOGOFF at a forced-logoff event. The door runs on the real clock; TZ puts
// its local time just before the minute that matters, so the tests wait
// seconds, not hours.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "tests/e2e/door_fixture.h"
#include "tests/e2e/process.h"
#include "tests/rig/caller_screen.h"
#include "tests/rig/fixtures.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

// A TZ whose local time of day is `target` seconds after midnight now, and
// the local time of day it gives at `at`.
struct LocalTime {
  int offset;  // local = UTC + offset, 0..86399 seconds
  std::string tz;

  explicit LocalTime(int target) {
    const long utc = long(Clock::to_time_t(Clock::now()) % 86400);
    offset = int((target - utc + 2 * 86400) % 86400);
    char buf[32];
    std::snprintf(buf, sizeof buf, "HOP-%d:%02d:%02d", offset / 3600, offset / 60 % 60, offset % 60);
    tz = buf;
  }
  std::string ClockText(std::time_t at) const {
    const long t = long((at + offset) % 86400);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02ld:%02ld:%02ld", t / 3600, t / 60 % 60, t % 60);
    return buf;
  }
  // When the local clock next reaches second 0 of a minute.
  Clock::time_point NextMinute() const {
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
    const int64_t local_ms = now + int64_t(offset) * 1000;
    return Clock::time_point(std::chrono::milliseconds(now + (60000 - local_ms % 60000)));
  }
};

// A remote caller with `seconds` left, logged on at the door's local time.
struct ScreensBbs {
  rig::TempDir dir;
  int port = e2e::FreePort();
  LocalTime local;

  ScreensBbs(int local_start, int seconds) : local(local_start) {
    rig::KorvenBbs korven;
    korven.config = rig::UartCaller(1, 19200);
    korven.config.push_back({"TEXTPATH[1]", "C:\\KORVEN\\TEXT"});
    korven.door = {{"LOGONTIME", local.ClockText(std::time(nullptr))}, {"TIMELEFT", int64_t(seconds)}};
    korven.Install(dir);
    dir.Write("BBS/LOGON.BBS", "the logon screen\r\n");
  }

  e2e::Spawn Door() const {
    return e2e::ListenDoor(HOPGATE_HOPKOR, port, dir.path(), {"1", "4", "C:\\BBS\\LOGON.BBS", "C:\\BBS\\LOGON.TMP"},
                           {"KORVEN=C:\\KORVEN", "TZ=" + local.tz});
  }
};

// One minute left, four seconds before the minute changes: the caller sees
// NOTIME as the file stands (its ANSI colours, its codes untranslated), and
// the door ends with exit code 0 within a second of the time running out.
TEST(TimedHopkorScreens, OutOfTimeShowsNoTimeAndEndsAtOnce) {
  ScreensBbs bbs(12 * 3600 + 59 * 60 + 56, 60);
  bbs.dir.Write("KORVEN/TEXT/NOTIME.ANS", "\x1b[1;31mTime is up, @USERNAME@!\x1b[0m\r\nCall again soon.\r\n");
  e2e::Process door(bbs.Door());
  ASSERT_TRUE(e2e::WaitForListener(bbs.port));
  e2e::PtyProcess caller(e2e::Telnet(bbs.port));
  const Clock::time_point runs_out = bbs.local.NextMinute();
  std::unique_ptr<rig::CallerScreen> screen = e2e::ScreenAfter(caller, "Call again soon.", 10000ms, 300ms);
  const int row = e2e::RowOf(*screen, "Time is up, @USERNAME@!");
  ASSERT_GE(row, 0) << caller.output();
  EXPECT_EQ(screen->Attr(row, screen->Find(row, "Time")) & 0x0F, 0x0C);  // bright red
  EXPECT_EQ(e2e::RowOf(*screen, "Call again soon."), row + 1);
  EXPECT_EQ(door.Wait(3000ms), 0);
  const auto late = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - runs_out);
  RecordProperty("ms_after_the_time_ran_out", int(late.count()));
  EXPECT_LT(late.count(), 1000) << "the door ended " << late.count() << " ms after the time ran out";
  EXPECT_NE(bbs.dir.Read("screen.txt").find("Usertime expired"), std::string::npos);
}

// The EVENTS file is first read at midnight; its forced logoff at 00:01
// shows LOGOFF with the codes filled in, then ends the door with exit code 0.
// It waits a real minute, so it runs only with the slow tests; the rig runs
// the same session on the simulated clock (HopkorOnTheCallersScreen).
TEST(SlowHopkorScreens, ForcedLogoffEventShowsLogoffWithItsCodes) {
  ScreensBbs bbs(23 * 3600 + 59 * 60 + 56, 3600);
  bbs.dir.Write("KORVEN/DOORS/EVENTS.1", "; nightly maintenance\r\n00:01 LOGOFF\r\n04:00 RESET\r\n");
  bbs.dir.Write("KORVEN/TEXT/LOGOFF.ANS", "@X0EGoodbye @USERNAME@:@X0F @TIMELEFT@@X0E minutes saved.@X07\r\n");
  e2e::Process door(bbs.Door());
  ASSERT_TRUE(e2e::WaitForListener(bbs.port));
  e2e::PtyProcess caller(e2e::Telnet(bbs.port));
  std::unique_ptr<rig::CallerScreen> screen = e2e::ScreenAfter(caller, "minutes saved.", 75000ms, 300ms);
  // LOGOFF starts where the prompt left the cursor and wraps at column 80.
  std::string shown;
  for (int r = 0; r < 25; ++r) shown += screen->Row(r);
  // 60 minutes less the two the session has run, or one when the time was
  // read just before 00:01.
  EXPECT_TRUE(shown.find("Goodbye John Caller: 58 minutes saved.") != std::string::npos ||
              shown.find("Goodbye John Caller: 59 minutes saved.") != std::string::npos)
      << shown;
  const int row = e2e::RowOf(*screen, "minutes saved.");
  ASSERT_GE(row, 0);
  EXPECT_EQ(screen->Attr(row, screen->Find(row, "minutes")) & 0x0F, 0x0E);  // the X-code's yellow
  EXPECT_EQ(door.Wait(3000ms), 0);
  EXPECT_NE(bbs.dir.Read("screen.txt").find("Forced logoff"), std::string::npos);
}

}  // namespace
