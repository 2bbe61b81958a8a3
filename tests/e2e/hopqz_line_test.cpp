// HOPQZ as a Quarry/Z sysop runs it: the built program on a telnet line with
// a real telnet client as the caller (its screen read back through libvterm),
// or a raw TCP caller where timing and memory are measured.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/door_fixture.h"
#include "tests/e2e/process.h"
#include "tests/rig/caller_screen.h"
#include "tests/rig/fixtures.h"

namespace {

using namespace std::chrono_literals;
using e2e::Median;
using e2e::Ms;
using e2e::RowOf;
using e2e::TcpCaller;
using e2e::WaitForListener;

// Each instance makes its own folder and takes its own port, so several doors can run side by
// side, and the rename done by one leaves the logon file of another alone.
struct Bbs {
  rig::TempDir dir;
  rig::QuarryBbs quarry;
  int port = e2e::FreePort();

  Bbs() {
    quarry.door = rig::QuarryCaller(19200);
    quarry.Install(dir);
    dir.Write("BBS/LOGON.BBS", "the logon screen\r\n");
  }

  // The C:\BBS paths name the files that the checks below find as BBS/ in the temporary folder.
  e2e::Spawn Door(const std::string& selector) const {
    return e2e::ListenDoor(HOPGATE_HOPQZ, port, dir.path(), {"1", selector, "C:\\BBS\\LOGON.BBS", "C:\\BBS\\LOGON.TMP"},
                           {"SYSTEM=C:\\QZ"});
  }

  // Both names are checked, so a copy (both there) fails as surely as a deletion (neither there).
  void ExpectOneName(bool renamed) const {
    EXPECT_EQ(dir.Exists("BBS/LOGON.BBS"), !renamed) << dir.Read("door.log");
    EXPECT_EQ(dir.Exists("BBS/LOGON.TMP"), renamed);
  }
  // Reads the record from disk on each call; call it after the door has ended to see what the door
  // left there.
  common::DoorInfo Record() const { return rig::ReadRecord<common::DoorInfo>(dir, "QZ/DOORS/QZDOOR.1"); }
};

struct TelnetCall {
  explicit TelnetCall(const std::string& selector)
      : door(bbs.Door(selector)), listening(WaitForListener(bbs.port)), caller(e2e::Telnet(bbs.port)) {}

  std::unique_ptr<rig::CallerScreen> Screen(std::string_view last_piece) {
    return e2e::ScreenAfter(caller, last_piece, 5000ms, 200ms);
  }

  // The order of these four members matters: they are initialised from the top down. The door
  // needs the folder and port of bbs, and the caller must not dial until the wait for the listener
  // is over. They are destroyed in reverse, so the folder outlives both processes.
  Bbs bbs;
  e2e::Process door;
  // Kept as a member because ASSERT_TRUE cannot be used in a constructor; each test asserts it
  // before it uses the call.
  bool listening;
  e2e::PtyProcess caller;
};

TEST(HopqzTelnet, DesignFourIsDrawnAndYesWithEnterHidesTheLogonFile) {
  TelnetCall call("4");
  ASSERT_TRUE(call.listening);
  auto screen = call.Screen("\\__/");
  const int top = RowOf(*screen, "_/\\_");
  ASSERT_GE(top, 0);
  // Columns count from 0 here. Find gives the left ornament and rfind the right one, whose four
  // characters fill 70 to 73.
  EXPECT_EQ(screen->Find(top, "_/\\_"), 5);
  EXPECT_EQ(screen->Row(top).rfind("_/\\_"), 70u);
  EXPECT_EQ(screen->Row(top + 1).rfind("\\__/"), 70u);
  EXPECT_NE(screen->Row(top + 1).find("fAST lOGIN [y/N]?"), std::string::npos);

  call.caller.Type("y");
  // Gives a door that wrongly acts on the bare "y" time to rename the file before the check.
  std::this_thread::sleep_for(200ms);
  call.bbs.ExpectOneName(false);  // nothing happens before Enter
  call.caller.Type("\r");
  EXPECT_EQ(call.door.Wait(5000ms), 0);
  call.bbs.ExpectOneName(true);
  // The echo and the closing colour reach the caller before the line closes.
  EXPECT_TRUE(call.caller.ReadUntil(
      [](const std::string& out) { return out.find("y\r\n\x1b[37m") != std::string::npos; }, 2000ms))
      << testing::PrintToString(call.caller.output().substr(call.caller.output().size() - 40));
}

TEST(TimedHopqzHangUp, ACallerHangingUpEndsTheDoorWithCarrierLostWithinASecond) {
  std::vector<double> took_ms;
  for (int i = 0; i < 3; ++i) {
    TelnetCall call("R");
    ASSERT_TRUE(call.listening);
    // The first escape sequence shows that the door has begun to draw; the pause after it lets the
    // drawing go on before the line drops.
    ASSERT_TRUE(
        call.caller.ReadUntil([](const std::string& out) { return out.find("\x1b[") != std::string::npos; }, 5000ms));
    std::this_thread::sleep_for(300ms);
    auto hangup = std::chrono::steady_clock::now();
    // SIGKILL leaves telnet no chance to close the session itself; the system closes its
    // connection.
    call.caller.Kill(SIGKILL);
    // The wait is longer than the one-second limit, so a slow door still yields a figure for the
    // median.
    std::optional<int> code = call.door.Wait(3000ms);
    took_ms.push_back(Ms(std::chrono::steady_clock::now() - hangup));
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);
    call.bbs.ExpectOneName(false);
    EXPECT_EQ(call.bbs.Record().CARRIERLOST(), 1);
  }
  // With 300, 1400 and 350 ms the median is 350, so a single slow call does not fail the test.
  EXPECT_LT(Median(took_ms), 1000.0) << took_ms[0] << ", " << took_ms[1] << ", " << took_ms[2] << " ms";
}

TEST(HopqzStart, AnAnswerTypedTheMomentTheCallerConnectsIsTaken) {
  // The caller types before the door has opened its port (which it opens,
  // closes and opens again): nothing typed is lost, and the door does not
  // stall its start.
  for (int i = 0; i < 3; ++i) {
    // Made anew for each pass, since a "y" renames the logon file.
    Bbs bbs;
    e2e::Process door(bbs.Door("4"));
    ASSERT_TRUE(WaitForListener(bbs.port));
    auto caller = std::make_unique<TcpCaller>(bbs.port);
    ASSERT_TRUE(caller->connected());
    // Sent without waiting for the prompt, which is the point of this test.
    caller->Send("y\r");
    EXPECT_TRUE(caller->ReadUntil("fAST lOGIN", 5000ms));
    EXPECT_TRUE(caller->ReadUntil("y\r\n", 2000ms)) << "the answer's echo";
    caller.reset();  // the door's line waits for the caller's close
    EXPECT_EQ(door.Wait(5000ms), 0) << bbs.dir.Read("door.log");
    bbs.ExpectOneName(true);
  }
}

TEST(TimedHopqzTime, TwoSecondsLeftEndTheDoorAtTheirTickAndNoneIsWrittenBack) {
  // Two seconds are 37 ticks of the BIOS count (2.03 s) from the tick the
  // door started in; the line closes once the door has ended.
  std::vector<double> took_ms;
  for (int i = 0; i < 5; ++i) {
    Bbs bbs;
    bbs.quarry.door.push_back({"TIMELEFT", int64_t(2)});
    bbs.quarry.Install(bbs.dir);
    e2e::Process door(bbs.Door("4"));
    ASSERT_TRUE(WaitForListener(bbs.port));
    TcpCaller caller(bbs.port);
    ASSERT_TRUE(caller.connected());
    const auto connected = std::chrono::steady_clock::now();
    EXPECT_FALSE(caller.ReadUntil("the line's end", 5000ms));
    took_ms.push_back(Ms(std::chrono::steady_clock::now() - connected));
    caller.HangUp();
    EXPECT_EQ(door.Wait(5000ms), 0);
    EXPECT_EQ(bbs.Record().TIMELEFT(), 0);
    bbs.ExpectOneName(false);
  }
  std::sort(took_ms.begin(), took_ms.end());
  EXPECT_GT(took_ms.front(), 1900.0);
  EXPECT_LT(Median(took_ms), 2300.0) << took_ms.front() << " .. " << took_ms.back() << " ms";
  std::printf("TIMELEFT 2: the line closed %.0f ms (median; %.0f .. %.0f) after the caller connected\n",
              Median(took_ms), took_ms.front(), took_ms.back());
}

TEST(HopqzEscape, ACallerWhoSendsEscapeAloneDoesNotHoldTheNodePastTheirTime) {
  Bbs bbs;
  bbs.quarry.door.push_back({"TIMELEFT", int64_t(3)});
  bbs.quarry.Install(bbs.dir);
  e2e::Process door(bbs.Door("4"));
  ASSERT_TRUE(WaitForListener(bbs.port));
  TcpCaller caller(bbs.port);
  ASSERT_TRUE(caller.connected());
  ASSERT_TRUE(caller.ReadUntil("fAST lOGIN", 5000ms));
  caller.Send("\x1b");
  // The door ends when the three seconds are used up and closes the line.
  const auto sent = std::chrono::steady_clock::now();
  EXPECT_FALSE(caller.ReadUntil("the line's end", 8000ms));
  EXPECT_LT(Ms(std::chrono::steady_clock::now() - sent), 5000.0);
  caller.HangUp();
  EXPECT_EQ(door.Wait(2000ms), 0);
  EXPECT_EQ(bbs.Record().TIMELEFT(), 0);
  bbs.ExpectOneName(false);
}

TEST(TimedHopqzFlood, TenMebibytesFromACallerKeepTheDoorsMemoryFlat) {
  Bbs bbs;
  e2e::Process door(bbs.Door("4"));
  ASSERT_TRUE(WaitForListener(bbs.port));
  TcpCaller caller(bbs.port);
  ASSERT_TRUE(caller.connected());
  ASSERT_TRUE(caller.ReadUntil("fAST lOGIN", 5000ms));
  // Read once the prompt has arrived, so memory taken during the start does not count as growth.
  const size_t before_kb = e2e::RssKb(door.pid());
  // Control characters the answer line ignores.
  std::string chunk(64 * 1024, '\x02');
  // At most 160 chunks of 64 KiB; the time limit may stop it sooner, and the amount sent is only
  // printed.
  const size_t sent = caller.SendFor(chunk, 10 * 1024 * 1024, 5000ms);
  std::this_thread::sleep_for(200ms);
  const size_t after_kb = e2e::RssKb(door.pid());
  std::printf("flood: %zu KiB of 10240 KiB taken by TCP in 5 s; HOPQZ RSS %zu KiB -> %zu KiB\n", sent / 1024, before_kb,
              after_kb);
  // Growth must stay under 1 MiB, a tenth of what a door storing the full flood would need.
  EXPECT_LT(after_kb, before_kb + 1024) << "the door's memory grew with the flood";
  // The flood has not answered the prompt, so the door is stopped by a signal. Only its ending is
  // checked, not its exit code, and the logon file must keep its name.
  door.Kill(SIGTERM);
  EXPECT_TRUE(door.Wait(5000ms).has_value());
  bbs.ExpectOneName(false);
}

}  // namespace
