// Why the caller saw nothing, told by the built programs in one stderr line:
// the program opened a COM port that has no line, or never opened the line
// that is attached because the door record says the call is local. The
// kit's own exit code stands, and a restore run, which never talks to the
// caller, is told nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/process.h"
#include "tests/rig/fixtures.h"
#include "tests/rig/temp_dir.h"

namespace {

struct Case {
  const char* what;
  bool hopkor;
  bool remote;  // the record names a caller on COM1
  std::vector<std::string> lines;
  const char* selector;
  std::string notice;     // the line told, or empty
  int stop_after_ms = 0;  // SIGTERM then; 0: the door ends by itself
};

constexpr char kNoLine[] = "[1]: COM1 has no line attached; attach one with --com 1=LINE\n";
constexpr char kNeverOpened[] =
    "[1]: the door never opened COM1, so its caller saw nothing: the door record says the call is local (LOCALONLY, "
    "or BAUD or PORTSPEED 0)\n";

int Count(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

TEST(LineNotice, WhyTheCallerSawNothingIsOneLine) {
  const Case cases[] = {
      {"hopqz, no line", false, true, {}, "4", std::string("hopqz") + kNoLine},
      {"hopqz restore run, no line", false, true, {}, "B", std::string("hopqz") + kNoLine},
      {"hopqz, the line on another port", false, true, {"2=none"}, "4", std::string("hopqz") + kNoLine},
      {"hopkor, no line", true, true, {}, "4", std::string("hopkor") + kNoLine},
      {"hopqz, local record", false, false, {"1=stdio"}, "4", std::string("hopqz") + kNeverOpened},
      {"hopqz, local record, stopped at the prompt",
       false,
       false,
       {"1=stdio"},
       "4",
       std::string("hopqz") + kNeverOpened,
       300},
      {"hopqz restore run, local record", false, false, {"1=stdio"}, "B", ""},
      {"hopqz restore run, remote", false, true, {"1=stdio"}, "B", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rig::TempDir dir;
    if (c.hopkor) {
      rig::KorvenBbs bbs;
      if (c.remote) bbs.config = rig::UartCaller(1, 19200);
      bbs.door = {{"TIMELEFT", int64_t(1)}};
      bbs.Install(dir);
    } else {
      rig::QuarryBbs bbs;
      if (c.remote) bbs.door = rig::QuarryCaller(19200);
      bbs.door.push_back({"TIMELEFT", int64_t(c.stop_after_ms ? 3600 : 1)});
      bbs.Install(dir);
    }
    dir.Write("BBS/LOGON.TMP", "x");
    e2e::Spawn s;
    s.argv = {c.hopkor ? HOPGATE_HOPKOR : HOPGATE_HOPQZ, "--console", "none"};
    for (const std::string& line : c.lines) s.argv.insert(s.argv.end(), {"--com", line});
    s.argv.insert(s.argv.end(), {"1", c.selector, "C:\\BBS\\LOGON.BBS", "C:\\BBS\\LOGON.TMP"});
    s.cwd = dir.path().string();
    s.env = {"KORVEN=C:\\KORVEN", "SYSTEM=C:\\QZ"};
    s.output = (dir / "door.log").string();
    e2e::Process door(s);
    if (c.stop_after_ms) {
      std::this_thread::sleep_for(std::chrono::milliseconds(c.stop_after_ms));
      door.Kill(SIGTERM);
    }
    // The kits end every one of these runs with 0.
    EXPECT_EQ(door.Wait(std::chrono::seconds(10)), c.stop_after_ms ? 128 + SIGTERM : 0);
    // The run's outcome line aside, which every run ends with.
    std::string log = dir.Read("door.log");
    const size_t outcome = log.rfind("]: run: ");
    ASSERT_NE(outcome, std::string::npos) << log;
    log.erase(log.rfind('\n', outcome) == std::string::npos ? 0 : log.rfind('\n', outcome) + 1);
    // One notice or none, and nothing else of the kind.
    EXPECT_EQ(Count(log, "COM1 has no line") + Count(log, "never opened COM"), c.notice.empty() ? 0 : 1) << log;
    if (!c.notice.empty()) {
      EXPECT_EQ(Count(log, c.notice), 1) << log;
    }
    EXPECT_EQ(Count(log, "stopped by"), c.stop_after_ms ? 1 : 0) << log;
  }
}

}  // namespace
