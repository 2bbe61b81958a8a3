// HOPKOR's fast logon with one DOS file operation failing. A clean run of
// each case gives the operations it performs; then each of them in turn
// answers each error the host's drives can give (2, 3, 4, 5, and a short
// write for writes) in an otherwise identical run. After every run exactly
// one of the two logon-file names exists and holds the logon file, no file
// lost what it held, and the exit code is the one for that failure.
#include "apps/hopkor/program.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "tests/rig/fixtures.h"
#include "tests/rig/rig.h"

namespace {

using rig::DiskOp;

constexpr const char* kLogon = "BBS/LOGON.BBS";
constexpr const char* kTemp = "BBS/LOGON.TMP";
constexpr const char* kCapture = "KORVEN/LOGS/KORCAP.1";
const std::string kLogonText = "the logon file\r\n";
const std::string kCaptureText = "an earlier session\r\n";
constexpr int kShortWrite = 0;
constexpr int kDiskWriteError = 101;  // a write that stored fewer bytes than asked
constexpr int kStrings = 150;         // string table records that must be there

struct Case {
  const char* name;
  const char* selector;
  const char* answer;
  bool restore() const { return std::string_view(selector) == "B"; }
  // Where the logon file is before the run, and where a completed rename puts it.
  const char* from() const { return restore() ? kTemp : kLogon; }
  const char* to() const { return restore() ? kLogon : kTemp; }
  // What a run without failures does.
  bool renames() const { return restore() || std::string_view(answer) == "y"; }
};

struct Outcome {
  int code;
  bool renamed;
};

// The DOS paths of the fixture, as the door names them.
bool Names(const std::string& path, std::string_view what) { return path.find(what) != std::string::npos; }

// What the run ends with when `call` (the `strs_read`th read of the string
// table, if it is one) answers `error`.
Outcome Expected(const Case& c, const rig::FaultDisk::Call& call, int error, int strs_read) {
  const Outcome normal{0, c.renames()};
  const Outcome stops{error == kShortWrite ? kDiskWriteError : error, false};
  const std::string& p = call.path;
  switch (call.op) {
    case DiskOp::kFindFirst:
      // The node record not found is a start-up failure; a capture file not
      // found is made afresh.
      if (Names(p, "CONFIG.")) return {1, false};
      return normal;
    case DiskOp::kOpen:
      // Records that cannot be opened stay empty. Without the node record
      // there is no session to wait in (the caller's time is up at once),
      // but the restore run needs none.
      if (Names(p, "CONFIG.") || Names(p, "KORDOOR.")) return {0, c.restore()};
      if (Names(p, "STRS")) return normal;
      // The restore run's existence test: only "not found" means absent.
      if (Names(p, "LOGON.TMP")) return error == 2 || error == 3 ? Outcome{0, false} : normal;
      return stops;  // the capture file
    case DiskOp::kRead:
      // The first 150 strings must be there; the rest may be missing.
      if (Names(p, "STRS") && strs_read > kStrings) return normal;
      return stops;
    case DiskOp::kClose:
      // The existence test and the end of the program let a close fail.
      if (Names(p, "LOGON.TMP") || Names(p, "KORCAP.")) return normal;
      return stops;
    default: return stops;
  }
}

std::map<std::string, std::string> Files(const rig::TempDir& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path()))
    if (e.is_regular_file()) {
      std::string rel = std::filesystem::relative(e.path(), dir.path()).generic_string();
      files[rel] = dir.Read(rel);
    }
  return files;
}

// Thousands of short runs, each on a fresh drive: in memory where the host
// has a memory file system, so a busy disk does not slow them.
std::filesystem::path MemoryDrives() {
  static const std::filesystem::path parent = [] {
    std::error_code ec;
    const std::filesystem::path shm = "/dev/shm";
    return std::filesystem::is_directory(shm, ec) && access(shm.c_str(), W_OK) == 0 ? shm : std::filesystem::path();
  }();
  return parent;
}

class DiskFault : public testing::TestWithParam<Case> {
 protected:
  std::unique_ptr<rig::Rig> Door() {
    const Case& c = GetParam();
    rig::KorvenBbs bbs;
    bbs.config = rig::UartCaller();
    bbs.door = {{"CAPTURE", int64_t(1)}};
    rig::RigOptions options;
    options.command_tail = bbs.Tail(c.selector);
    options.environment = {{"KORVEN", "C:\\KORVEN"}};
    options.drive_parent = MemoryDrives();
    auto r = std::make_unique<rig::Rig>(options);
    bbs.Install(r->drive_c);
    r->drive_c.Write(c.from(), kLogonText);
    r->drive_c.Write(kCapture, kCaptureText);
    if (!c.restore()) r->CallerTypes(1.0, c.answer);
    return r;
  }
};

TEST_P(DiskFault, EachFileOperationFailingInTurn) {
  const Case& c = GetParam();
  std::vector<rig::FaultDisk::Call> calls;
  std::map<std::string, std::string> before;  // the same for every run
  {
    auto clean = Door();
    before = Files(clean->drive_c);
    ASSERT_EQ(clean->Run(hopkor::Program), 0);
    ASSERT_TRUE(clean->drive_c.Exists(c.renames() ? c.to() : c.from()));
    calls = clean->disk().Log();
  }
  ASSERT_GT(calls.size(), 10u);

  int strs_read = 0;
  for (size_t i = 0; i < calls.size(); ++i) {
    const rig::FaultDisk::Call& call = calls[i];
    if (call.op == DiskOp::kRead && Names(call.path, "STRS")) ++strs_read;
    for (int error : {kShortWrite, 2, 3, 4, 5}) {
      if (error == kShortWrite && call.op != DiskOp::kWrite) continue;
      SCOPED_TRACE("operation " + std::to_string(i + 1) + ": " + rig::DiskOpName(call.op) + " " + call.path +
                   (error == kShortWrite ? " short" : " error " + std::to_string(error)));
      auto door = Door();
      door->disk().FailAt(i + 1, error);
      const int code = door->Run(hopkor::Program);
      ASSERT_TRUE(door->disk().Failed());
      ASSERT_EQ(door->disk().Log()[i].op, call.op) << "the run went another way before the failure";

      const Outcome want = Expected(c, call, error, strs_read);
      EXPECT_EQ(code, want.code);
      const char* where = want.renamed ? c.to() : c.from();
      const char* other = want.renamed ? c.from() : c.to();
      EXPECT_TRUE(door->drive_c.Exists(where) && door->drive_c.Read(where) == kLogonText) << where;
      EXPECT_FALSE(door->drive_c.Exists(other)) << other;

      const auto after = Files(door->drive_c);
      for (const auto& [path, bytes] : before) {
        if (path == kLogon || path == kTemp) continue;
        auto it = after.find(path);
        if (it == after.end()) {
          ADD_FAILURE() << path << " is gone";
        } else if (path == kCapture) {
          // The capture is continued; one its search did not find is made afresh.
          bool afresh = call.op == DiskOp::kFindFirst && Names(call.path, "KORCAP.");
          if (!afresh) {
            EXPECT_EQ(it->second.substr(0, bytes.size()), bytes) << path;
          }
        } else {
          EXPECT_EQ(it->second, bytes) << path;
        }
      }
      if (testing::Test::HasFailure()) return;  // one failing operation tells enough
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Hopkor, DiskFault,
                         testing::Values(Case{"FastLogonYes", "4", "y"}, Case{"FastLogonNo", "4", "n"},
                                         Case{"Restore", "B", ""}),
                         [](const testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

}  // namespace
