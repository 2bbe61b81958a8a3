// Both programs as a BBS of today starts them: the test is the BBS. It takes
// a telnet caller on its own socket, writes DOOR32.SYS with that socket's
// descriptor and starts the door with --dropfile and the socket inherited;
// the door's records exist only in memory.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/records.h"
#include "tests/e2e/door_fixture.h"
#include "tests/e2e/process.h"
#include "tests/rig/fixtures.h"
#include "tests/rig/temp_dir.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Every file below `dir` with its bytes, by path relative to `dir`.
std::map<std::string, std::string> Snapshot(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    files[fs::relative(e.path(), dir).string()] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return files;
}

// The BBS: its files (drive C:) in bbs/, the node's directory with the drop
// file in node1/, the door's own directory in state/.
class DropFileBbs {
 public:
  DropFileBbs() {
    dir_.Write("bbs/LOGON.BBS", "the logon screen\r\n");
    dir_.Write("bbs/TEXT/NEWS.ANS", "news\r\n");
    fs::create_directories(dir_ / "state");
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound_ = bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(listen_fd_, 1) == 0;
    socklen_t len = sizeof a;
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~DropFileBbs() {
    if (caller_fd_ >= 0) close(caller_fd_);
    close(listen_fd_);
  }
  DropFileBbs(const DropFileBbs&) = delete;
  DropFileBbs& operator=(const DropFileBbs&) = delete;

  bool bound() const { return bound_; }
  // The caller hangs up: the BBS's end of the socket closes too.
  void HangUp() {
    close(caller_fd_);
    caller_fd_ = -1;
  }
  int port() const { return port_; }
  const rig::TempDir& dir() const { return dir_; }

  // Takes the caller and writes the drop file for the call; the socket stays
  // open across the door's runs, inheritable (no close-on-exec).
  bool Answer() {
    caller_fd_ = accept(listen_fd_, nullptr, nullptr);
    if (caller_fd_ < 0) return false;
    dir_.Write("node1/door32.sys",
               "2\r\n" + std::to_string(caller_fd_) +
                   "\r\n38400\r\nTest BBS 1.0\r\n12\r\nAnn Caller\r\nannie\r\n30\r\n45\r\n1\r\n1\r\n");
    return true;
  }

  // The door with the drop file; its local screen goes to screen.txt.
  e2e::Spawn Door(const std::string& program, const std::string& selector,
                  const std::string& drop_file = "door32.sys") const {
    e2e::Spawn s;
    s.argv = {program,
              "--console",
              "none",
              "--screen-dump",
              (dir_ / "screen.txt").string(),
              "--drive",
              "C=" + (dir_ / "bbs").string(),
              "--dropfile",
              (dir_ / "node1" / drop_file).string(),
              "--state",
              (dir_ / "state").string(),
              "1",
              selector,
              "C:\\LOGON.BBS",
              "C:\\LOGON.TMP"};
    s.cwd = dir_.path().string();
    s.output = (dir_ / "door.log").string();
    return s;
  }

  // The BBS's files and the node's: everything the door must leave alone.
  std::map<std::string, std::string> Files() const {
    std::map<std::string, std::string> all;
    for (const char* part : {"bbs", "node1"})
      for (auto& [name, bytes] : Snapshot(dir_ / part)) all[std::string(part) + "/" + name] = bytes;
    return all;
  }

 private:
  rig::TempDir dir_;
  int listen_fd_ = -1;
  int caller_fd_ = -1;
  int port_ = 0;
  bool bound_ = false;
};

// One call: the prompt, the caller's "y" (with `enter` for HOPQZ's line
// input), the restore run, and the files before, between and after.
void RunCall(const std::string& program, const std::string& enter) {
  DropFileBbs bbs;
  ASSERT_TRUE(bbs.bound());
  e2e::PtyProcess caller(e2e::Telnet(bbs.port()));
  ASSERT_TRUE(bbs.Answer());
  const auto before = bbs.Files();

  {
    e2e::Process door(bbs.Door(program, "4"));
    auto screen = e2e::ScreenAfter(caller, "\\__/", 5000ms, 200ms);
    EXPECT_GE(e2e::RowOf(*screen, "fAST lOGIN [y/N]?"), 0) << bbs.dir().Read("door.log");
    caller.Type("y" + enter);
    ASSERT_EQ(door.Wait(5000ms), 0) << bbs.dir().Read("door.log");
  }
  // The caller's name stands on the top row of the sysop's status bar.
  const std::string local = bbs.dir().Read("screen.txt");
  EXPECT_NE(local.substr(0, local.find('\n')).find("Ann Caller"), std::string::npos) << local;
  auto renamed = before;
  renamed["bbs/LOGON.TMP"] = renamed["bbs/LOGON.BBS"];
  renamed.erase("bbs/LOGON.BBS");
  EXPECT_EQ(bbs.Files(), renamed);

  {
    e2e::Process door(bbs.Door(program, "B"));
    ASSERT_EQ(door.Wait(5000ms), 0) << bbs.dir().Read("door.log");
  }
  EXPECT_EQ(bbs.Files(), before);
}

TEST(DropFileCall, HopkorRunsFromDoor32SysOnTheBbssSocket) { RunCall(HOPGATE_HOPKOR, ""); }

TEST(DropFileCall, HopqzRunsFromDoor32SysOnTheBbssSocket) { RunCall(HOPGATE_HOPQZ, "\r"); }

// A caller who hangs up ends the door through the kit, which writes its
// records back: into the --state directory, never the BBS's.
TEST(DropFileCall, WhatTheKitWritesGoesToTheStateDirectory) {
  for (const char* program : {HOPGATE_HOPKOR, HOPGATE_HOPQZ}) {
    const bool hopqz = std::string(program) == HOPGATE_HOPQZ;
    SCOPED_TRACE(program);
    DropFileBbs bbs;
    ASSERT_TRUE(bbs.bound());
    auto caller = std::make_unique<e2e::PtyProcess>(e2e::Telnet(bbs.port()));
    ASSERT_TRUE(bbs.Answer());
    const auto before = bbs.Files();
    e2e::Process door(bbs.Door(program, "4"));
    e2e::ScreenAfter(*caller, "\\__/", 5000ms, 0ms);
    caller.reset();
    bbs.HangUp();
    ASSERT_EQ(door.Wait(5000ms), 0) << bbs.dir().Read("door.log");
    EXPECT_EQ(bbs.Files(), before);
    if (hopqz) {
      const auto record = rig::ReadRecord<common::DoorInfo>(bbs.dir(), "state/QZDOOR.1");
      EXPECT_EQ(record.USERNAME().view(), "Ann Caller");
      EXPECT_EQ(record.CARRIERLOST(), 1);
      EXPECT_GT(record.TIMELEFT(), 40 * 60);
      EXPECT_LE(record.TIMELEFT(), 45 * 60);
    } else {
      const auto status = rig::ReadRecord<common::NodeStatus>(bbs.dir(), "state/NODE.1");
      EXPECT_EQ(status.USERNAME().view(), "Ann Caller");
      EXPECT_EQ(status.BAUD(), 38400);
    }
  }
}

// The older 31-line DOOR.SYS of a local logon, LF line ends: the restore run
// needs no line and puts the logon file back.
TEST(DropFileCall, ALocalDoorSysRestoreRun) {
  for (const char* program : {HOPGATE_HOPKOR, HOPGATE_HOPQZ}) {
    SCOPED_TRACE(program);
    DropFileBbs bbs;
    std::string door_sys;
    for (int n = 1; n <= 31; ++n) {
      const std::map<int, std::string> lines = {{1, "COM0:"}, {2, "0"},     {4, "1"},   {10, "Ann Caller"},
                                                {15, "30"},   {18, "2700"}, {19, "45"}, {20, "NG"}};
      door_sys += (lines.count(n) ? lines.at(n) : "") + "\n";
    }
    bbs.dir().Write("node1/DOOR.SYS", door_sys);
    fs::rename(bbs.dir() / "bbs/LOGON.BBS", bbs.dir() / "bbs/LOGON.TMP");
    const auto before = bbs.Files();
    e2e::Process door(bbs.Door(program, "B", "DOOR.SYS"));
    ASSERT_EQ(door.Wait(5000ms), 0) << bbs.dir().Read("door.log");
    auto restored = before;
    restored["bbs/LOGON.BBS"] = restored["bbs/LOGON.TMP"];
    restored.erase("bbs/LOGON.TMP");
    EXPECT_EQ(bbs.Files(), restored);
    EXPECT_NE(bbs.dir().Read("screen.txt").find("Ann Caller"), std::string::npos);
  }
}

// A drop file the door cannot use stops it before anything is opened: one
// line on stderr, exit code 1, no screen dump, nothing in any directory.
TEST(DropFileCall, ABadDropFileIsOneLineAndWritesNothing) {
  const struct {
    std::string text, error;
  } cases[] = {
      {"2\r\n5\r\n38400\r\nTest BBS\r\n1\r\nAnn Caller\r\nannie\r\n300\r\n", ": 8 lines; a DOOR32.SYS has 11"},
      {"2\r\n5\r\n38400\r\nTest BBS\r\n1\r\nAnn Caller\r\nannie\r\n300\r\n45\r\n1\r\n1\r\n",
       ": line 8 (security level): a number 0..255 expected, got \"300\""},
      // A socket handle the door did not inherit.
      {"2\r\n999\r\n38400\r\nTest BBS\r\n1\r\nAnn Caller\r\nannie\r\n30\r\n45\r\n1\r\n1\r\n", " line 2)"},
  };
  for (const char* program : {HOPGATE_HOPKOR, HOPGATE_HOPQZ}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.error);
      DropFileBbs bbs;
      bbs.dir().Write("node1/door32.sys", c.text);
      const auto before = bbs.Files();
      e2e::Process door(bbs.Door(program, "4"));
      EXPECT_EQ(door.Wait(5000ms), 1);
      // One line of the error, then the run's outcome line.
      const std::string log = bbs.dir().Read("door.log");
      const std::string who = fs::path(program).filename().string() + "[1]: ";
      const std::string err = log.substr(0, log.find('\n') + 1);
      EXPECT_EQ(err.rfind(who, 0), 0u) << log;
      EXPECT_NE(err.find(c.error + "\n"), std::string::npos) << log;
      EXPECT_EQ(log.substr(err.size()).rfind(who + "run: ", 0), 0u) << log;
      EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
      EXPECT_EQ(bbs.Files(), before);
      EXPECT_FALSE(bbs.dir().Exists("screen.txt"));
      EXPECT_TRUE(fs::is_empty(bbs.dir() / "state"));
    }
  }
}

}  // namespace
