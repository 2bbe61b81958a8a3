// The write operations of kit A: X-codes, the clear-screen code, pieces,
// capture, the more prompt and the local-only writes.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "tests/kit_a/kit_fixture.h"

namespace kit_a_test {
namespace {

using kit_a::Pass;

std::string Esc(std::string_view rest) { return std::string(1, kEsc) + std::string(rest); }

struct CodeCase {
  const char* text;
  const char* graphics;
  std::string expanded;
};

TEST(ExpandCodes, XCodesAndClearScreen) {
  const CodeCase cases[] = {
      {"@X07", "ANS", Esc("[0;37;40m")},
      {"@X0F", "ANS", Esc("[1;37;40m")},
      {"@X1F", "ANS", Esc("[1;37;44m")},
      {"@X12", "ANS", Esc("[0;32;44m")},
      {"@X85", "ANS", Esc("[0;35;40;5m")},
      {"@X1f", "ANS", Esc("[1;30;44m")},    // a lower-case foreground letter is no digit
      {"@x1F", "ANS", Esc("[1;37;44m")},    // lower-case x
      {"@Xa7", "ANS", Esc("[0;37;42;5m")},  // the background letter in either case
      {"@XZZ", "ANS", Esc("[1;30;47m")},
      {"A@X", "ANS", "A" + Esc("[1;30;47m")},  // digits missing at the end
      {"@X0", "ANS", Esc("[1;30;40m")},
      {"a@X07b@X0Fc", "ans", "a" + Esc("[0;37;40m") + "b" + Esc("[1;37;40m") + "c"},
      {"@cls@x", "ANS", Esc("[2J") + "x"},
      {"@X07hi@X1F", "ASC", "hi"},
      {"@CLS@x", "ASC", "\fx"},
      {"@X07", "", ""},
      {"a@b@", "ANS", "a@b@"},    // an "@" that starts no code stands for itself
      {"x:A5@", "ANS", "x:A5@"},  // a width code with no code before it
      {"A\x01"
       "B",
       "ANS", "AB"},  // control-A is dropped
  };
  KitRun run;
  run.Run([&](kit_a::Kit& kit) {
    for (const CodeCase& c : cases) {
      kit.door_info().set_GRAPHICS(c.graphics);
      EXPECT_EQ(kit.ExpandCodes(c.text, Pass::kCapture).str(), c.expanded) << '"' << c.text << "\" " << c.graphics;
    }
  });
}

TEST(ExpandCodes, ClearScreenCountsFromLineOne) {
  KitRun run;
  run.Run([](kit_a::Kit& kit) {
    kit.session().LINECOUNT = 9;
    kit.ExpandCodes("@Cls@", Pass::kLive);
    EXPECT_EQ(kit.session().LINECOUNT, 1);
  });
}

// Pieces one and two take up to 254 characters and never split an element;
// the third keeps what fits into 255 and the rest of the text is lost.
TEST(ExpandCodes, PiecesOverflow) {
  std::string text = "xxx";
  for (int i = 0; i < 63; ++i) text += "@X85";
  ASSERT_EQ(text.size(), 255u);
  KitRun run;
  run.Run([&](kit_a::Kit& kit) {
    const kit_a::Pieces p = kit.ExpandCodes(text, Pass::kLive);
    const std::string code = Esc("[0;35;40;5m");
    EXPECT_EQ(
        p.piece[0].str(), "xxx" + [&] {
          std::string s;
          for (int i = 0; i < 20; ++i) s += code;
          return s;
        }());
    EXPECT_EQ(p.piece[1].size(), 21 * code.size());
    EXPECT_EQ(p.piece[2].size(), 255u);
    EXPECT_EQ(p.piece[2].str().substr(252), code.substr(0, 3));
  });
}

// Runs of plain characters fill a piece up to its limit one character at a
// time and go on in the next, also after a code that left room in the piece
// before.
TEST(ExpandCodes, PlainRunsAcrossPieces) {
  const std::string code = Esc("[0;37;40m");
  std::string codes50;
  for (int i = 0; i < 50; ++i) codes50 += "@X07";
  struct PieceCase {
    std::string text;
    std::array<std::string, 3> pieces;
  };
  const PieceCase cases[] = {
      {std::string(255, 'a'), {std::string(254, 'a'), "a", ""}},
      {std::string(250, 'a') + "@X07b", {std::string(250, 'a'), code + "b", ""}},
      {codes50 + std::string(55, 'c'),
       {[&] {
          std::string s;
          for (int i = 0; i < 25; ++i) s += code;
          return s;
        }(),
        [&] {
          std::string s;
          for (int i = 0; i < 25; ++i) s += code;
          return s + "cccc";
        }(),
        std::string(51, 'c')}},
  };
  KitRun run;
  run.Run([&](kit_a::Kit& kit) {
    for (const PieceCase& c : cases) {
      const kit_a::Pieces p = kit.ExpandCodes(c.text, Pass::kLive);
      for (size_t i = 0; i < 3; ++i) EXPECT_EQ(p.piece[i].str(), c.pieces[i]) << c.text.size() << " piece " << i;
    }
  });
}

TEST(StripXCodes, DropsCodesAndCutsAt79) {
  EXPECT_EQ(kit_a::Kit::StripXCodes("@X07@x0Fab@X1"), "ab");
  EXPECT_EQ(kit_a::Kit::StripXCodes("a@Yb@CLS@"), "a@Yb@CLS@");
  const std::string long_text = "@X1F" + std::string(100, 'z');
  EXPECT_EQ(kit_a::Kit::StripXCodes(long_text), std::string(79, 'z'));
}

TEST(DoorWrite, OneXCodeIsOneSequenceForAnAnsiCallerAndNothingForPlainText) {
  for (const char* graphics : {"ANS", "ASC"}) {
    rig::KorvenBbs bbs = RemoteBbs();
    bbs.door = {{"GRAPHICS", graphics}};
    KitRun run(bbs);
    run.Run([](kit_a::Kit& kit) { kit.DoorWrite("@X07"); });
    EXPECT_EQ(run.Sent(), std::string(graphics) == "ANS" ? Esc("[0;37;40m") : "") << graphics;
  }
}

TEST(DoorWrite, LocalOnlySendsNothingButShowsAndCaptures) {
  rig::KorvenBbs bbs = RemoteBbs();
  bbs.door = {{"LOCALONLY", int64_t(1)}, {"CAPTURE", int64_t(1)}};
  KitRun run(bbs);
  EXPECT_EQ(run.Run([](kit_a::Kit& kit) {
    kit.DoorWriteLn("@X0Fhello");
    kit.DoorWriteRaw("raw");
  }),
            0);
  EXPECT_EQ(run.Sent(), "");
  EXPECT_EQ(run.File("KORVEN/LOGS/KORCAP.1"), "hello\r\nraw");
  EXPECT_EQ(run.rig->ScreenRow(2), "hello");
}

TEST(DoorWrite, ControlAPausesBeforeTheTextIsShown) {
  rig::KorvenBbs bbs = RemoteBbs();
  bbs.strings.resize(200);
  bbs.strings[70] = "[more]";
  KitRun run(bbs);
  run.rig->CallerTypes(1.0, "x");
  run.Run([](kit_a::Kit& kit) {
    kit.DoorWrite(
        "A\x01"
        "B");
  });
  const std::string& sent = run.Sent();
  EXPECT_EQ(sent.find("[more] "), 0u);
  EXPECT_EQ(sent.substr(sent.size() - 2), "AB");
}

TEST(DoorWrite, CaptureGetsTheTextWithoutXCodesCutAt79) {
  rig::KorvenBbs bbs = RemoteBbs();
  bbs.door = {{"CAPTURE", int64_t(1)}};
  KitRun run(bbs);
  run.rig->drive_c.Write("KORVEN/LOGS/KORCAP.1", "before\r\n");
  const std::string long_text = "@X07@X0F" + std::string(90, 'y');
  run.Run([&](kit_a::Kit& kit) {
    kit.DoorWrite("@X1Fhi@X07");
    kit.DoorWriteLn(long_text);
  });
  EXPECT_EQ(run.File("KORVEN/LOGS/KORCAP.1"), "before\r\nhi" + std::string(79, 'y') + "\r\n");
  EXPECT_EQ(run.Sent().substr(0, 12), Esc("[1;37;44m") + "hi");
}

TEST(DoorWriteLn, MorePromptWhenThePageIsFull) {
  rig::KorvenBbs bbs = RemoteBbs();
  bbs.strings.resize(200);
  bbs.strings[71] = "More?";
  KitRun run(bbs);
  run.rig->CallerTypes(1.0, "\r");
  run.Run([&](kit_a::Kit& kit) {
    kit.session().PAUSEON = 1;
    for (int i = 0; i < 22; ++i) kit.DoorWriteLn("line");
    EXPECT_EQ(kit.session().LINECOUNT, 23);
    EXPECT_EQ(run.Sent().find("More?"), std::string::npos);
    kit.DoorWriteLn("line");  // raises the count to PAGELINES (24)
    EXPECT_NE(run.Sent().find("More? "), std::string::npos);
    EXPECT_EQ(kit.session().LINECOUNT, 1);
  });
}

TEST(DoorWriteLn, NoMorePromptWhilePausingIsOff) {
  KitRun run;
  run.Run([](kit_a::Kit& kit) {
    for (int i = 0; i < 30; ++i) kit.DoorWriteLn("line");
    EXPECT_EQ(kit.session().LINECOUNT, 31);
  });
}

TEST(DoorWriteRaw, SendsEveryCharacterOnceAndCountsLines) {
  KitRun run(RemoteBbs());
  std::string text;
  for (int i = 0; i < 255; ++i) text += char('!' + i % 90);
  run.Run([&](kit_a::Kit& kit) {
    kit.DoorWriteRaw(text);
    kit.DoorWriteRawLn("");
    EXPECT_EQ(kit.session().LINECOUNT, 2);
  });
  EXPECT_EQ(run.Sent(), text + "\n\r");  // the UART's line end is LF CR
}

TEST(LocalWrite, SetsTheAttributeItselfOnTheLocalScreenOnly) {
  KitRun run(RemoteBbs());
  run.Run([](kit_a::Kit& kit) { kit.LocalWrite("@X1FA@X85B@X1fC@x1FD@cls@"); });
  rig::Rig& r = *run.rig;
  EXPECT_EQ(r.ScreenRow(2), "ABC@x1FD@cls@");
  EXPECT_EQ(r.ScreenAttr(2, 0), 0x1F);
  EXPECT_EQ(r.ScreenAttr(2, 1), 0x05);  // no blink
  EXPECT_EQ(r.ScreenAttr(2, 2), 0x13);  // an invalid foreground digit is 3
  EXPECT_EQ(run.Sent(), "");
}

}  // namespace
}  // namespace kit_a_test
