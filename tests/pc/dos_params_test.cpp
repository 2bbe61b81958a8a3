/*
 * Builds a machine for each command tail and checks how Dos splits it into numbered parameters,
 * with the program path as number 0.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/dos.h"
#include "pc/machine.h"
#include "tests/rig/sim_clock.h"

namespace {

struct ParamCase {
  std::string tail;
  // The expected parameters from number 1 on. Quotes do not group words: "two words" in quotes
  // gives two parameters, each keeping its quote mark.
  std::vector<std::string> params;
};

TEST(DosParams, CommandTailSplitsAtBlanksAndTabs) {
  const std::vector<ParamCase> cases = {
      {"", {}},
      {"   ", {}},
      {"1 R C:\\BBS\\LOGON.BBS C:\\TMP\\LOGON.TMP", {"1", "R", "C:\\BBS\\LOGON.BBS", "C:\\TMP\\LOGON.TMP"}},
      {"  7\t\tb   C:\\A  ", {"7", "b", "C:\\A"}},
      {"\"two words\"", {"\"two", "words\""}},
      {std::string(130, 'x'), {std::string(126, 'x')}},  // DOS keeps 126 characters
  };
  for (const ParamCase& t : cases) {
    SCOPED_TRACE("tail \"" + t.tail + "\"");
    rig::SimClock clock;
    pc::MachineConfig cfg;
    cfg.clock = &clock;
    cfg.program_path = "C:\\DOORS\\HOPKOR.EXE";
    cfg.command_tail = t.tail;
    pc::Machine m(cfg);
    pc::Dos& dos = m.dos();
    // The program path is not counted, so an empty tail gives 0.
    ASSERT_EQ(dos.ParamCount(), int(t.params.size()));
    for (size_t i = 0; i < t.params.size(); ++i) EXPECT_EQ(dos.ParamStr(int(i + 1)), t.params[i]);
    EXPECT_EQ(dos.ParamStr(0), "C:\\DOORS\\HOPKOR.EXE");
    EXPECT_EQ(dos.ParamStr(int(t.params.size()) + 1), "");  // a missing parameter reads empty
    EXPECT_EQ(dos.ParamStr(-1), "");
  }
}

}  // namespace
