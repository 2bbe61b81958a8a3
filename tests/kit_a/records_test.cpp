// The conference look-ups of kit A over CONFCFG, CONFDATA and the .NFO files.
#include <gtest/gtest.h>

#include <string>

#include "tests/kit_a/kit_fixture.h"

namespace kit_a_test {
namespace {

// A conference line: "CONFERENCE" in columns 1-10, the number in 14-16, the
// name in 20-39, then the directory.
std::string ConfLine(const std::string& number3, const std::string& name, const std::string& dir) {
  // Ten letters and three blanks put a three-character number in columns 14-16, and three more
  // blanks start the name in column 20.
  std::string line = "CONFERENCE   " + number3 + "   " + name;
  // Fixing the length at 39 before the single blank starts the directory in column 41 whatever the
  // name's length; a name over 20 characters would be cut.
  line.resize(39, ' ');
  return line + " " + dir + "\r\n";
}

void InstallConferences(rig::Rig& r) {
  // The number 2 is left-aligned on purpose, and conference 3 stands behind an empty line so that
  // the look-ups must not reach it.
  r.drive_c.Write("KORVEN/CONFCFG.1", "; the conferences\r\n" +
                                          ConfLine("  1", "Main_Board", "C:\\KORVEN\\CONF\\MAIN") +
                                          ConfLine("2  ", "Files", "C:\\KORVEN\\CONF\\FILES") +
                                          ConfLine(" 12", "Chat", "C:\\KORVEN\\CONF\\CHAT") + "\r\n" +
                                          ConfLine("  3", "After_Blank", "C:\\Y"));
  // Only MAIN gets a directory; FILES has to stay absent because MissingFiles expects
  // LastFileArea(2) to stop there.
  std::filesystem::create_directories(r.drive_c / "KORVEN/CONF/MAIN");
  // The largest counted area is 7: the keyword matches in either case, 99 sits behind a semicolon
  // and 50 belongs to another keyword.
  r.drive_c.Write("KORVEN/CONF/MAIN/CONFDATA.1",
                  "CONF_FILEPATH 3 C:\\A\r\nconf_filepath 7 C:\\B\r\n;CONF_FILEPATH 99\r\nOTHER 50\r\n");
  // Position 1 is conference 5, 2 is conference 9 and 3 is conference 2, as the 0 and OTHER lines
  // are passed over and the empty line ends the count before 4.
  r.drive_c.Write("KORVEN/CONF/AB.NFO",
                  "CONFERENCE 5\r\nCONFERENCE 0\r\nconference 9\r\nOTHER 3\r\nCONFERENCE 2\r\n\r\nCONFERENCE 4\r\n");
}

// The group AB selects AB.NFO, the file that ConferencePosition counts in.
rig::KorvenBbs WithAccessGroup() {
  rig::KorvenBbs bbs;
  bbs.door = {{"CONFACCESS", "AB"}};
  return bbs;
}

TEST(Conferences, NameAndPath) {
  KitRun run(WithAccessGroup());
  InstallConferences(*run.rig);
  run.Run([](kit_a::Kit& kit) {
    EXPECT_EQ(kit.ConferenceName(1), "Main Board");
    EXPECT_EQ(kit.ConferenceName(12), "Chat");
    EXPECT_EQ(kit.ConferenceName(2), "");  // the number is not right-aligned to column 16
    EXPECT_EQ(kit.ConferenceName(3), "");  // after the empty line that ends the list
    // The path look-up accepts the left-aligned 2 that ConferenceName refuses, so the two cannot
    // share one strict reading of the number column.
    EXPECT_EQ(kit.ConferencePath(2), "C:\\KORVEN\\CONF\\FILES");
    EXPECT_EQ(kit.ConferencePath(3), "");
    EXPECT_EQ(kit.ConferencePath(99), "");
  });
}

TEST(Conferences, LastFileAreaIsTheLargestFilePath) {
  KitRun run(WithAccessGroup());
  InstallConferences(*run.rig);
  run.Run([](kit_a::Kit& kit) { EXPECT_EQ(kit.LastFileArea(1), 7); });
}

TEST(Conferences, PositionCountsNumberedConferenceLines) {
  KitRun run(WithAccessGroup());
  InstallConferences(*run.rig);
  run.Run([](kit_a::Kit& kit) {
    EXPECT_EQ(kit.ConferencePosition(5), 1);
    EXPECT_EQ(kit.ConferencePosition(9), 2);  // the line numbered 0 does not count
    EXPECT_EQ(kit.ConferencePosition(2), 3);
    EXPECT_EQ(kit.ConferencePosition(4), -1);  // after the empty line
    EXPECT_EQ(kit.ConferencePosition(0), 0);
  });
}

// A missing CONFCFG gives an empty path but stops the program in ConferenceName. The codes are
// DOS's: 2 for file not found, 3 for path not found.
TEST(Conferences, MissingFiles) {
  {
    KitRun run(WithAccessGroup());
    run.Run([](kit_a::Kit& kit) { EXPECT_EQ(kit.ConferencePath(1), ""); });
  }
  {
    KitRun run(WithAccessGroup());
    EXPECT_EQ(run.RunExpectingStop([](kit_a::Kit& kit) { kit.ConferenceName(1); }), 2);
  }
  {
    KitRun run(WithAccessGroup());
    // Position 0 needs no match, yet the .NFO file is still opened, so its absence stops the
    // program here too.
    EXPECT_EQ(run.RunExpectingStop([](kit_a::Kit& kit) { kit.ConferencePosition(0); }), 2);
  }
  {
    KitRun run(WithAccessGroup());
    InstallConferences(*run.rig);
    EXPECT_EQ(run.RunExpectingStop([](kit_a::Kit& kit) { kit.LastFileArea(2); }), 3);  // the directory is missing
  }
}

TEST(FileExists, FilesOnlyNotDirectories) {
  // Writing THERE.BBS also creates C:\BBS, so the false result for that path means "a directory",
  // not "missing".
  KitRun run;
  run.rig->drive_c.Write("BBS/THERE.BBS", "x");
  run.Run([](kit_a::Kit& kit) {
    EXPECT_TRUE(kit.FileExists("C:\\BBS\\THERE.BBS"));
    EXPECT_TRUE(kit.KitFileExists("C:\\BBS\\THERE.BBS"));
    EXPECT_FALSE(kit.FileExists("C:\\BBS\\GONE.BBS"));
    EXPECT_FALSE(kit.FileExists("C:\\BBS"));
    EXPECT_FALSE(kit.FileExists(""));
  });
}

}  // namespace
}  // namespace kit_a_test
