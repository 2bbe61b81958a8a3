// A Quarry/Z sysop chats with a telnet caller: the built HOPQZ with its
// sysop console on a pty and COM1 on a telnet line, a real telnet client as
// the caller; both screens are read back through libvterm. And a caller who
// hangs up in the middle of a key sequence.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/door_fixture.h"
#include "tests/e2e/process.h"
#include "tests/rig/caller_screen.h"
#include "tests/rig/fixtures.h"

namespace {

using namespace std::chrono_literals;

// What a pty's program wrote so far, as its terminal shows it.
std::unique_ptr<rig::CallerScreen> ScreenOf(const std::string& out) {
  auto s = std::make_unique<rig::CallerScreen>();
  s->Feed(out);
  return s;
}

bool ScreenShows(e2e::PtyProcess& p, std::string_view text, std::chrono::milliseconds timeout = 5000ms) {
  return p.ReadUntil([&](const std::string& out) { return e2e::RowOf(*ScreenOf(out), text) >= 0; }, timeout);
}

struct QuarryNode {
  rig::TempDir dir;
  rig::QuarryBbs quarry;
  int port = e2e::FreePort();

  explicit QuarryNode(bool status_bar) {
    quarry.door = rig::QuarryCaller(19200);
    if (status_bar) quarry.door.push_back({"STATUSBAR", int64_t(1)});
    quarry.Install(dir);
    dir.Write("BBS/LOGON.BBS", "the logon screen\r\n");
  }
  std::vector<std::string> Argv(std::vector<std::string> host_options) const {
    std::vector<std::string> argv = {HOPGATE_HOPQZ};
    argv.insert(argv.end(), host_options.begin(), host_options.end());
    argv.insert(argv.end(), {"--com", "1=listen:127.0.0.1:" + std::to_string(port), "1", "4", "C:\\BBS\\LOGON.BBS",
                             "C:\\BBS\\LOGON.TMP"});
    return argv;
  }
  void ExpectLogonHidden(bool hidden) const {
    EXPECT_EQ(dir.Exists("BBS/LOGON.BBS"), !hidden);
    EXPECT_EQ(dir.Exists("BBS/LOGON.TMP"), hidden);
  }
  common::DoorInfo Record() const { return rig::ReadRecord<common::DoorInfo>(dir, "QZ/DOORS/QZDOOR.1"); }
};

TEST(HopqzChat, SysopAndCallerTypeToEachOtherAndTheAnswerTypedBeforeTheChatIsKept) {
  QuarryNode node(true);
  e2e::Spawn how;
  how.argv = node.Argv({});  // the console is the pty the door runs on
  how.cwd = node.dir.path().string();
  // A terminal of eight colours and bold: the screen reader takes the
  // colours' ANSI numbers as they come.
  how.env = {"SYSTEM=C:\\QZ", "TERM=xterm-color"};
  const std::string record = node.dir.Read("QZ/DOORS/QZDOOR.1");
  e2e::PtyProcess door(how);
  ASSERT_TRUE(e2e::WaitForListener(node.port));
  e2e::Spawn telnet;
  telnet.argv = {"telnet", "-8", "127.0.0.1", std::to_string(node.port)};
  e2e::PtyProcess caller(telnet);

  ASSERT_TRUE(ScreenShows(caller, "fAST lOGIN [y/N]?")) << caller.output();
  // The console is refreshed on its own clock: wait until it shows the prompt too.
  ASSERT_TRUE(ScreenShows(door, "fAST lOGIN [y/N]?")) << door.output();
  {
    // The status bar: the top two rows of the sysop's screen, yellow on blue.
    auto sysop = ScreenOf(door.output());
    EXPECT_EQ(sysop->Find(0, "Jane Caller"), 0) << sysop->Row(0);
    EXPECT_EQ(sysop->Find(0, "SecLvl:[30 ]"), 29) << sysop->Row(0);
    EXPECT_EQ(sysop->Find(1, "Quarrytown"), 0) << sysop->Row(1);
    EXPECT_EQ(sysop->Find(1, "CnfAxs:["), 29) << sysop->Row(1);
    for (int col : {0, 40, 79}) {
      EXPECT_EQ(sysop->Attr(0, col), 0x1E) << col;
      EXPECT_EQ(sysop->Attr(1, col), 0x1E) << col;
    }
    EXPECT_GE(e2e::RowOf(*sysop, "fAST lOGIN [y/N]?"), 2);
  }

  // The caller answers but has not pressed Enter when the sysop breaks in.
  caller.Type("y");
  ASSERT_TRUE(ScreenShows(door, "\\__/y")) << "no echo of the answer";
  door.Type("\x1bOP");  // F1
  ASSERT_TRUE(ScreenShows(caller, "This is Sysop, How can I help you?")) << e2e::DoorBytes(caller.output());
  door.Type("Hello caller\r");
  ASSERT_TRUE(ScreenShows(caller, "Hello caller")) << e2e::DoorBytes(caller.output());
  {
    auto seen = ScreenOf(e2e::DoorBytes(caller.output()));
    const int row = e2e::RowOf(*seen, "Hello caller");
    EXPECT_EQ(seen->Attr(row, seen->Find(row, "Hello caller")), 0x02) << "the sysop's colour";
  }
  caller.Type("Hi sysop\r");
  ASSERT_TRUE(ScreenShows(door, "Hi sysop")) << door.output();
  {
    auto sysop = ScreenOf(door.output());
    const int row = e2e::RowOf(*sysop, "Hi sysop");
    EXPECT_GE(row, 2);
    EXPECT_EQ(sysop->Attr(row, sysop->Find(row, "Hi sysop")), 0x05) << "the caller's colour";
  }
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(door.Wait(0ms).has_value()) << "the chat ended by itself";

  // The sysop's ESC ends the chat, which ends the waiting answer line with
  // the caller's "y": the logon file is hidden without another key.
  door.Type("\x1b");
  EXPECT_TRUE(ScreenShows(caller, "Ending Chat.")) << e2e::DoorBytes(caller.output());
  EXPECT_EQ(door.Wait(5000ms), 0);
  node.ExpectLogonHidden(true);
  EXPECT_EQ(node.dir.Read("QZ/DOORS/QZDOOR.1"), record) << "the door's own end leaves the record as it was";
  EXPECT_TRUE(ScreenShows(door, "Ending Chat.", 1000ms));

  caller.ReadUntil([](const std::string&) { return false; }, 200ms);
  const std::string sent = e2e::DoorBytes(caller.output());
  for (const char* field : {"SecLvl:", "CnfAxs:", "Flags:[", "Left: ", "Quarrytown"})
    EXPECT_EQ(sent.find(field), std::string::npos) << "the status bar reached the caller: " << field;
}

TEST(TimedHopqzHangUp, ACallerHangingUpInsideAnEscapeSequenceEndsTheDoorWithCarrierLostWithinASecond) {
  std::vector<double> took_ms;
  for (int i = 0; i < 3; ++i) {
    QuarryNode node(false);
    e2e::Spawn how;
    how.argv = node.Argv({"--console", "none"});
    how.cwd = node.dir.path().string();
    how.env = {"SYSTEM=C:\\QZ"};
    how.output = (node.dir / "door.log").string();
    e2e::Process door(how);
    ASSERT_TRUE(e2e::WaitForListener(node.port));
    e2e::TcpCaller caller(node.port);
    ASSERT_TRUE(caller.connected());
    ASSERT_TRUE(caller.ReadUntil("fAST lOGIN", 5000ms));
    // ESC and "[" start a cursor key; the door waits for its last byte.
    caller.Send("\x1b[");
    std::this_thread::sleep_for(300ms);
    ASSERT_FALSE(door.Wait(0ms).has_value());
    const auto hangup = std::chrono::steady_clock::now();
    caller.HangUp();
    const std::optional<int> code = door.Wait(3000ms);
    took_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - hangup).count());
    ASSERT_TRUE(code.has_value()) << "the door still waits for the sequence's end";
    EXPECT_EQ(*code, 0) << node.dir.Read("door.log");
    node.ExpectLogonHidden(false);
    EXPECT_EQ(node.Record().CARRIERLOST(), 1);
  }
  std::vector<double> sorted = took_ms;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_LT(sorted[1], 1000.0) << took_ms[0] << ", " << took_ms[1] << ", " << took_ms[2] << " ms";
}

}  // namespace
