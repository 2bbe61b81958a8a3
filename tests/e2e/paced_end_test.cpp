// Both built programs with --pace on a TCP line and on a stdio line: the
// caller gets the last bytes of the run, the final colour's "m" included.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/e2e/door_fixture.h"
#include "tests/e2e/process.h"
#include "tests/rig/fixtures.h"

namespace {

using namespace std::chrono_literals;

struct Program {
  const char* name;
  std::string path;
  std::string env;
  std::string answer;  // what the caller types
  std::string tail;    // the last bytes the caller must get
};

// A BBS for either program, with a caller on COM1 at 19200 bit/s.
struct Bbs {
  explicit Bbs(const Program& p) {
    if (p.env.starts_with("SYSTEM")) {
      rig::QuarryBbs q;
      q.door = rig::QuarryCaller(19200);
      q.Install(dir);
    } else {
      rig::KorvenBbs k;
      k.config = rig::UartCaller(1, 19200);
      k.door = {{"LOGONTIME", e2e::ClockNow()}};
      k.Install(dir);
    }
    dir.Write("BBS/LOGON.BBS", "x");
  }
  rig::TempDir dir;
};

const std::vector<std::string> kParams = {"1", "3", "C:\\BBS\\LOGON.BBS", "C:\\BBS\\LOGON.TMP"};

std::vector<Program> Programs() {
  return {{"HOPQZ", HOPGATE_HOPQZ, "SYSTEM=C:\\QZ", "n\r", "n\r\n\x1b[37m"},
          {"HOPKOR", HOPGATE_HOPKOR, "KORVEN=C:\\KORVEN", "n", "\x1b[0;37;40m"}};
}

TEST(PacedEnd, ATcpCallerGetsTheLastBytes) {
  for (const Program& p : Programs()) {
    SCOPED_TRACE(p.name);
    Bbs bbs(p);
    const int port = e2e::FreePort();
    std::vector<std::string> args = {"--pace"};
    args.insert(args.end(), kParams.begin(), kParams.end());
    e2e::Process door(e2e::ListenDoor(p.path, port, bbs.dir.path(), args, {p.env}));
    ASSERT_TRUE(e2e::WaitForListener(port));
    e2e::TcpCaller caller(port);
    ASSERT_TRUE(caller.connected());
    ASSERT_TRUE(caller.ReadUntil("nO", 5000ms));
    caller.Send(p.answer);
    EXPECT_EQ(door.Wait(5000ms), 0) << bbs.dir.Read("door.log");
    EXPECT_TRUE(caller.ReadUntil(p.tail, 2000ms));
  }
}

TEST(PacedEnd, AStdioCallerGetsTheLastBytes) {
  for (const Program& p : Programs()) {
    SCOPED_TRACE(p.name);
    Bbs bbs(p);
    e2e::Spawn how;
    // The log apart from the caller's terminal, whose last bytes are checked.
    how.argv = {p.path, "--console", "none", "--com", "1=stdio", "--pace", "--log", "door.log"};
    how.argv.insert(how.argv.end(), kParams.begin(), kParams.end());
    how.cwd = bbs.dir.path().string();
    how.env = {p.env};
    e2e::PtyProcess door(how);
    ASSERT_TRUE(door.ReadUntil([](const std::string& out) { return out.find("nO") != std::string::npos; }, 5000ms));
    door.Type(p.answer);
    door.ReadUntil([](const std::string&) { return false; }, 1000ms);
    EXPECT_EQ(door.Wait(5000ms), 0);
    EXPECT_TRUE(door.output().ends_with(p.tail)) << testing::PrintToString(door.output());
  }
}

}  // namespace
