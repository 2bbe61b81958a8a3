// The file display of kit A: which version of a text screen is shown, its
// lines as the caller gets them, the more prompt and Alt-G while it is shown,
// keys the sysop presses during a long screen, and the NOTIME and
// LOGOFF screens at the ends of a session.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "pc/crt.h"
#include "pc/keyboard.h"
#include "pc/video.h"
#include "tests/kit_a/kit_fixture.h"

namespace kit_a_test {
namespace {

const std::string kSquare(1, char(254));
constexpr char kTextDir[] = "KORVEN/TEXT/";

// A caller on the UART whose text directory is C:\KORVEN\TEXT.
rig::KorvenBbs Caller(const char* graphics = "ANS") {
  rig::KorvenBbs bbs = RemoteBbs();
  bbs.config.push_back({"TEXTPATH[1]", "C:\\KORVEN\\TEXT"});
  bbs.door = {{"GRAPHICS", graphics}, {"CONFACCESS", "AB"}};
  return bbs;
}

rig::RigOptions StartingAt(int hour, int minute, int second) {
  rig::RigOptions o;
  o.start = {2026, 12, 22, 2, hour, minute, second, 0};
  return o;
}

// Each file holds its own name, so the caller's bytes tell which was shown.
void WriteScreens(rig::Rig& r, const std::vector<std::string>& names) {
  for (const std::string& n : names) r.drive_c.Write(kTextDir + n, n);
}

TEST(DisplayFile, ChoosesTheVersionOfTheScreen) {
  struct Case {
    const char* name;
    const char* graphics;
    std::vector<std::string> files;
    const char* shown;  // nullptr: nothing found
  };
  const Case cases[] = {
      {"NEWSALL", "ANS", {"NEWSAB.ANS", "NEWSALL.PCB", "NEWSALL.ANS"}, "NEWSAB.ANS"},
      {"NEWSALL", "ANS", {"NEWSAB.ANS", "NEWSAB.PCB"}, "NEWSAB.PCB"},
      {"NEWSALL", "ANS", {"NEWSALL.PCB", "NEWSALL.ANS", "NEWSAC.ANS"}, "NEWSALL.PCB"},
      {"NEWSALL", "ANS", {"NEWSALL.ANS", "NEWSALL.ASC"}, "NEWSALL.ANS"},
      {"NEWSALL", "ASC", {"NEWSALL.ANS", "NEWSALL.ASC"}, "NEWSALL.ASC"},
      {"newsall", "ASC", {"NEWSAB.ASC", "NEWSALL.ASC"}, "NEWSAB.ASC"},
      // The conference's screen is taken when any version of it exists, even
      // one the caller cannot see.
      {"NEWSALL", "ASC", {"NEWSAB.ANS", "NEWSALL.ASC"}, nullptr},
      {"WELCOME.TXT", "ANS", {"WELCOME.TXT", "WELCOME.TXT.ANS", "WELCOME.ANS"}, "WELCOME.TXT"},
      {"WELCOME.", "ANS", {"WELCOME.ANS"}, nullptr},
      {"WELCOME", "ANS", {"WELCOME.ASC"}, nullptr},
      // The extension is the caller's GRAPHICS as it stands, and DOS reads
      // the name by its own rules.
      {"G", "RIP", {"G.RIP", "G.ASC"}, "G.RIP"},
      {"G", "rip", {"G.RIP"}, "G.RIP"},
      {"G", "ans", {"G.ANS", "G.ASC"}, "G.ANS"},
      {"G", "", {"G", "G.ASC"}, "G"},
      {"G", "xyz", {"G.ASC"}, nullptr},
      {"MISSING", "ANS", {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.graphics + " " + (c.shown ? c.shown : "-"));
    KitRun run(Caller(c.graphics));
    WriteScreens(*run.rig, c.files);
    run.Run([&](kit_a::Kit& kit) {
      EXPECT_EQ(kit.DisplayFile(std::string("C:\\KORVEN\\TEXT\\") + c.name), c.shown != nullptr);
      // The session state moves on only when something was shown.
      EXPECT_EQ(kit.session().PAUSEON, c.shown ? 1 : 0);
    });
    EXPECT_EQ(run.Sent(), c.shown ? c.shown : "");
  }
}

TEST(DisplayFileRaw, TakesTheConferenceScreenOnlyWhenTheNameHasNone) {
  struct Case {
    std::vector<std::string> files;
    const char* shown;
  };
  const Case cases[] = {
      {{"NEWSALL.ASC", "NEWSAB.ANS"}, nullptr},  // NEWSALL has a screen: NEWSALL.ANS is wanted
      {{"NEWSALL.ANS", "NEWSAB.ANS"}, "NEWSALL.ANS"},
      {{"NEWSAB.ANS"}, "NEWSAB.ANS"},
      {{"NEWSAB.PCB", "NEWSAB.ANS"}, "NEWSAB.PCB"},
  };
  for (const Case& c : cases) {
    KitRun run(Caller());
    WriteScreens(*run.rig, c.files);
    run.Run([&](kit_a::Kit& kit) { EXPECT_EQ(kit.DisplayFileRaw("C:\\KORVEN\\TEXT\\NEWSALL"), c.shown != nullptr); });
    EXPECT_EQ(run.Sent(), c.shown ? std::string(c.shown) + "\n\r" : "") << c.files.front();
  }
}

// The lines of a screen as the caller gets them: codes translated, no line
// end after the last line, nothing lost from long lines or broken codes.
TEST(DisplayFile, LinesAsTheCallerGetsThem) {
  const std::string long_line = std::string(600, 'x') + "\x1b[0m" + std::string(65536, 'y');
  struct Case {
    const char* name;
    std::string file;
    std::string sent;
  };
  const std::string esc(1, kEsc);
  const Case cases[] = {
      {"codes", "Hi @USERNAME@!\r\n@X1Fblue\r\n", "Hi John Caller!\n\r" + esc + "[1;37;44mblue"},
      {"escape sequences pass", "\x1b[2J\x1b[1;31mred\r\n", esc + "[2J" + esc + "[1;31mred"},
      {"line ends of any kind", "a\nb\rc\r\n\r\nd", "a\n\rb\n\rc\n\r\n\rd"},
      {"unterminated code", "@USERNAM", "@USERNAM"},
      {"code at the end", "@USERNAME", "John Caller"},
      {"width code cut by the end", "@USERNAME@:A", "John Caller:A"},
      {"end at Ctrl-Z",
       "a\r\nb\x1a"
       "c\r\n",
       "a\n\rb"},
      {"a 64 KiB line", long_line + "\r\nend", long_line + "\n\rend"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    KitRun run(Caller());
    run.rig->drive_c.Write("KORVEN/TEXT/SCREEN.ANS", c.file);
    run.Run([](kit_a::Kit& kit) { EXPECT_TRUE(kit.DisplayFile("C:\\KORVEN\\TEXT\\SCREEN")); });
    EXPECT_EQ(run.Sent(), c.sent) << c.name;
  }
}

std::string NumberedLines(int n) {
  std::string out;
  for (int i = 1; i <= n; ++i) out += "line" + std::to_string(i) + "\r\n";
  return out;
}

// With a page of 5 lines, counted from 1, the more prompt comes after every
// fourth line end; "N" stops the screen there, "NS" shows the rest without
// prompts, Enter goes on to the next page.
TEST(DisplayFile, MorePromptAndTheCallersAnswers) {
  struct Case {
    const char* answer;
    int lines_shown;
    int prompts;
  };
  for (const Case c : {Case{"n\r", 4, 1}, Case{"ns\r", 12, 1}, Case{"\r", 12, 2}}) {
    rig::KorvenBbs bbs = Caller();
    bbs.door.push_back({"PAGELINES", int64_t(5)});
    bbs.strings.resize(200);
    bbs.strings[71] = "More?";
    KitRun run(bbs);
    run.rig->drive_c.Write("KORVEN/TEXT/LONG.ASC", NumberedLines(12));
    for (int i = 1; i <= 3; ++i) run.rig->CallerTypes(i, c.answer);
    run.Run([&](kit_a::Kit& kit) {
      kit.session().PAUSEON = 1;
      EXPECT_TRUE(kit.DisplayFile("C:\\KORVEN\\TEXT\\LONG.ASC"));
      EXPECT_EQ(kit.session().STOPLIST, 0);
      EXPECT_EQ(kit.session().PAUSEON, 1);
    });
    const std::string& sent = run.Sent();
    SCOPED_TRACE(c.answer);
    int prompts = 0;
    for (size_t at = sent.find("More? "); at != std::string::npos; at = sent.find("More? ", at + 1)) ++prompts;
    EXPECT_EQ(prompts, c.prompts);
    EXPECT_NE(sent.find("line" + std::to_string(c.lines_shown)), std::string::npos);
    EXPECT_EQ(sent.find("line" + std::to_string(c.lines_shown + 1)), std::string::npos);
  }
}

TEST(DisplayFile, SkipFilesShowsNothing) {
  KitRun run(Caller());
  run.rig->drive_c.Write("KORVEN/TEXT/NEWS.ANS", NumberedLines(3));
  run.Run([](kit_a::Kit& kit) {
    kit.session().SKIPFILES = 1;
    EXPECT_TRUE(kit.DisplayFile("C:\\KORVEN\\TEXT\\NEWS"));
    EXPECT_TRUE(kit.DisplayFileRaw("C:\\KORVEN\\TEXT\\NEWS"));
  });
  EXPECT_EQ(run.Sent(), "");
}

// A caller on a paced 19200 bit/s line: 400 numbered lines take about two
// seconds of line time, so a key pressed at 0.5 s falls in the middle.
constexpr int kLongLines = 400;
constexpr uint16_t kShiftF1 = 0x5400, kAltW = 0x1100, kF1 = 0x3B00, kF3 = 0x3D00, kEscKey = 0x011B;

KitRun PacedRun(rig::KorvenBbs bbs = Caller()) {
  bbs.config.push_back({"MACROS[1]", "<sysop>"});
  rig::RigOptions o;
  o.pace = true;
  KitRun run(bbs, "1 4", o);
  run.rig->drive_c.Write("KORVEN/TEXT/LONG.ASC", NumberedLines(kLongLines));
  return run;
}

const std::string kLastLine = "line" + std::to_string(kLongLines);

// Keys pressed while a screen is shown, with both ways of showing one, wait
// in the keyboard buffer for the next key read: the screen goes out whole,
// and the read after it acts on them. F1 runs the line chat there and the
// read returns 13, a macro goes out after the screen, and an extended key
// with no action comes back as its scan code.
TEST(DisplayFile, KeysPressedDuringAScreenWaitForTheNextKeyRead) {
  struct Case {
    const char* key_name;
    uint16_t key;
    uint8_t read;
    const char* sent_after_the_screen;  // nullptr: nothing
  };
  const Case cases[] = {
      {"F1", kF1, 13, "line chat screen"},
      {"Shift-F1", kShiftF1, 0, "<sysop>"},
      {"Alt-W", kAltW, 17, nullptr},
  };
  for (const bool raw : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(raw ? "raw " : "translated ") + c.key_name);
      KitRun run = PacedRun();
      run.rig->drive_c.Write("KORVEN/TEXT/CHATSTAR.ANS", "line chat screen");
      run.rig->SysopPresses(0.5, c.key);
      run.rig->SysopPresses(10, kEscKey);  // ends a chat
      run.rig->CallerTypes(20, "k");
      run.Run([&](kit_a::Kit& kit) {
        const char* name = "C:\\KORVEN\\TEXT\\LONG.ASC";
        EXPECT_TRUE(raw ? kit.DisplayFileRaw(name) : kit.DisplayFile(name));
        EXPECT_LT(run.rig->Seconds(), 10);
        uint16_t waiting = 0;
        EXPECT_TRUE(kit.machine().keyboard().Peek(waiting));
        EXPECT_EQ(waiting, c.key);
        EXPECT_EQ(kit.DoorGetKey(), c.read);
        kit.machine().crt().Delay(100);  // the line sends what the UART holds
      });
      const std::string& sent = run.Sent();
      const size_t screen_end = sent.find(kLastLine);
      ASSERT_NE(screen_end, std::string::npos);
      if (c.sent_after_the_screen) {
        EXPECT_GT(sent.find(c.sent_after_the_screen), screen_end);
        EXPECT_NE(sent.find(c.sent_after_the_screen), std::string::npos);
      } else {
        EXPECT_EQ(sent.substr(screen_end), kLastLine + (raw ? "\n\r" : ""));
      }
    }
  }
}

// Keys pressed while a chat's screen is drawn are the chat's: F1 pressed
// while the split chat's frame is shown ends the split chat, and starts no
// line chat inside it.
TEST(DisplayFile, ChatScreensLeaveTheKeysToTheChat) {
  KitRun run = PacedRun();
  run.rig->drive_c.Write("KORVEN/TEXT/SPLIT.ANS", NumberedLines(kLongLines));
  run.rig->drive_c.Write("KORVEN/TEXT/CHATSTAR.ANS", "line chat screen");
  run.rig->SysopPresses(0.1, kF3);
  run.rig->SysopPresses(0.5, kF1);
  run.Run([](kit_a::Kit& kit) { EXPECT_EQ(kit.DoorGetKey(), 13); });
  EXPECT_NE(run.Sent().find(kLastLine), std::string::npos);
  EXPECT_EQ(run.Sent().find("line chat screen"), std::string::npos);
}

// Out of time: NOTIME is shown as it stands (no codes translated), then the
// session ends at the minute the time runs out.
TEST(SessionEnd, NoTimeScreenAsItStands) {
  rig::KorvenBbs bbs = Caller();
  bbs.door.push_back({"TIMELEFT", int64_t(60)});
  bbs.door.push_back({"LOGONTIME", "10:00:00"});
  KitRun run(bbs, "1 4", StartingAt(10, 0, 30));
  run.rig->drive_c.Write("KORVEN/TEXT/NOTIME.ANS", "Time is up, @USERNAME@.\r\nBye!\r\n");
  EXPECT_EQ(run.RunExpectingStop([](kit_a::Kit& kit) { kit.DoorGetKey(); }), 0);
  EXPECT_GE(run.rig->Seconds(), 30);
  EXPECT_LE(run.rig->Seconds(), 31.05);
  EXPECT_NE(run.Sent().find("Time is up, @USERNAME@.\n\rBye!\n\r"), std::string::npos);
  EXPECT_NE(run.rig->ScreenText().find(kSquare + " Usertime expired\n"), std::string::npos);
}

// A forced logoff from the EVENTS file: the list is first read at midnight,
// and at 00:01 the waiting door shows LOGOFF with its codes filled in and
// ends with exit code 0, the node's status written for the BBS.
TEST(SessionEnd, ForcedLogoffEventShowsLogoff) {
  rig::KorvenBbs bbs = Caller();
  bbs.door.push_back({"LOGONTIME", "23:59:00"});
  KitRun run(bbs, "1 4", StartingAt(23, 59, 30));
  run.rig->drive_c.Write("KORVEN/DOORS/EVENTS.1", "; nightly\r\n00:01 LOGOFF\r\n03:00 RESET\r\n");
  run.rig->drive_c.Write("KORVEN/TEXT/LOGOFF.ANS", "@X0CGoodbye @USERNAME@, @TIMELEFT@ minutes saved.\r\n");
  EXPECT_EQ(run.RunExpectingStop([](kit_a::Kit& kit) { kit.DoorGetKey(); }), 0);
  EXPECT_GE(run.rig->Seconds(), 90);
  EXPECT_LE(run.rig->Seconds(), 91.05);
  const common::NodeStatus status = rig::ReadRecord<common::NodeStatus>(run.rig->drive_c, "KORVEN/DOORS/NODE.1");
  EXPECT_EQ(status.USERNAME(), "John Caller");
  EXPECT_EQ(status.ACTIVITY(), 0);
  EXPECT_NEAR(status.TIMELEFT(), 3600 - 120, 60);  // the minute may have been read just before 00:01
  const std::string minutes = std::to_string(status.TIMELEFT() / 60);
  EXPECT_EQ(run.Sent().find("\x1b[1;31;40mGoodbye John Caller, " + minutes + " minutes saved."), 0u) << run.Sent();
  EXPECT_NE(run.rig->ScreenText().find(kSquare + " Forced logoff\n"), std::string::npos);
}

// A TYPE event shows its screen from the text directory at its minute to the
// waiting caller, and the wait goes on.
TEST(Events, TypeShowsItsScreenAtItsMinute) {
  rig::KorvenBbs bbs = Caller();
  bbs.door.push_back({"LOGONTIME", "23:59:00"});
  KitRun run(bbs, "1 4", StartingAt(23, 59, 30));
  run.rig->drive_c.Write("KORVEN/DOORS/EVENTS.1", "00:01 TYPE NEWS\r\n");
  run.rig->drive_c.Write("KORVEN/TEXT/NEWS.ANS", "news for @USERNAME@");
  run.rig->CallerTypes(100, "k");
  run.Run([](kit_a::Kit& kit) {
    EXPECT_EQ(kit.DoorGetKey(), 'k');
    EXPECT_EQ(kit.machine().video().Border(), 4);
  });
  EXPECT_EQ(run.Sent(), "news for John Caller");
}

}  // namespace
}  // namespace kit_a_test
