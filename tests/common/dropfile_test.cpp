/*
 * Feeds drop file texts built in memory to ParseDropFile, then checks the records BuildDropRecords
 * makes from the result, or the exact error text where parsing must fail. Door32() and DoorSys()
 * each hold one good file as a list of lines; a test overrides lines by number and Joined() turns
 * the list into a text with the line end under test. Cases() pairs such texts with expected values
 * that are looked up by field name, so a row lists just the fields it is about. The remaining
 * tests cover the password, the differences between the two kits, and errors.
 */
#include "common/dropfile.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace common {
namespace {

// Puts `end` after the last line too, so the text has as many line ends as the vector has entries:
// {"a", "b"} with "\n" gives "a\nb\n". An empty vector gives an empty text.
std::string Joined(const std::vector<std::string>& lines, const std::string& end) {
  std::string out;
  for (const auto& l : lines) out += l + end;
  return out;
}

// A DOOR32.SYS of a telnet caller on node 3; `change` replaces lines (from 1).
std::vector<std::string> Door32(const std::map<int, std::string>& change = {}) {
  // The order is the format: comm type, handle, rate, BBS name, a number, real name, alias,
  // security level, minutes left, emulation, node. The values differ enough that a field read from
  // a neighbouring line shows up in the expected records.
  std::vector<std::string> lines = {"2",  "5", "38400", "Mystic BBS 1.12", "7", "Ann Example", "annie", "50",
                                    "45", "1", "3"};
  // Keys must lie in 1..11. The subscript is not checked, and a key of 0 would wrap to a huge
  // index.
  for (const auto& [n, text] : change) lines[size_t(n - 1)] = text;
  return lines;
}

// A 52-line DOOR.SYS of a caller on COM2 with the password "hunter2" on
// line 14; `change` replaces lines, `lines` cuts the file.
std::vector<std::string> DoorSys(const std::map<int, std::string>& change = {}, size_t lines = 52) {
  // clang-format off
  std::vector<std::string> l = {
      "COM2:", "19200", "8", "4", "38400", "Y", "N",  // 1-7
      "Y", "Y", "Bob Smith", "Elm Street, Springfield", "555-0100", "555-0199", "hunter2",  // 8-14
      "80", "42", "12/24/26", "1800", "30", "GR", "23",  // 15-21
      "Y", "1,2,3", "2", "12/31/99", "17", "Z", "11",  // 22-28
      "12", "300", "2048", "01/02/70", "C:\\BBS", "C:\\BBS\\GEN", "Sam Sysop",  // 29-35
      "bobby", "00:00", "Y", "N", "Y", "7", "0",  // 36-42
      "12/20/26", "12:00", "11:00", "50", "3", "900", "1500",  // 43-49
      "a comment", "5", "9"};  // 50-52
  // clang-format on
  for (const auto& [n, text] : change) l[size_t(n - 1)] = text;
  l.resize(lines);
  return l;
}

// The first ten lines of Door32().
std::vector<std::string> Ten() {
  std::vector<std::string> lines = Door32();
  // Drops the node line. The error test uses this to tell a line that is absent from one that is
  // present but empty.
  lines.resize(10);
  return lines;
}

using Fields = std::vector<std::pair<std::string, FieldValue>>;

// One row of the table. Values are compared together with their held type, so an expected integer
// must be written as int64_t and a floating-point field such as UPBYTES as a double; a plain int
// or 0 in place of 0.0 would not match as intended.
struct Case {
  const char* what;
  std::string name;
  std::string text;
  Fields door;    // DoorInfo fields the records must hold
  Fields config;  // NodeConfig fields
};

std::vector<Case> Cases() {
  // Shared by the telnet rows, including the one whose rate line is "0": a telnet caller still
  // gets port 1 and 38400, while a local caller keeps a rate of 0.
  const Fields telnet = {{"COMPORT", int64_t(1)}, {"BAUD", int64_t(38400)}};
  return {
      {"DOOR32.SYS, telnet, CRLF",
       "door32.sys",
       Joined(Door32(), "\r\n"),
       {{"USERNAME", "Ann Example"},
        {"REALNAME", "Ann Example"},
        {"SECURITY", int64_t(50)},
        {"TIMELEFT", int64_t(45 * 60)},
        {"GRAPHICS", "ANS"},
        {"LOCALONLY", int64_t(0)},
        {"NODE", int64_t(3)},
        {"PORTSPEED", int64_t(38400)},
        {"ONLINEBAUD", "38400"},
        {"STATUSBAR", int64_t(1)},
        {"PASSWORD", ""}},
       telnet},
      {"DOOR32.SYS, local, LF, blank lines at the end, time left 0, ASCII",
       "DOOR32.SYS",
       Joined(Door32({{1, "0"}, {2, "0"}, {3, "0"}, {6, "Bob  Smith Jr."}, {9, "0"}, {10, "0"}}), "\n") + "\n\n \n",
       {{"USERNAME", "Bob  Smith Jr."},
        {"TIMELEFT", int64_t(0)},
        {"GRAPHICS", "ASC"},
        {"LOCALONLY", int64_t(1)},
        {"PORTSPEED", int64_t(0)},
        {"ONLINEBAUD", "Local"}},
       {{"BAUD", int64_t(0)}}},
      {"DOOR32.SYS, Avatar, a large time left, no rate on a telnet line, lines past 11",
       "door32.sys",
       Joined(Door32({{3, "0"}, {9, "99999"}, {10, "2"}}), "\r\n") + "extra\r\nlines\r\n",
       {{"TIMELEFT", int64_t(99999) * 60},
        {"GRAPHICS", "ANS"},
        {"LOCALONLY", int64_t(0)},
        {"PORTSPEED", int64_t(38400)}},
       telnet},
      {"DOOR32.SYS, RIP and Max Graphics are ANSI; no real name gives the alias",
       "door32.sys",
       Joined(Door32({{6, ""}, {10, "3"}}), "\r\n"),
       {{"USERNAME", "annie"}, {"REALNAME", ""}, {"GRAPHICS", "ANS"}},
       {}},
      {"DOOR32.SYS, Max Graphics, a name cut to 30, blanks around fields",
       "door32.sys",
       Joined(Door32({{6, "  Anastasia Bartholomew-Featherstonehaugh  "}, {8, " 255 "}, {10, "4"}}), "\r\n"),
       {{"USERNAME", "Anastasia Bartholomew-Feathers"}, {"SECURITY", int64_t(255)}, {"GRAPHICS", "ANS"}},
       {}},
      {"DOOR.SYS, 52 lines, CRLF, GR, a locked port",
       "DOOR.SYS",
       Joined(DoorSys(), "\r\n"),
       {{"USERNAME", "Bob Smith"},
        {"LOCATION", "Elm Street, Springfield"},
        {"PHONE", "555-0100"},
        {"SECURITY", int64_t(80)},
        {"CALLS", int64_t(42)},
        {"LASTDATEON", "12/24/26"},
        {"TIMELEFT", int64_t(1800)},
        {"GRAPHICS", "ANS"},
        {"PAGELINES", int64_t(23)},
        {"UPFILES", int64_t(11)},
        {"DLFILES", int64_t(12)},
        {"DLTODAY", int64_t(300 * 1024)},
        {"DLLIMIT", int64_t(2048 * 1024)},
        {"UPBYTES", 900.0 * 1024},
        {"DLBYTES", 1500.0 * 1024},
        {"MSGLEFT", int64_t(9)},
        {"LOCALONLY", int64_t(0)},
        {"NODE", int64_t(4)},
        {"PORTSPEED", int64_t(38400)},
        {"ONLINEBAUD", "38400"},
        {"PASSWORD", ""}},
       {{"COMPORT", int64_t(2)}, {"BAUD", int64_t(38400)}, {"SYSOP", "Sam Sysop"}}},
      {"DOOR.SYS, the older 31 lines, LF, local, NG",
       "door.sys",
       Joined(DoorSys({{1, "COM0:"}, {2, "0"}, {5, "0"}, {20, "NG"}}, 31), "\n"),
       {{"USERNAME", "Bob Smith"}, {"GRAPHICS", "ASC"}, {"LOCALONLY", int64_t(1)}, {"UPBYTES", 0.0}},
       {{"BAUD", int64_t(0)}, {"SYSOP", ""}}},
      {"DOOR.SYS, 31 lines whose last ones are blank fields",
       "DOOR.SYS",
       Joined(DoorSys({{21, ""}, {28, ""}, {29, ""}, {30, ""}, {31, ""}}, 31), "\r\n"),
       {{"PAGELINES", int64_t(24)}, {"UPFILES", int64_t(0)}, {"DLLIMIT", int64_t(0)}, {"TIMELEFT", int64_t(1800)}},
       {}},
      {"DOOR.SYS, RIP, no DTE rate, a Ctrl-Z and blank lines at the end",
       "DOOR.SYS",
       Joined(DoorSys({{5, ""}, {20, "RIP"}, {21, ""}}), "\r\n") + "\r\n\r\n\x1a",
       {{"GRAPHICS", "ANS"}, {"PORTSPEED", int64_t(19200)}, {"PAGELINES", int64_t(24)}},
       {{"BAUD", int64_t(19200)}}},
      {"DOOR.SYS, 7E is plain text; minutes where the seconds are blank; time left 0",
       "DOOR.SYS",
       Joined(DoorSys({{18, ""}, {19, "10"}, {20, "7E"}}), "\r\n"),
       {{"GRAPHICS", "ASC"}, {"TIMELEFT", int64_t(600)}},
       {}},
      {"DOOR.SYS, lower-case gr, COM1 without a colon, time left 0",
       "DOOR.SYS",
       Joined(DoorSys({{1, "com1"}, {18, "0"}, {20, "gr"}}), "\r\n"),
       {{"GRAPHICS", "ANS"}, {"TIMELEFT", int64_t(0)}},
       {{"COMPORT", int64_t(1)}}},
      {"any other name: DOOR.SYS by its first line",
       "dropfile.txt",
       Joined(DoorSys(), "\n"),
       {{"USERNAME", "Bob Smith"}},
       {}},
  };
}

// Runs each row through both kits, since the listed fields must come out the same whichever kit
// the door uses. The node passed in is 3, yet the DOOR.SYS row expects NODE 4, which shows that
// the field follows the file.
TEST(DropFile, EachFormatGivesTheRecordsFieldByField) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.what);
    const DropParse parsed = ParseDropFile(c.name, c.text);
    // Must be an ASSERT: a failed parse leaves `file` empty, and the loop below dereferences it.
    // The first failure therefore ends the test and later rows are not run.
    ASSERT_TRUE(parsed.file) << parsed.error;
    for (DropKit kit : {DropKit::kKorven, DropKit::kQuarry}) {
      const DropRecords r = BuildDropRecords(kit, *parsed.file, 3, {});
      for (const auto& [name, want] : c.door) EXPECT_EQ(GetField(r.door, name), want) << name;
      for (const auto& [name, want] : c.config) EXPECT_EQ(GetField(r.config, name), want) << name;
    }
  }
}

// Searches the raw bytes of both records instead of reading the PASSWORD field, so a copy that
// landed in another field or in bytes no field names would be found as well.
TEST(DropFile, ThePasswordIsInNoRecord) {
  for (const char* end : {"\r\n", "\n"}) {
    const DropParse parsed = ParseDropFile("DOOR.SYS", Joined(DoorSys(), end));
    ASSERT_TRUE(parsed.file) << parsed.error;
    const DropRecords r = BuildDropRecords(DropKit::kKorven, *parsed.file, 4, {});
    // The lengths are given explicitly because the records contain zero bytes, at which a C string
    // would end. They must equal the record sizes; a larger number would read past the record.
    for (std::string_view bytes : {std::string_view(reinterpret_cast<const char*>(r.door.bytes().data()), 1453),
                                   std::string_view(reinterpret_cast<const char*>(r.config.bytes().data()), 10000)})
      EXPECT_EQ(bytes.find("hunter2"), std::string_view::npos);
  }
}

// Covers what depends on the comm type, the kit, the node argument and the settings. The same
// telnet file goes to both kits, so each difference between `a` and `b` comes from the kit or from
// the settings.
TEST(DropFile, TheLineAndTheKitsFilesAndSettings) {
  const DropParse telnet = ParseDropFile("door32.sys", Joined(Door32(), "\r\n"));
  ASSERT_TRUE(telnet.file);
  EXPECT_EQ(telnet.file->line, DropLine::kTelnet);
  EXPECT_EQ(telnet.file->handle, 5);
  EXPECT_EQ(telnet.file->com_port, 1);
  const DropParse serial = ParseDropFile("door32.sys", Joined(Door32({{1, "1"}}), "\r\n"));
  ASSERT_TRUE(serial.file);
  EXPECT_EQ(serial.file->line, DropLine::kSerial);
  const DropParse door_sys = ParseDropFile("DOOR.SYS", Joined(DoorSys(), "\r\n"));
  ASSERT_TRUE(door_sys.file);
  EXPECT_EQ(door_sys.file->line, DropLine::kSerial);
  EXPECT_EQ(door_sys.file->com_port, 2);

  // The files are named by the node the door is given; NODE is the file's.
  DropSettings settings{"E:", "12:34:56", true, true};
  // Node 9 differs from the file's node 3 on purpose: the file names must end in 9 while NODE
  // stays 3. With equal numbers a mix-up would pass unnoticed.
  const DropRecords a = BuildDropRecords(DropKit::kKorven, *telnet.file, 9, settings);
  EXPECT_EQ(a.config_name, "CONFIG.9");
  EXPECT_EQ(a.door_name, "KORDOOR.9");
  EXPECT_EQ(a.env_name + "=" + a.env_value, "KORVEN=E:");
  EXPECT_EQ(a.door.NODE(), 3);
  EXPECT_EQ(a.door.LOGONTIME().view(), "12:34:56");
  EXPECT_EQ(a.door.LANGUAGE(), 1);
  EXPECT_EQ(a.config.COMMTYPE(), 1);
  EXPECT_EQ(a.config.MONO(), 1);
  EXPECT_EQ(a.config.LINES25(), 1);
  for (const Text& path : {a.config.SYSTEMPATH(), a.config.DOORPATH(), a.config.CAPTUREPATH(), a.config.CONFPATH(),
                           a.config.TEXTPATH(1), a.config.TEXTPATH(5)})
    EXPECT_EQ(path.view(), "E:");
  // Text in the colour of its background could not be read, so the two must differ whatever
  // colours are chosen.
  EXPECT_NE(a.config.STATUSFG(), a.config.STATUSBG());
  // Default settings here: the path falls back to "C:" and MONO to 0, where `a` had "E:" and 1.
  const DropRecords b = BuildDropRecords(DropKit::kQuarry, *telnet.file, 9, {});
  EXPECT_EQ(b.door_name, "QZDOOR.9");
  EXPECT_EQ(b.env_name + "=" + b.env_value, "SYSTEM=C:");
  EXPECT_EQ(b.config.COMMTYPE(), 2);
  EXPECT_EQ(b.config.DOORPATH().view(), "C:");
  EXPECT_EQ(b.config.MONO(), 0);
  EXPECT_EQ(DropKitOf("hopkor"), DropKit::kKorven);
  EXPECT_EQ(DropKitOf("hopqz"), DropKit::kQuarry);
  EXPECT_EQ(DropKitOf("bbsrec"), std::nullopt);
}

TEST(DropFile, ErrorsNameTheLineAndWhatWasExpected) {
  const struct {
    std::string name, text, error;
  } cases[] = {
      {"door32.sys", "", "0 lines; a DOOR32.SYS has 11"},
      {"door32.sys", "\r\n\r\n", "2 lines; a DOOR32.SYS has 11"},
      // Blank lines after a short file are empty fields.
      {"door32.sys", Joined(Ten(), "\r\n") + "\r\n\r\n", "line 11 (node): a number 1..255 expected, got \"\""},
      {"door32.sys", Joined(Ten(), "\r\n"), "10 lines; a DOOR32.SYS has 11"},
      {"door32.sys", "2\n", "1 line; a DOOR32.SYS has 11"},
      {"door32.sys", Joined(Door32({{1, "3"}}), "\r\n"),
       "line 1 (comm type: 0 local, 1 serial, 2 telnet): a number 0..2 expected, got \"3\""},
      {"door32.sys", Joined(Door32({{2, "-1"}}), "\r\n"),
       "line 2 (comm or socket handle): a number 0..2147483647 expected, got \"-1\""},
      {"door32.sys", Joined(Door32({{8, "300"}}), "\r\n"),
       "line 8 (security level): a number 0..255 expected, got \"300\""},
      {"door32.sys", Joined(Door32({{9, "-5"}}), "\r\n"),
       "line 9 (minutes left): a number 0..35791394 expected, got \"-5\""},
      {"door32.sys", Joined(Door32({{9, "35791395"}}), "\r\n"),
       "line 9 (minutes left): a number 0..35791394 expected, got \"35791395\""},
      {"door32.sys", Joined(Door32({{10, "5"}}), "\r\n"),
       "line 10 (emulation: 0 ASCII, 1 ANSI, 2 Avatar, 3 RIP, 4 Max Graphics): a number 0..4 expected, got \"5\""},
      {"door32.sys", Joined(Door32({{11, "0"}}), "\r\n"), "line 11 (node): a number 1..255 expected, got \"0\""},
      {"door32.sys", Joined(Door32({{11, "1\x1b[2J"}}), "\r\n"),
       "line 11 (node): a number 1..255 expected, got \"1?[2J\""},
      {"DOOR32.SYS", Joined(DoorSys(), "\r\n"),
       "line 1 (comm type: 0 local, 1 serial, 2 telnet): a number 0..2 expected, got \"COM2:\""},
      {"DOOR.SYS", Joined(DoorSys({}, 30), "\r\n"), "30 lines; a DOOR.SYS has 52 (31 in its older form)"},
      {"DOOR.SYS", Joined(DoorSys({{1, "2"}}), "\r\n"),
       "line 1 (comm port): COM0: (local) to COM8: expected, got \"2\""},
      {"DOOR.SYS", Joined(Door32(), "\r\n"), "11 lines; a DOOR.SYS has 52 (31 in its older form)"},
      {"DOOR.SYS", Joined(DoorSys({{1, "COM9:"}}), "\r\n"),
       "line 1 (comm port): COM0: (local) to COM8: expected, got \"COM9:\""},
      {"DOOR.SYS", Joined(DoorSys({{4, "256"}}), "\r\n"), "line 4 (node): a number 1..255 expected, got \"256\""},
      {"DOOR.SYS", Joined(DoorSys({{18, "lots"}}), "\r\n"),
       "line 18 (seconds left): a number 0..2147483647 expected, got \"lots\""},
      {"DOOR.SYS", Joined(DoorSys({{20, "ANSI-BBS"}}), "\r\n"),
       "line 20 (graphics): GR, NG, 7E or RIP expected, got \"ANSI-BBS\""},
  };
  for (const auto& c : cases) {
    const DropParse parsed = ParseDropFile(c.name, c.text);
    EXPECT_FALSE(parsed.file) << c.error;
    EXPECT_EQ(parsed.error, c.error);
  }
}

// Any one line of a DOOR.SYS made unreadable either is a line the door does
// not use or gives an error naming that line, never the password.
TEST(DropFile, AnUnreadableLineIsNamedByItsNumber) {
  // Breaks one line per round and leaves the others valid, so an error can come from line n alone.
  for (int n = 1; n <= 52; ++n) {
    const DropParse parsed = ParseDropFile("DOOR.SYS", Joined(DoorSys({{n, "x"}, {14, "hunter2"}}), "\r\n"));
    if (parsed.file) continue;
    EXPECT_EQ(parsed.error.rfind("line " + std::to_string(n) + " (", 0), 0u) << parsed.error;
    EXPECT_EQ(parsed.error.find("hunter2"), std::string::npos);
  }
}

}  // namespace
}  // namespace common
