// Both programs on a line paced at the rate the door sets: the caller gets
// every byte an unpaced line gets, the last ones included, also when the
// program ends the moment its last byte is handed to the UART.
#include <gtest/gtest.h>

#include <string>

#include "apps/hopkor/program.h"
#include "apps/hopqz/program.h"
#include "tests/rig/fixtures.h"
#include "tests/rig/rig.h"

namespace {

struct Outcome {
  std::string sent;
  int code = -1;
};

Outcome Hopqz(int64_t speed, bool pace) {
  rig::RigOptions options;
  options.command_tail = "1 3 C:\\BBS\\LOGON.BBS C:\\BBS\\LOGON.TMP";
  options.environment = {{"SYSTEM", "C:\\QZ"}};
  options.pace = pace;
  rig::Rig r(options);
  rig::QuarryBbs bbs;
  bbs.door = rig::QuarryCaller(int(speed));
  bbs.Install(r.drive_c);
  r.drive_c.Write("BBS/LOGON.BBS", "x");
  r.CallerTypes(5.0, "n\r");
  Outcome run;
  run.code = r.Run(hopqz::Program);
  run.sent = r.line.Output();
  return run;
}

Outcome Hopkor(int speed, bool pace) {
  rig::RigOptions options;
  options.command_tail = "1 3 C:\\BBS\\LOGON.BBS C:\\BBS\\LOGON.TMP";
  options.environment = {{"KORVEN", "C:\\KORVEN"}};
  options.pace = pace;
  rig::Rig r(options);
  rig::KorvenBbs bbs;
  bbs.config = rig::UartCaller(1, speed);
  bbs.Install(r.drive_c);
  r.drive_c.Write("BBS/LOGON.BBS", "x");
  r.CallerTypes(5.0, "n");
  Outcome run;
  run.code = r.Run(hopkor::Program);
  run.sent = r.line.Output();
  return run;
}

TEST(PacedEnd, HopqzSendsEveryByteToTheFinalColourAtEachRate) {
  for (int64_t speed : {2400, 19200, 115200, 0}) {  // 0 keeps the UART's rate
    SCOPED_TRACE(speed);
    const Outcome unpaced = Hopqz(speed, false), paced = Hopqz(speed, true);
    EXPECT_EQ(paced.code, 0);
    ASSERT_TRUE(unpaced.sent.ends_with("n\r\n\x1b[37m")) << testing::PrintToString(unpaced.sent);
    EXPECT_EQ(paced.sent, unpaced.sent);
  }
}

TEST(PacedEnd, HopkorSendsEveryByteToTheFinalColourAtEachRate) {
  for (int speed : {2400, 19200, 115200}) {
    SCOPED_TRACE(speed);
    const Outcome unpaced = Hopkor(speed, false), paced = Hopkor(speed, true);
    EXPECT_EQ(paced.code, 0);
    ASSERT_TRUE(unpaced.sent.ends_with("m")) << testing::PrintToString(unpaced.sent);
    EXPECT_EQ(paced.sent, unpaced.sent);
  }
}

}  // namespace
