// HOPKOR as a sysop runs it: the built program on a telnet line, with a real
// telnet client as the caller (its screen read back through libvterm) or a
// raw TCP caller where timing is measured.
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
#include <ctime>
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
using e2e::TcpCaller;
using e2e::WaitForListener;

struct Bbs {
  rig::TempDir dir;
  rig::KorvenBbs korven;
  int port = e2e::FreePort();

  Bbs() {
    korven.config = rig::UartCaller(1, 19200);
    // The real clock runs here: the caller logged on just now.
    korven.door = {{"LOGONTIME", e2e::ClockNow()}};
    korven.Install(dir);
    dir.Write("BBS/LOGON.BBS", "the logon screen\r\n");
  }

  e2e::Spawn Door(const std::string& selector) const {
    return e2e::ListenDoor(
        HOPGATE_HOPKOR, port, dir.path(),
        {"--keys-out", (dir / "keys.bin").string(), "1", selector, "C:\\BBS\\LOGON.BBS", "C:\\BBS\\LOGON.TMP"},
        {"KORVEN=C:\\KORVEN"});
  }

  // Exactly one of the two names exists.
  void ExpectOneName(bool renamed) const {
    EXPECT_EQ(dir.Exists("BBS/LOGON.BBS"), !renamed) << "local screen:\n"
                                                     << dir.Read("screen.txt") << dir.Read("door.log");
    EXPECT_EQ(dir.Exists("BBS/LOGON.TMP"), renamed);
  }
};

struct Seen {
  std::unique_ptr<rig::CallerScreen> screen;
  int Row(std::string_view needle) const { return e2e::RowOf(*screen, needle); }
};

// A door on a listen: line with a real telnet client as its caller.
struct TelnetCall {
  explicit TelnetCall(const std::string& selector)
      : door(bbs.Door(selector)), listening(WaitForListener(bbs.port)), caller(e2e::Telnet(bbs.port)) {}

  // The caller's screen once `last_piece` of the design has arrived.
  Seen Screen(std::string_view last_piece) { return Seen{e2e::ScreenAfter(caller, last_piece, 5000ms, 200ms)}; }

  Bbs bbs;
  e2e::Process door;
  bool listening;
  e2e::PtyProcess caller;
};

TEST(HopkorTelnet, DesignFourOrnamentsLineUpAndYesHidesTheLogonFile) {
  TelnetCall call("4");
  ASSERT_TRUE(call.listening);
  Seen seen = call.Screen("\\__/");
  int top = seen.Row("_/\\_");
  ASSERT_GE(top, 0);
  // The right ornaments of both lines stand in columns 71-74.
  EXPECT_EQ(seen.screen->Find(top, "_/\\_"), 5);
  EXPECT_EQ(seen.screen->Row(top).rfind("_/\\_"), 70u);
  EXPECT_EQ(seen.screen->Row(top + 1).rfind("\\__/"), 70u);
  EXPECT_NE(seen.screen->Row(top + 1).find("fAST lOGIN [y/N]?"), std::string::npos);
  // The answer is read on the prompt line, after the right ornament.
  EXPECT_EQ(seen.screen->CursorRow(), top + 1);
  EXPECT_EQ(seen.screen->CursorCol(), 74);

  call.caller.Type("y");
  EXPECT_EQ(call.door.Wait(5000ms), 0);
  call.bbs.ExpectOneName(true);
  EXPECT_EQ(call.bbs.dir.Read("keys.bin"), "N\r");
}

TEST(HopkorTelnet, DesignOneBackslashesAndDesignFiveBoxEdges) {
  {
    TelnetCall call("1");
    ASSERT_TRUE(call.listening);
    Seen seen = call.Screen("\\\\");
    int prompt = seen.Row("hOPGATE [yES/nO]");
    ASSERT_GT(prompt, 0);
    // The closing backslashes stand under the small "_" ornament (column 58).
    EXPECT_EQ(seen.screen->Row(prompt).rfind("\\\\"), 57u);
    EXPECT_EQ(seen.screen->Row(prompt - 1).rfind('_'), 57u);
    call.caller.Type("n");
    EXPECT_EQ(call.door.Wait(5000ms), 0);
    call.bbs.ExpectOneName(false);
  }
  {
    TelnetCall call("5");
    ASSERT_TRUE(call.listening);
    Seen seen = call.Screen("--'");
    int top = seen.Row("( - - )");
    ASSERT_GT(top, 0);
    // The box's right edge is straight at column 75.
    for (int r = top; r <= top + 2; ++r) EXPECT_EQ(seen.screen->Char(r, 75), uint32_t(' ')) << r;
    EXPECT_EQ(seen.screen->Char(top, 74), uint32_t('.'));
    EXPECT_EQ(seen.screen->Char(top + 1, 74), uint32_t('|'));
    EXPECT_EQ(seen.screen->Char(top + 2, 74), uint32_t('\''));
    // The answer is read on the line below the box.
    EXPECT_EQ(seen.screen->CursorRow(), top + 3);
    EXPECT_EQ(seen.screen->CursorCol(), 0);
    call.caller.Type("c");
    // The advertisement ends with a pause; any key ends it.
    call.caller.ReadUntil([](const std::string& out) { return out.find("commercial break") != std::string::npos; },
                          5000ms);
    call.caller.Type(" ");
    EXPECT_EQ(call.door.Wait(5000ms), 0);
    call.bbs.ExpectOneName(false);
  }
}

TEST(TimedHopkorHangUp, CallerHangingUpEndsTheDoorWithLostCarrierAtOnce) {
  // How soon the door sees the hang-up is the median of three calls.
  std::vector<double> took_ms;
  for (int i = 0; i < 3; ++i) {
    TelnetCall call("R");
    ASSERT_TRUE(call.listening);
    ASSERT_TRUE(call.caller.ReadUntil(
        [](const std::string& out) {
          return out.find('@') == std::string::npos && out.find("\x1b[") != std::string::npos;
        },
        5000ms));
    std::this_thread::sleep_for(300ms);
    auto hangup = std::chrono::steady_clock::now();
    call.caller.Kill(SIGKILL);  // the caller's connection closes
    std::optional<int> code = call.door.Wait(3000ms);
    took_ms.push_back(Ms(std::chrono::steady_clock::now() - hangup));
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);
    call.bbs.ExpectOneName(false);
    EXPECT_NE(call.bbs.dir.Read("screen.txt").find("■ Lost carrier"), std::string::npos)
        << call.bbs.dir.Read("screen.txt");
    std::string node = call.bbs.dir.Read("KORVEN/DOORS/NODE.1");
    ASSERT_EQ(node.size(), 106u);
    EXPECT_EQ(node[71], 0);  // activity code
    EXPECT_EQ(node[72], 0);  // activity text empty
  }
  EXPECT_LT(Median(took_ms), 1000.0) << took_ms[0] << ", " << took_ms[1] << ", " << took_ms[2] << " ms";
}

}  // namespace

namespace {

TEST(TimedHopkorFlood, TenMebibytesFromACallerWaitInTheSocketNotInMemory) {
  Bbs bbs;
  e2e::Process door(bbs.Door("4"));
  ASSERT_TRUE(WaitForListener(bbs.port));
  TcpCaller caller(bbs.port);
  ASSERT_TRUE(caller.connected());
  ASSERT_TRUE(caller.ReadUntil("fAST lOGIN", 5000ms));
  size_t before_kb = e2e::RssKb(door.pid());
  // Nothing in the flood answers the prompt: XON bytes, which the driver
  // takes out of the stream one interrupt at a time.
  std::string chunk(64 * 1024, '\x11');
  size_t sent = caller.SendFor(chunk, 10 * 1024 * 1024, 5000ms);
  std::this_thread::sleep_for(200ms);
  size_t after_kb = e2e::RssKb(door.pid());
  std::printf("flood: %zu KiB of 10240 KiB taken by TCP in 5 s; door RSS %zu KiB -> %zu KiB\n", sent / 1024, before_kb,
              after_kb);
  EXPECT_LT(after_kb, before_kb + 1024) << "the door's memory grew with the flood";
  // The door takes the bytes only as fast as its UART does; TCP holds the rest back.
  EXPECT_LT(sent, size_t(10 * 1024 * 1024)) << "the whole flood went somewhere without waiting";
  door.Kill(SIGTERM);
}

}  // namespace
