// The record each program rewrites as the caller hangs up (HOPKOR's NODE.1,
// HOPQZ's QZDOOR.1) when its write does not fit: half of it stored, or none
// (a full disk). The old record stays byte for byte, or stays absent; HOPQZ
// stops with the run-time error of a write that did not fit, HOPKOR ignores
// the failure as its kit does with every node-status write.
#include <gtest/gtest.h>

#include <string>

#include "apps/hopkor/program.h"
#include "apps/hopqz/program.h"
#include "tests/rig/fixtures.h"
#include "tests/rig/rig.h"

namespace {

constexpr int kShortWrite = 0;  // FaultDisk: half of the bytes stored, no error

struct Case {
  const char* program;
  const char* record;
  bool old_record;  // one there before the run
  bool disk_full;   // no room at all, else the record's write cut short
  int code;
};

std::unique_ptr<rig::Rig> Door(const Case& c) {
  rig::RigOptions options;
  const bool quarry = std::string(c.program) == "hopqz";
  if (quarry) {
    rig::QuarryBbs bbs;
    bbs.door = rig::QuarryCaller();
    options.command_tail = bbs.Tail("4");
    options.environment = {{"SYSTEM", "C:\\QZ"}};
    auto r = std::make_unique<rig::Rig>(options);
    bbs.Install(r->drive_c);
    return r;
  }
  rig::KorvenBbs bbs;
  bbs.config = rig::UartCaller();
  options.command_tail = bbs.Tail("4");
  options.environment = {{"KORVEN", "C:\\KORVEN"}};
  auto r = std::make_unique<rig::Rig>(options);
  bbs.Install(r->drive_c);
  return r;
}

int RunDoor(const Case& c, rig::Rig& r) {
  r.drive_c.Write("BBS/LOGON.BBS", "the logon file\r\n");
  r.CallerHangsUp(1.0);
  return r.Run(std::string(c.program) == "hopqz" ? hopqz::Program : hopkor::Program);
}

TEST(RecordWrite, AWriteThatDoesNotFitKeepsTheOldRecord) {
  const Case cases[] = {
      {"hopqz", "QZ/DOORS/QZDOOR.1", true, false, 101},   {"hopqz", "QZ/DOORS/QZDOOR.1", true, true, 101},
      {"hopkor", "KORVEN/DOORS/NODE.1", true, false, 0},  {"hopkor", "KORVEN/DOORS/NODE.1", true, true, 0},
      {"hopkor", "KORVEN/DOORS/NODE.1", false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + (c.disk_full ? ", disk full" : ", write cut short") +
                 (c.old_record ? "" : ", no record before"));
    // A clean run finds the record's write.
    uint64_t write_at = 0;
    {
      auto clean = Door(c);
      ASSERT_EQ(RunDoor(c, *clean), 0);
      const auto& log = clean->disk().Log();
      for (size_t i = 0; i < log.size() && !write_at; ++i)
        if (log[i].op == rig::DiskOp::kWrite &&
            log[i].path.find(c.record[0] == 'Q' ? "QZDOOR." : "NODE.") != std::string::npos)
          write_at = i + 1;
      ASSERT_NE(write_at, 0u) << "the run wrote no record";
    }
    auto door = Door(c);
    const std::string old(106, 'o');
    if (c.old_record && c.record[0] == 'K') door->drive_c.Write(c.record, old);
    const std::string before = c.old_record ? door->drive_c.Read(c.record) : "";
    if (c.disk_full) {
      door->disk().SetRoom(0);
    } else {
      door->disk().FailAt(write_at, kShortWrite);
    }
    EXPECT_EQ(RunDoor(c, *door), c.code);
    if (c.old_record) {
      EXPECT_EQ(door->drive_c.Read(c.record), before);
    } else {
      EXPECT_FALSE(door->drive_c.Exists(c.record));
    }
    EXPECT_TRUE(door->drive_c.Exists("BBS/LOGON.BBS"));
  }
}

}  // namespace
