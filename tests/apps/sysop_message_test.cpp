// What HOPKOR tells the sysop apart from its screen: every line meant for the
// sysop alone (start-up failures, run-time error reports, the flow's local
// lines, why the kit ended the session) reaches the console device as a
// message of its own, and nothing else does.
#include "apps/hopkor/program.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/rig/fixtures.h"
#include "tests/rig/rig.h"

namespace {

// Runs HOPKOR once per table row and compares the complete list of sysop messages on the console
// device with the list in the row. A row gives the command tail, the state of the disk, the node's
// line type and what the caller does; the test body turns these into a rig, runs the door and
// checks the exit code and the messages. A plain fast logon has a row too, and its list must stay
// empty.
const std::string kSquare(1, char(254));

// A row whose run reaches the prompt needs an answer or a hang-up. With neither, the door waits
// until its idle limit ends the session, which brings a timeout line of its own.
struct MessageCase {
  // Becomes the suffix of the test's name, so GoogleTest needs it to be unique and made of
  // letters, digits and underscores.
  const char* name;
  const char* tail;
  const char* answer;   // typed by the caller, "" for none
  bool install_config;  // CONFIG.1 on the disk
  bool fossil_node;     // the node is configured for FOSSIL (no driver is loaded)
  const char* file;     // the file present under BBS/, "" for none
  bool hang_up;         // the caller hangs up while the door waits
  int exit_code;
  // One entry per line in the order written, leading spaces included; an empty list means the
  // sysop must be told nothing.
  std::vector<std::string> messages;
};

class SysopMessages : public testing::TestWithParam<MessageCase> {};

TEST_P(SysopMessages, EachSysopLineOnceAndNothingElse) {
  const MessageCase& c = GetParam();
  rig::KorvenBbs bbs;
  // With COMMTYPE 1 the run stops at start-up, because the options below load no driver.
  bbs.config = c.fossil_node
                   ? rig::FieldList{{"COMMTYPE", int64_t(1)}, {"COMPORT", int64_t(1)}, {"BAUD", int64_t(2400)}}
                   : rig::UartCaller();
  rig::RigOptions options;
  options.command_tail = c.tail;
  options.environment = {{"KORVEN", "C:\\KORVEN"}};
  rig::Rig r(options);
  bbs.Install(r.drive_c);
  // Has to follow Install, which writes the BBS files; taking away this one file leaves the rest
  // of the installation in place.
  if (!c.install_config) std::filesystem::remove(r.drive_c / "KORVEN/CONFIG.1");
  if (*c.file) r.drive_c.Write(std::string("BBS/") + c.file, "x");
  // The answer is due at 1 second and the hang-up at 2, so in a row with both the caller would
  // answer first. Both must be scheduled before Run.
  if (*c.answer) r.CallerTypes(1.0, c.answer);
  if (c.hang_up) r.CallerHangsUp(2.0);
  EXPECT_EQ(r.Run(hopkor::Program), c.exit_code);
  // Whole lists are compared, so an extra, missing, repeated or reordered message fails the row
  // even when the right text is among them.
  EXPECT_EQ(r.console.SysopMessages(), c.messages);
}

// Stands above and below the settings heading in a parameter error, and each time counts as a
// message of its own.
const std::string kRule(61, '-');

// Exit code 1 marks a failed start-up or a missing parameter, 2 the failed rename, and 0 the other
// ends, the hang-up included. In MissingConfig the expected path joins the KORVEN value C:\KORVEN
// with node number 1 from the tail, giving CONFIG.1. RenameFails puts no file under BBS/, so the
// "y" leads to renaming a name that does not exist. MissingParameter4 has a tail that stops after
// the logon path, and that single error makes five messages.
INSTANTIATE_TEST_SUITE_P(Hopkor, SysopMessages,
                         testing::Values(MessageCase{"MissingConfig",
                                                     "1 4 C:\\BBS\\LOGON.BBS C:\\BBS\\LOGON.TMP",
                                                     "",
                                                     false,
                                                     false,
                                                     "LOGON.BBS",
                                                     false,
                                                     1,
                                                     {kSquare + " C:\\KORVEN\\CONFIG.1 does not exist!"}},
                                         MessageCase{"NoFossilDriver",
                                                     "1 4 C:\\BBS\\LOGON.BBS C:\\BBS\\LOGON.TMP",
                                                     "",
                                                     true,
                                                     true,
                                                     "LOGON.BBS",
                                                     false,
                                                     1,
                                                     {kSquare + " Fossil driver is not loaded."}},
                                         MessageCase{"RenameFails",
                                                     "1 4 C:\\BBS\\LOGON.BBS C:\\BBS\\LOGON.TMP",
                                                     "y",
                                                     true,
                                                     false,
                                                     "",
                                                     false,
                                                     2,
                                                     {"Runtime error 2: File not found."}},
                                         MessageCase{"MissingParameter4",
                                                     "1 4 C:\\BBS\\LOGON.BBS",
                                                     "y",
                                                     true,
                                                     false,
                                                     "LOGON.BBS",
                                                     false,
                                                     1,
                                                     {"        Parameter (4) Error, check your settings!", kRule,
                                                      "              Settings for parameter (4):", kRule,
                                                      "xxxxxxxxxxxxx : full dir path 2 the temporary file"}},
                                         MessageCase{"Restore",
                                                     "1 B C:\\BBS\\LOGON.BBS C:\\BBS\\LOGON.TMP",
                                                     "",
                                                     true,
                                                     false,
                                                     "LOGON.TMP",
                                                     false,
                                                     0,
                                                     {"Hopgate, Renaming file(s)."}},
                                         MessageCase{"FastLogonSaysNothing",
                                                     "1 4 C:\\BBS\\LOGON.BBS C:\\BBS\\LOGON.TMP",
                                                     "y",
                                                     true,
                                                     false,
                                                     "LOGON.BBS",
                                                     false,
                                                     0,
                                                     {}},
                                         MessageCase{"CallerHangsUp",
                                                     "1 4 C:\\BBS\\LOGON.BBS C:\\BBS\\LOGON.TMP",
                                                     "",
                                                     true,
                                                     false,
                                                     "LOGON.BBS",
                                                     true,
                                                     0,
                                                     {kSquare + " Lost carrier"}}),
                         [](const testing::TestParamInfo<MessageCase>& p) { return std::string(p.param.name); });

}  // namespace
