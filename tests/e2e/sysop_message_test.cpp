// The headless sysop console of the built HOPKOR: why the door stopped is one
// line on stderr, as the BBS's log would keep it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "tests/e2e/process.h"
#include "tests/rig/fixtures.h"
#include "tests/rig/temp_dir.h"

namespace {

TEST(HopkorHeadless, MissingNodeRecordIsOneLineOnStderr) {
  rig::TempDir dir;
  rig::KorvenBbs bbs;
  bbs.Install(dir);
  std::filesystem::remove(dir / "KORVEN/CONFIG.1");
  dir.Write("BBS/LOGON.BBS", "x");

  e2e::Spawn s;
  s.argv = {HOPGATE_HOPKOR,       "--console",         "none", "--com", "1=none", "1", "4",
            "C:\\BBS\\LOGON.BBS", "C:\\BBS\\LOGON.TMP"};
  s.cwd = dir.path().string();
  s.env = {"KORVEN=C:\\KORVEN"};
  s.output = (dir / "door.log").string();  // stdout and stderr; stdout stays empty headless
  e2e::Process door(s);
  EXPECT_EQ(door.Wait(std::chrono::seconds(10)), 1);
  // The kit's line, then the log's outcome line of the run.
  EXPECT_EQ(dir.Read("door.log"),
            "hopkor[1]: \u25A0 C:\\KORVEN\\CONFIG.1 does not exist!\n"
            "hopkor[1]: run: selector=none design=none answer=none rename=none exit=1 end=error\n");
  EXPECT_TRUE(dir.Exists("BBS/LOGON.BBS"));
}

}  // namespace
