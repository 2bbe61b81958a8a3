// Door kit B's sysop console on the rig: the status bar's fields and
// colours, the inactivity watchdog, the local key winning over the
// caller's, the hot keys as the caller sees them (nothing but the macros),
// and the ways a chat ends.
#include <gtest/gtest.h>

#include "pc/machine.h"
#include "tests/kit_b/kit_fixture.h"

namespace kit_b_test {
namespace {

// The high byte is the scan code and the low byte the character; a function key has 0 for its
// character.
constexpr uint16_t kEnter = 0x1C0D, kEsc = 0x011B, kF1 = 59 << 8;

// Reads the door record from the disk and not from the running kit, so it shows what the door
// wrote back and not what it held in memory.
common::DoorInfo Record(const KitRun& run) {
  return rig::ReadRecord<common::DoorInfo>(run.rig->drive_c, "QZ/DOORS/QZDOOR.1");
}

rig::QuarryBbs StatusBbs(int64_t paged, int64_t paged_colour = 12) {
  rig::QuarryBbs bbs = RemoteBbs();
  bbs.config = {{"STATUSFG", int64_t(14)}, {"STATUSBG", int64_t(1)}, {"PAGEDCOLOR", paged_colour}};
  bbs.door.insert(bbs.door.end(), {{"STATUSBAR", int64_t(1)},
                                   {"USERNAME", std::string("A Caller Whose Name Is Far Too")},
                                   {"LOCATION", std::string("Quarry Town")},
                                   {"SECURITY", int64_t(20)},
                                   {"CONFACCESS", std::string("ab")},
                                   {"UPBYTES", 1234.6},
                                   {"UPFILES", int64_t(3)},
                                   {"DLBYTES", 0.4},
                                   {"DLFILES", int64_t(0)},
                                   {"TIMELEFT", int64_t(1234)},
                                   {"SFLAG", int64_t(1)},
                                   {"FFLAG", int64_t(1)},
                                   {"GRAPHICS", std::string("ASC")},
                                   {"PAGED", paged}});
  return bbs;
}

TEST(KitBStatus, TheBarsFieldsAndColoursWithTheNameInThePagedColourWhilePaged) {
  // While paged, PAGEDCOLOR + 128 (modulo 256) is added to 16 x STATUSBG
  // in place of STATUSFG.
  struct Case {
    int64_t paged, paged_colour;
    uint8_t name_attribute;
  };
  for (const Case& c : {Case{0, 12, 0x1E}, Case{1, 12, 0x9C}, Case{1, 0x8A, 0x1A}, Case{1, 0xFC, 0x8C}}) {
    SCOPED_TRACE(testing::Message() << c.paged << " " << c.paged_colour);
    KitRun run(StatusBbs(c.paged, c.paged_colour));
    run.Run([&](kit_b::Kit&) {
      const std::string top = run.rig->ScreenRow(0), bottom = run.rig->ScreenRow(1);
      ASSERT_EQ(top.size(), 80u) << top;
      EXPECT_EQ(top.substr(0, 75), "A Caller Whose Name Is Far T SecLvl:[20 ] Left: 20          Flags:[aScqF-] ");
      EXPECT_EQ(top.substr(78, 2), "kb");
      EXPECT_EQ(bottom, "Quarry Town                  CnfAxs:[AB ] UL:1235(3)         DL:0(0)");
      EXPECT_EQ(run.rig->ScreenAttr(0, 0), c.name_attribute);
      EXPECT_EQ(run.rig->ScreenAttr(0, 27), c.name_attribute);
      for (int col : {28, 29, 79}) EXPECT_EQ(run.rig->ScreenAttr(0, col), 0x1E) << col;
      for (int col : {0, 40, 79}) EXPECT_EQ(run.rig->ScreenAttr(1, col), 0x1E) << col;
    });
  }
}

TEST(KitBStatus, TheMemoryFieldShowsWholeThousandsOfFreeBytes) {
  // The kit's own blocks, measured once, so the heap can be sized to leave
  // exactly the free bytes of each case.
  size_t used = 0;
  {
    KitRun probe(StatusBbs(0));
    probe.Run([&](kit_b::Kit& kit) {
      const pc::Heap& heap = kit.machine().runner().heap();
      // What the kit occupies is the heap's size less what is free. The cases below use the same
      // setup, so they occupy the same amount.
      used = heap.Size() - heap.MemAvail();
    });
  }
  struct Case {
    size_t free_bytes;
    const char* field;
  };
  // The unit is 1000 bytes, cut and not rounded: 123992 gives 123 and 124000 gives 124, while
  // units of 1024 would give 121 for both. Short numbers are right-aligned in three columns.
  for (const Case& c : {Case{123992, "123kb"}, Case{124000, "124kb"}, Case{7992, "  7kb"}}) {
    SCOPED_TRACE(c.free_bytes);
    rig::RigOptions options;
    options.heap_bytes = used + c.free_bytes;
    KitRun run(StatusBbs(0), "1 4", options);
    run.Run([&](kit_b::Kit& kit) {
      // Confirms that the heap came out as sized. If it did not, the field would be compared with
      // the wrong number.
      ASSERT_EQ(kit.machine().runner().heap().MemAvail(), c.free_bytes);
      EXPECT_EQ(run.rig->ScreenRow(0).substr(75, 5), c.field);
    });
  }
}

TEST(KitBStatus, TheTimeFieldIsRefreshedWithinASecond) {
  rig::QuarryBbs bbs;
  // With 61 seconds the bar starts at 1 minute and still shows 1 at 60 seconds left. Two seconds
  // into the run 59 are left and the field must turn to 0, with one more second allowed for the
  // refresh.
  bbs.door = {{"STATUSBAR", int64_t(1)}, {"TIMELEFT", int64_t(61)}, {"USERNAME", std::string("Sam")}};
  KitRun run(bbs);
  run.Run([&](kit_b::Kit& kit) {
    EXPECT_EQ(run.rig->ScreenRow(0).substr(42, 8), "Left: 1 ");
    while (run.rig->Seconds() < 1.0) kit.DoorPollKey();
    // One second past the minute's last second: shown by the second after it.
    while (run.rig->ScreenRow(0).substr(42, 8) != "Left: 0 " && run.rig->Seconds() < 5.0) kit.DoorPollKey();
    EXPECT_LT(run.rig->Seconds(), 3.1);
  });
}

// Ends of the door the kit decides without a word to either side; only a
// hang-up is recorded as a lost carrier.
TEST(KitBPoll, InactivityEndsTheDoorSilentlyAfter300SecondsAndOnlyARealKeyRestartsTheCount) {
  struct Case {
    const char* name;
    std::function<void(rig::Rig&)> script;
    double ends_at;
  };
  // A key at 200 seconds moves the end to 200 + 300 = 500, whether it comes from the caller or the
  // sysop. A hot key at the same moment leaves it at 300.
  const Case cases[] = {
      {"no key", [](rig::Rig&) {}, 300},
      {"caller's key", [](rig::Rig& r) { r.CallerTypes(200, "x"); }, 500},
      {"sysop's key", [](rig::Rig& r) { r.SysopPresses(200, 'x'); }, 500},
      {"sysop's hot key", [](rig::Rig& r) { r.SysopPresses(200, 73 << 8); }, 300},  // PgUp
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KitRun run(RemoteBbs());
    c.script(*run.rig);
    EXPECT_EQ(run.RunExpectingStop([](kit_b::Kit& kit) {
      // The loop has no exit of its own: the run ends when the kit stops the program, and
      // RunExpectingStop gives back the exit code, here 0.
      for (;;) kit.DoorPollKey();
    }),
              0);
    EXPECT_GE(run.rig->Seconds(), c.ends_at - 1);
    EXPECT_LT(run.rig->Seconds(), c.ends_at + 1.5);
    EXPECT_EQ(run.Sent(), "");
    EXPECT_EQ(Record(run).CARRIERLOST(), 0);
  }
}

TEST(KitBPoll, ALocalLogonChecksNoCarrierAndReadsNothingFromTheLine) {
  KitRun run;  // a local logon; the rig's line has no carrier
  // Due nine seconds before the sysop's key, so it would be returned first if the kit read the
  // line at all.
  run.rig->CallerTypes(1.0, "c");
  run.rig->SysopPresses(10.0, 'l');
  run.Run([&](kit_b::Kit& kit) {
    uint8_t k = 0;
    while (k == 0) k = kit.DoorPollKey();
    EXPECT_EQ(k, 'l');
    EXPECT_GE(run.rig->Seconds(), 10.0);
  });
}

TEST(KitBPoll, ALocalKeyWinsOverTheCallersInTheSamePollAndTheCallersIsLost) {
  KitRun run(RemoteBbs());
  run.rig->CallerTypes(2.0, "c");
  run.rig->SysopPresses(2.0, 'l');
  run.Run([&](kit_b::Kit& kit) {
    uint8_t k = 0;
    while (k == 0) k = kit.DoorPollKey();
    EXPECT_EQ(k, 'l');
    EXPECT_EQ(kit.LastKeySource(), kit_b::KeySource::kLocal);
    while (run.rig->Seconds() < 4.0) EXPECT_EQ(kit.DoorPollKey(), 0);
  });
}

TEST(KitBPoll, TheCallerSeesNothingOfTheSysopsHotKeysButTheMacros) {
  struct Case {
    uint16_t key;
    std::string sent;
  };
  // The macro number is the scan code less 83: 84 gives macro 1, 93 gives 10, 94 gives 11 and 103
  // gives 20. MACROS counts from 1.
  const Case cases[] = {
      {16 << 8, ""},       // Alt-Q
      {30 << 8, ""},       // Alt-A
      {31 << 8, ""},       // Alt-S
      {33 << 8, ""},       // Alt-F
      {46 << 8, ""},       // Alt-C
      {68 << 8, ""},       // F10
      {73 << 8, ""},       // PgUp
      {81 << 8, ""},       // PgDn
      {71 << 8, ""},       // Home
      {84 << 8, "one"},    // Shift-F1: macro 1
      {93 << 8, "ten"},    // Shift-F10: macro 10
      {94 << 8, "11th"},   // Ctrl-F1: macro 11
      {103 << 8, "last"},  // Ctrl-F10: macro 20
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key >> 8);
    rig::QuarryBbs bbs = RemoteBbs();
    bbs.door.push_back({"STATUSBAR", int64_t(1)});
    bbs.config = {{"MACROS[1]", std::string("one")},
                  {"MACROS[10]", std::string("ten")},
                  {"MACROS[11]", std::string("11th")},
                  {"MACROS[20]", std::string("last")}};
    KitRun run(bbs);
    // The caller's k is on the answer line before the hot key comes. The Enter a second later
    // closes the line where the hot key left it open.
    run.rig->CallerTypes(1.0, "k");
    run.rig->SysopPresses(2.0, c.key);
    run.rig->SysopPresses(3.0, kEnter);
    run.Run([&](kit_b::Kit& kit) {
      // The typed answer is kept when a macro ends the line, and stays
      // when a hot key leaves the line open.
      EXPECT_EQ(kit.DoorReadLine(1).str(), "k");
      EXPECT_EQ(kit.InputInterrupted(), !c.sent.empty());
    });
    // After a macro the answer has already ended, so no line end follows. In the other cases the
    // Enter adds it.
    EXPECT_EQ(run.Sent(), "k" + c.sent + (c.sent.empty() ? "\r\n" : ""));
  }
}

TEST(KitBChat, EachEndingOfTheChatEndsTheAnswerLineWithWhatHadBeenTyped) {
  struct Case {
    const char* name;
    std::function<void(rig::Rig&)> end;
    std::string ending;
  };
  const Case cases[] = {
      {"sysop's exit",
       [](rig::Rig& r) {
         // The four letters are due at the same moment and have to arrive in the order they were
         // queued. The capital X shows that the word is recognised whatever its case.
         for (char c : std::string("eXit")) r.SysopPresses(4.0, uint8_t(c));
         r.SysopPresses(4.5, kEnter);
       },
       "eXit\r\n\r\n\n\x1b[37mEnding Chat.\r\n"},
      {"F1", [](rig::Rig& r) { r.SysopPresses(4.0, kF1); }, "\r\n\nEnding Chat.\r\n"},
      {"ESC", [](rig::Rig& r) { r.SysopPresses(4.0, kEsc); }, "\r\n\nEnding Chat.\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig::QuarryBbs bbs = RemoteBbs();
    bbs.door.push_back({"PAGED", int64_t(1)});
    bbs.door.push_back({"GRAPHICS", std::string("ANS")});
    KitRun run(bbs);
    // The y is typed into the answer before F1 opens the chat, and DoorReadLine must still return
    // it once the chat is over.
    run.rig->CallerTypes(1.0, "y");
    run.rig->SysopPresses(2.0, kF1);
    c.end(*run.rig);
    run.Run([&](kit_b::Kit& kit) {
      EXPECT_EQ(kit.DoorReadLine(5).str(), "y");
      EXPECT_TRUE(kit.InputInterrupted());
      EXPECT_FALSE(kit.ChatActive());
      EXPECT_EQ(kit.door_info().CHATTED(), 1);
      EXPECT_EQ(kit.door_info().PAGED(), 0);
    });
    const std::string sent = run.Sent();
    // The subtraction below is unsigned and would wrap if less had been sent than the expected
    // ending. Just the tail is compared, since what comes before it is the same in all cases.
    ASSERT_GE(sent.size(), c.ending.size());
    EXPECT_EQ(sent.substr(sent.size() - c.ending.size()), c.ending) << testing::PrintToString(sent);
  }
}

}  // namespace
}  // namespace kit_b_test
