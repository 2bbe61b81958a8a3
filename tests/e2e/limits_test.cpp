// The built HOPKOR under the resource limits a BBS may set: a file-size
// limit makes the door's writes fail instead of killing it with SIGXFSZ, and
// too little address space is one line on stderr with exit code 1 instead of
// an uncaught exception and SIGABRT.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/rig/fixtures.h"

namespace {

struct Result {
  int code = -1;      // exit code
  int killed_by = 0;  // or the signal it died of
  std::string err;
};

// The door on a line with nobody there (it ends at once as a lost carrier)
// with `args` for the door's parameters, under `resource` = `limit`.
std::vector<std::string> DoorArgs(const std::string& temp = "C:\\BBS\\LOGON.TMP") {
  return {"--console", "none", "--com", "1=none", "1", "4", "C:\\BBS\\LOGON.BBS", temp};
}

Result RunLimited(const rig::TempDir& dir, int resource, rlim_t limit, std::vector<std::string> args = DoorArgs(),
                  const char* program = HOPGATE_HOPKOR) {
  std::string err_path = (dir / "stderr.txt").string();
  args.insert(args.begin(), program);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    dup2(err, 2);
    if (chdir(dir.path().c_str()) != 0) _exit(126);
    setenv("KORVEN", "C:\\KORVEN", 1);
    setenv("SYSTEM", "C:\\QZ", 1);
    rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    rlimit r{limit, limit};
    setrlimit(resource, &r);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  Result r;
  if (WIFEXITED(status)) r.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.killed_by = WTERMSIG(status);
  r.err = dir.Read("stderr.txt");
  return r;
}

struct Tree {
  rig::TempDir dir;
  Tree() {
    rig::KorvenBbs korven;
    korven.config = rig::UartCaller(1, 19200);
    korven.Install(dir);
    dir.Write("BBS/LOGON.BBS", "the logon screen\r\n");
  }
};

// A record the door rewrites as it ends the session (HOPKOR's NODE.1,
// HOPQZ's QZDOOR.1) under a file-size limit below the record's size: the
// write fails instead of killing the door with SIGXFSZ, the old record stays
// whole, and stderr says why.
TEST(HopkorLimits, AFileSizeLimitIsAFailedWriteNotSigxfsz) {
  Tree tree;
  const std::string old_node(106, 'n');
  tree.dir.Write("KORVEN/DOORS/NODE.1", old_node);
  Result r = RunLimited(tree.dir, RLIMIT_FSIZE, 0);
  EXPECT_EQ(r.killed_by, 0) << strsignal(r.killed_by);
  // The kit ignores a failed node-status write: the session ends as it would.
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(tree.dir.Exists("BBS/LOGON.BBS"));
  EXPECT_EQ(tree.dir.Read("KORVEN/DOORS/NODE.1"), old_node);
}

TEST(HopqzLimits, AFileSizeLimitKeepsTheOldDoorRecordAndFails) {
  rig::TempDir dir;
  rig::QuarryBbs qz;
  qz.door = rig::QuarryCaller();
  qz.Install(dir);
  dir.Write("BBS/LOGON.BBS", "the logon screen\r\n");
  const std::string old_door = dir.Read("QZ/DOORS/QZDOOR.1");
  // The first 1024 of its 1453 bytes fit.
  Result r = RunLimited(dir, RLIMIT_FSIZE, 1024, DoorArgs(), HOPGATE_HOPQZ);
  EXPECT_EQ(r.killed_by, 0) << strsignal(r.killed_by);
  EXPECT_EQ(r.code, 101) << r.err;  // a write that did not fit
  EXPECT_EQ(dir.Read("QZ/DOORS/QZDOOR.1"), old_door);
  EXPECT_TRUE(dir.Exists("BBS/LOGON.BBS"));
}

// Too few file descriptors: whatever the kit makes of the failed DOS calls
// ("File Not Found", a run-time error, a restore that leaves the file
// hidden), stderr says once in one line that the descriptors ran out.
// gcc says __SANITIZE_ADDRESS__, clang answers __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define HOPGATE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HOPGATE_ASAN 1
#endif
#endif

TEST(DoorLimits, TooFewDescriptorsAreToldOnce) {
#if defined(HOPGATE_ASAN)
  GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own (its memory probe opens a pipe), and their "
                  "build's loader needs them for the shared libraries";
#endif
  struct Program {
    const char* path;
    bool quarry;
  };
  for (Program p : {Program{HOPGATE_HOPKOR, false}, Program{HOPGATE_HOPQZ, true}}) {
    int told = 0;
    for (rlim_t limit = 4; limit <= 12; ++limit) {
      SCOPED_TRACE(std::string(p.path) + ", ulimit -n " + std::to_string(limit));
      rig::TempDir dir;
      if (p.quarry) {
        rig::QuarryBbs().Install(dir);
      } else {
        rig::KorvenBbs().Install(dir);
      }
      dir.Write("BBS/LOGON.TMP", "the logon screen\r\n");
      std::vector<std::string> args = {"--console",         "none", "--com", "1=none", "1", "B", "C:\\BBS\\LOGON.BBS",
                                       "C:\\BBS\\LOGON.TMP"};
      Result r = RunLimited(dir, RLIMIT_NOFILE, limit, args, p.path);
      ASSERT_EQ(r.killed_by, 0) << strsignal(r.killed_by);
      // So few that the drive cannot be mapped: a host problem, exit code 1.
      if (r.code == 1 && r.err.find(": Too many open files\n") != std::string::npos) continue;
      // A dynamically linked build (the sanitizers') whose loader cannot
      // open the shared libraries with so few: the program never ran.
      if (r.code == 127 && r.err.find("error while loading shared libraries") != std::string::npos) continue;
      const std::string line = "out of file descriptors (the limit is " + std::to_string(limit) + ", ulimit -n): ";
      size_t at = r.err.find(line);
      if (r.code == 0 && dir.Exists("BBS/LOGON.BBS")) {
        EXPECT_EQ(at, std::string::npos) << r.err;
        continue;
      }
      ASSERT_NE(at, std::string::npos) << r.err;
      EXPECT_EQ(r.err.find(line, at + 1), std::string::npos) << "told twice:\n" << r.err;
      EXPECT_EQ(r.err.find("gets DOS error 4 (too many open files)\n", at), r.err.find('\n', at) - 38) << r.err;
      ++told;
    }
    EXPECT_GT(told, 0) << p.path << ": no limit made the door fail";
  }
}

TEST(HopkorLimits, TooLittleAddressSpaceIsOneLineAndExitCodeOne) {
#if defined(HOPGATE_ASAN)
  GTEST_SKIP() << "the address sanitizer needs more address space than any limit leaves";
#else
  Tree tree;
  // Below some limit the program cannot even be loaded and set up before
  // main (the loader or a static initialiser gives up); from the first limit
  // at which --help works up to one at which the door runs, the model PC's
  // memory cannot always be had, and that must be reported.
  rlim_t kib = 2048;
  while (kib < 256 * 1024 && RunLimited(tree.dir, RLIMIT_AS, kib << 10, {"--help"}).code != 0) kib += 256;
  bool short_seen = false, ran = false;
  for (; kib <= 256 * 1024 && !ran; kib += 256) {
    SCOPED_TRACE(std::to_string(kib) + " KiB");
    Result r = RunLimited(tree.dir, RLIMIT_AS, kib << 10);
    ASSERT_EQ(r.killed_by, 0) << strsignal(r.killed_by) << "\n" << r.err;
    if (r.code == 1) {
      EXPECT_EQ(r.err,
                "hopkor[1]: out of memory on the host\n"
                "hopkor[1]: run: selector=none design=none answer=none rename=none exit=1 end=host-error\n");
      short_seen = true;
    } else {
      EXPECT_EQ(r.code, 0) << r.err;
      ran = true;
    }
  }
  EXPECT_TRUE(short_seen) << "no limit fell between loading and running";
  EXPECT_TRUE(ran);
#endif
}

// DOS passes at most 126 characters of parameters; a longer tail is cut
// there, and the sysop is told.
TEST(HopkorLimits, ALongerCommandTailIsCutAsDosCutsIt) {
  Tree tree;
  Result r = RunLimited(tree.dir, RLIMIT_CORE, 0, DoorArgs("C:\\" + std::string(150, 'X')));
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.err.find("hopkor[1]: the door's parameters are 174 characters; DOS passes the first 126\n"),
            std::string::npos)
      << r.err;
  r = RunLimited(tree.dir, RLIMIT_CORE, 0, DoorArgs("C:\\" + std::string(102, 'X')));
  EXPECT_EQ(r.err.find("DOS passes"), std::string::npos) << r.err;
}

}  // namespace
