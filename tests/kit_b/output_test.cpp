// Door kit B's output and input on the rig: the caller's bytes of the X-code
// translation and code words, the local colours, the local ANSI interpreter,
// line input and the pause prompt.
#include <gtest/gtest.h>

#include "tests/kit_b/kit_fixture.h"

namespace kit_b_test {
namespace {

struct SendCase {
  std::vector<std::string> writes;
  std::string sent;
  std::string graphics = "ANS";
};

TEST(KitBOutput, XCodesAndCodeWordsSendTheirExactBytes) {
  const std::vector<SendCase> cases = {
      {{"@X07", "@X07"}, "\x1b[0m\x1b[37m\x1b[37m"},
      {{"@X1F", "@X1E"}, "\x1b[0;34;44m\x1b[0;1m\x1b[0;34;44m\x1b[1;33m"},
      {{"@X1f"}, "\x1b[0;34;44m"},
      {{"@X9F"}, "\x1b[0;1m"},
      {{"@X0Fhi"}, "hi", "ASC"},
      {{"Press @enter now"}, "Press @ENTER now"},
      {{"@name:A10@!"}, "@NAME@!"},
      {{"@cls@"}, "\x1b[2J", "ASC"},
      {{"mail@"}, "mail@"},
      {{"ab@X1"}, "ab"},
  };
  for (const SendCase& c : cases) {
    SCOPED_TRACE(c.writes[0]);
    rig::QuarryBbs bbs = RemoteBbs();
    bbs.door.push_back({"GRAPHICS", c.graphics});
    KitRun run(bbs);
    run.Run([&](kit_b::Kit& kit) {
      for (const std::string& w : c.writes) kit.DoorWrite(w);
    });
    EXPECT_EQ(run.Sent(), c.sent);
  }
}

// A device that ends the program at its n-th service, as a stop signal does.
class EndingDevice : public pc::Serviced {
 public:
  explicit EndingDevice(int at) : at_(at) {}
  void Service(int64_t) override {
    if (++calls_ == at_) pc::Halt(143);
  }

 private:
  int at_, calls_ = 0;
};

// A stop at any service point while the door sends (also the one in the
// serial layer's flag restore on leaving a change) ends it with the stop's
// exit code, after the kit's end of program.
TEST(KitBOutput, AStopAtAnyPointOfTheSendsEndsTheDoor) {
  for (int at = 1; at <= 300; ++at) {
    SCOPED_TRACE("stopped at service " + std::to_string(at));
    KitRun run(RemoteBbs());
    EndingDevice device(at);
    run.rig->machine().AddServiced(&device);
    bool ended = false;
    int code = run.rig->Run([&](pc::Machine& m) {
      std::shared_ptr<kit_b::Kit> kit = kit_b::Kit::Start(m);
      kit->DoorInit();
      for (int i = 0; i < 2000; ++i) kit->DoorWriteLn("@X1Ea line for the caller@X07");
      ended = true;
    });
    EXPECT_EQ(code, 143);
    EXPECT_FALSE(ended);
    if (HasFailure()) return;
  }
}

TEST(KitBOutput, LocalScreenGetsTheColoursDirectly) {
  KitRun run;
  run.Run([](kit_b::Kit& kit) {
    kit.DoorWrite("@X1Ea@X0Fb");
    EXPECT_EQ(kit.LastWriteWidth(), 2);
    kit.DoorWriteLn("");
    EXPECT_EQ(kit.CursorY(), 2);
    EXPECT_EQ(kit.CursorX(), 1);
  });
  EXPECT_EQ(run.rig->ScreenRow(0), "ab");
  EXPECT_EQ(run.rig->ScreenAttr(0, 0), 0x1E);
  EXPECT_EQ(run.rig->ScreenAttr(0, 1), 0x0F);
}

TEST(KitBOutput, AsciiCallerKeepsTheLocalColour) {
  rig::QuarryBbs bbs;
  bbs.door = {{"GRAPHICS", "ASC"}};
  KitRun run(bbs);
  run.Run([](kit_b::Kit& kit) { kit.DoorWrite("@X1Ex"); });
  EXPECT_EQ(run.rig->ScreenAttr(0, 0), 0x07);
}

TEST(KitBOutput, LocalAnsiMovesAndColoursWithinItsLimits) {
  rig::QuarryBbs bbs;
  KitRun run(bbs);
  run.Run([](kit_b::Kit& kit) {
    kit.DoorWriteRaw("\x1b[1;78H\x1b[5C");
    EXPECT_EQ(kit.CursorX(), 80);
    kit.DoorWriteRaw("\x1b[2;1H\x1b[1;31;44mR\x1b[0m\x1b[7mV\x1b[0mn\x1bXz");
    kit.DoorWriteRaw("\x1b[3;5H\x1b[s\x1b[10;10H\x1b[uS");
  });
  EXPECT_EQ(run.rig->ScreenRow(1), "RVnz");
  EXPECT_EQ(run.rig->ScreenAttr(1, 0), 0x1C);
  EXPECT_EQ(run.rig->ScreenAttr(1, 1), 0x70);
  EXPECT_EQ(run.rig->ScreenAttr(1, 2), 0x07);
  EXPECT_EQ(run.rig->ScreenRow(2), "    S");
}

// Text runs on the local screen: a row that fills up wraps to the next, the
// bottom row scrolls, a form feed inside raw text clears, and a sequence cut
// between two raw writes is still carried out.
TEST(KitBOutput, RunsWrapScrollAndKeepSequencesAcrossWrites) {
  struct ScreenCase {
    std::vector<std::pair<bool, std::string>> writes;  // raw?, text
    std::vector<std::pair<int, std::string>> rows;
    int x, y;  // the kit's cursor afterwards
  };
  // Down to the bottom row a line at a time, so the console's cursor is there.
  std::vector<std::pair<bool, std::string>> to_bottom = {{false, "top"}};
  for (int i = 0; i < 24; ++i) to_bottom.push_back({false, "\r\n"});
  to_bottom.push_back({false, std::string(79, 'a') + "bc"});
  const std::vector<ScreenCase> cases = {
      {{{false, std::string(78, 'a') + "bcdef"}}, {{0, std::string(78, 'a') + "bc"}, {1, "def"}}, 4, 2},
      {to_bottom, {{0, ""}, {22, std::string(79, 'a') + "b"}, {23, ""}, {24, "c"}}, 2, 25},
      {{{true, "old\fne"}, {true, "w\x1b["}, {true, "1;31mR"}}, {{0, "newR"}}, 5, 1},
  };
  for (const ScreenCase& c : cases) {
    SCOPED_TRACE(c.writes.back().second.substr(0, 8));
    KitRun run;
    run.Run([&](kit_b::Kit& kit) {
      for (const auto& [raw, text] : c.writes) raw ? kit.DoorWriteRaw(text) : kit.DoorWrite(text);
      EXPECT_EQ(kit.CursorX(), c.x);
      EXPECT_EQ(kit.CursorY(), c.y);
    });
    for (const auto& [row, text] : c.rows) EXPECT_EQ(run.rig->ScreenRow(row), text) << "row " << row;
  }
}

TEST(KitBOutput, MonoIgnoresColourSequences) {
  rig::QuarryBbs bbs;
  bbs.config = {{"MONO", int64_t(1)}};
  KitRun run(bbs);
  run.Run([](kit_b::Kit& kit) { kit.DoorWriteRaw("\x1b[1;31mR"); });
  EXPECT_EQ(run.rig->ScreenAttr(0, 0), 0x07);
}

// A local logon with capture on: the capture file holds what the caller
// would be sent, backspaces not expanded.
rig::QuarryBbs CapturedBbs(rig::FieldList config = {}) {
  rig::QuarryBbs bbs;
  bbs.door = {{"CAPTURE", int64_t(1)}};
  bbs.config = std::move(config);
  return bbs;
}

constexpr uint16_t kEnter = 0x1C0D, kBackspace = 0x0E08;

TEST(KitBInput, ReadLineEditsAndEchoes) {
  KitRun run(CapturedBbs());
  double t = 0.1;
  for (uint16_t k : {uint16_t('y'), uint16_t('e'), kBackspace, uint16_t('n'), kEnter}) {
    run.rig->SysopPresses(t, k);
    t += 0.1;
  }
  run.Run([](kit_b::Kit& kit) { EXPECT_EQ(kit.DoorReadLine(1).str(), "n"); });
  // The echo goes through the console, which the start-up's line end took
  // from row 1 to row 2.
  EXPECT_EQ(run.rig->ScreenRow(1), "n");
  EXPECT_EQ(run.File("QZ/CAP/QZCAP1.CAP"), "y\b \bn\r\n");
}

TEST(KitBInput, ACallersEchoesGoOutWithBackspacesExpanded) {
  KitRun run(RemoteBbs());
  run.rig->CallerTypes(2.0, "ye\bn\r");  // after the port's open and reopen
  run.Run([](kit_b::Kit& kit) {
    EXPECT_EQ(kit.DoorReadLine(1).str(), "n");
    EXPECT_EQ(kit.LastKeySource(), kit_b::KeySource::kCaller);
  });
  EXPECT_EQ(run.Sent(), "y\b \b \b \bn\r\n");
}

TEST(KitBInput, PauseWaitsForEnterOrSpaceAndErasesItsPrompt) {
  KitRun run(CapturedBbs());
  run.rig->SysopPresses(0.1, 'x');
  run.rig->SysopPresses(0.2, 'q');
  run.rig->SysopPresses(0.3, ' ');
  run.Run([](kit_b::Kit& kit) {
    kit.DoorWrite("ab");
    kit.DoorPause();
    EXPECT_EQ(kit.CursorX(), 3);
  });
  EXPECT_EQ(run.rig->ScreenRow(0), "ab");
  const std::string sent = run.File("QZ/CAP/QZCAP1.CAP");
  std::string erase;
  for (int i = 0; i < 27; ++i) erase += "\b \b";
  EXPECT_EQ(sent.substr(sent.size() - erase.size()), erase);
  EXPECT_EQ(sent.substr(2, sent.size() - 2 - erase.size()),
            "\x1b[0m\x1b[32m(\x1b[33mPause\x1b[32m)\x1b[34m...\x1b[32mSpace to Resume\x1b[33m:\x1b[37m ");
}

// A macro shown from the pause's wait ends it, and the pause erases the
// width of the latest write: the macro's, or with a control-A in the macro
// the second prompt's and the rest of the macro's together.
TEST(KitBInput, APauseErasesTheLatestWritesWidthAndAMacrosPauseByteShowsASecondPrompt) {
  const std::string prompt = "(\x1b[33mPause\x1b[32m)\x1b[34m...\x1b[32mSpace to Resume\x1b[33m:\x1b[37m ";
  auto erase = [](int n) {
    std::string e;
    for (int i = 0; i < n; ++i) e += "\b \b";
    return e;
  };
  struct Case {
    std::string macro, sent;
  };
  const Case cases[] = {
      {"hello", "hello" + erase(5)},
      {"\x01mac", "\x1b[32m" + prompt + erase(27) + "mac" + erase(30)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.macro));
    KitRun run(CapturedBbs({{"MACROS[1]", c.macro}}));
    run.rig->SysopPresses(0.1, 84 << 8);  // Shift-F1
    run.rig->SysopPresses(0.3, kEnter);   // ends the second prompt, if there is one
    run.Run([](kit_b::Kit& kit) { kit.DoorPause(); });
    EXPECT_EQ(run.File("QZ/CAP/QZCAP1.CAP"), "\x1b[0m\x1b[32m" + prompt + c.sent);
    EXPECT_EQ(run.rig->KeysLeft(), "");
  }
}

}  // namespace
}  // namespace kit_b_test
