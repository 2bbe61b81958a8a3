// The MCI codes of kit A as the caller and the capture file get them: every
// text goes through DoorWriteLn to a caller on the UART with capture on.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "tests/kit_a/kit_fixture.h"

namespace kit_a_test {
namespace {

std::string Esc(std::string_view rest) { return std::string(1, kEsc) + std::string(rest); }

constexpr char kCapture[] = "KORVEN/LOGS/KORCAP.1";

rig::RigOptions At(int year, int hour, int minute, int second) {
  rig::RigOptions o;
  o.start = {year, 2, 3, 6, hour, minute, second, 0};
  return o;
}

// A caller BOB on the UART with capture on.
rig::KorvenBbs BobWithCapture() {
  rig::KorvenBbs bbs = RemoteBbs();
  bbs.door = {{"USERNAME", "BOB"}, {"CAPTURE", int64_t(1)}, {"NODE", int64_t(1)}};
  bbs.config.push_back({"PROTOCOLNAMES[2]", "Zmodem"});
  return bbs;
}

// Protocol name k as a length byte and its characters at 4028 + 31 k of the
// node's record (a short name, so that it fits also where a whole entry
// would not).
void WriteProtocolName(kit_a::Kit& kit, int k, std::string_view name) {
  std::array<uint8_t, common::NodeConfig::kSize>& bytes = kit.node_config().bytes();
  const size_t at = 4028 + 31 * size_t(k);
  bytes[at] = uint8_t(name.size());
  std::copy(name.begin(), name.end(), bytes.begin() + ptrdiff_t(at) + 1);
}

struct MciCase {
  const char* text;
  std::string shown;  // what the caller gets, and the capture file as well
  std::function<void(kit_a::Kit&)> setup = {};
};

TEST(Mci, KeywordsAndWidthCodes) {
  using kit_a::Kit;
  const MciCase cases[] = {
      {"@username@|@USERNAME@", "BOB|BOB"},
      {"@USERNAMES", "BOBS"},  // no closing "@": the next character stays
      {"@NAMEX", "BOBX"},      // the keyword NAME and an "X"
      {"@TIME@", "09:05:07"},
      {"@DATE@", "02-03-01"},
      {"@TIMELEFT@", "1", [](Kit& k) { k.door_info().set_TIMELEFT(119); }},
      {"@TIMELEFT@", "-1", [](Kit& k) { k.door_info().set_TIMELEFT(-61); }},
      {"[@WHO1@]", "[NO ]"},
      {"[@WHO1@]", "[YES]", [](Kit& k) { k.door_info().set_WHO1(1); }},
      {"[@RATIOTYPE@]", "[]", [](Kit& k) { k.door_info().set_RATIOTYPE(7); }},
      {"@RATIOTYPE@", "FILES&BYTES", [](Kit& k) { k.door_info().set_RATIOTYPE(1); }},
      {"@RATIO@", "DISABLED", [](Kit& k) { k.door_info().set_RATIOTYPE(4); }},
      {"@RATIO@", "3", [](Kit& k) { k.door_info().set_RATIOTYPE(3), k.door_info().set_RATIO(3); }},
      {"@BYTESAVAIL@", "2500",
       [](Kit& k) {
         common::DoorInfo& d = k.door_info();
         d.set_RATIOTYPE(1), d.set_RATIO(3), d.set_UPBYTES(1000), d.set_DLBYTES(500), d.set_DLLIMIT(100000);
       }},
      {"@BYTESAVAIL@", "0", [](Kit& k) { k.door_info().set_UPBYTES(0); }},
      {"@BYTESAVAIL@", "2000", [](Kit& k) { k.door_info().set_UPBYTES(1000), k.door_info().set_DLLIMIT(2000); }},
      {"@BYTESAVAIL@", "1500", [](Kit& k) { k.door_info().set_RATIOTYPE(4), k.door_info().set_DLTODAY(500); }},
      {"@USERNAME@:A10@|", "BOB       |"},
      {"@USERNAME@:B5@|", "  BOB|"},
      {"@USERNAME@:A2@|", "BO|"},
      // A negative width n removes the last L - n characters (L the value's
      // length), the value and n before it, at most what the piece holds.
      {"xyz@USERNAME@:A-2@|", "x|"},
      {"ab@USERNAME@:A-9@|", "|"},
      {"@USERNAME:b5@", "  BOB"},  // also straight after the keyword
      {"@TIME@:A5@", "09:05"},
      {"@USERNAME@:Axy@", "BOB:Axy@"},  // no number: the code stays as text
      {"@USERNAME@:b123456",
       "BOB:B12345"
       "6"},               // no "@" ends it: ":B" upper-cased
      {"x:A5@", "x:A5@"},  // no MCI value before it
      {"@FOO@USERNAME@", "@FOOBOB"},
      {"a@b", "a@b"},
      {"1@ENTER@2", "1\r\n2"},
      {"@LEFT@@RIGHT@@UP@@DOWN@", Esc("[1D") + Esc("[1C") + Esc("[1A") + Esc("[1B")},
      {"@PROTOCOL@", "None"},
      {"@PROTOCOL@", "Zmodem", [](Kit& k) { k.door_info().set_PROTOCOL(2); }},
      // Entry k at 4028 + 31 k for every k: past entry 20 the names lie over
      // the fields after the array, and entry 192 would reach past the
      // record's 10000 bytes.
      {"@PROTOCOL@", "Hydra", [](Kit& k) { WriteProtocolName(k, 21, "Hydra"), k.door_info().set_PROTOCOL(21); }},
      {"@PROTOCOL@", "Punter", [](Kit& k) { WriteProtocolName(k, 191, "Punter"), k.door_info().set_PROTOCOL(191); }},
      {"[@PROTOCOL@]", "[]", [](Kit& k) { WriteProtocolName(k, 192, "x"), k.door_info().set_PROTOCOL(192); }},
      {"[@PROTOCOL@]", "[]", [](Kit& k) { k.door_info().set_PROTOCOL(200); }},
      {"@DLBYTES@ @UPBYTES@", "1235 3",
       [](Kit& k) { k.door_info().set_DLBYTES(1234.6), k.door_info().set_UPBYTES(2.5); }},
      {"@NODE@ @SECURITY@ @CALLS@", "1 20 77", [](Kit& k) { k.door_info().set_CALLS(77); }},
      {"@BOARDNAME@/@SYSOP@/@LOCATED@", "Hopgate Test BBS/Sam Sysop/Testville"},
      {"@CONFNUM@", "-2", [](Kit& k) { k.door_info().set_CONFNUM(-2); }},
      {"[@MCI1@]", "[]"},
      {"[@MCI2@]", "[second]",
       [](Kit& k) {
         k.user_texts() = {"first", "second"};
       }},
      {"x@MCI3:A4@", "x    "},  // an empty user text leaves its ":" to the width code
      {"@MCI3:A4@|", "   |"},   // ... also when the last value length is not 0
      {"@MCI1:A3@|", "   |", [](Kit& k) { k.user_texts() = {""}; }},
      {"@TIME@@DATE@", "09:05:0702-03-01"},
  };
  KitRun run(BobWithCapture(), "1 4", At(2001, 9, 5, 7));
  std::string captured;
  run.Run([&](kit_a::Kit& kit) {
    for (const MciCase& c : cases) {
      if (c.setup) c.setup(kit);
      run.rig->line.ClearOutput();
      kit.DoorWriteLn(c.text);
      EXPECT_EQ(run.Sent(), c.shown + "\n\r") << '"' << c.text << '"';
      captured += c.shown + "\r\n";
    }
  });
  EXPECT_EQ(run.File(kCapture), captured);
}

TEST(Mci, DateOfTheLastCentury) {
  KitRun run(BobWithCapture(), "1 4", At(1999, 23, 59, 0));
  run.Run([](kit_a::Kit& kit) { kit.DoorWrite("@DATE@ @TIME@"); });
  EXPECT_EQ(run.Sent(), "02-03-99 23:59:00");
}

TEST(Mci, PausingCodes) {
  rig::KorvenBbs bbs = BobWithCapture();
  bbs.strings.resize(200);
  bbs.strings[70] = "[key]";
  KitRun run(bbs);
  run.rig->CallerTypes(5, "k");
  run.Run([&](kit_a::Kit& kit) {
    const double before = run.rig->Seconds();
    kit.DoorWrite("a@DELAY@b");
    EXPECT_NEAR(run.rig->Seconds() - before, 0.1, 0.01);
    kit.session().LINECOUNT = 9;
    kit.DoorWrite("@PAUSEON@");
    EXPECT_EQ(kit.session().PAUSEON, 1);
    EXPECT_EQ(kit.session().LINECOUNT, 0);
    kit.DoorWrite("@PAUSEOFF@");
    EXPECT_EQ(kit.session().PAUSEON, 0);
    run.rig->line.ClearOutput();
    kit.DoorWriteLn("x@PAUSE@y");  // the prompt comes before the text
    EXPECT_GE(run.rig->Seconds(), 5);
    const std::string& sent = run.Sent();
    EXPECT_EQ(sent.find("[key] "), 0u);
    EXPECT_EQ(sent.substr(sent.size() - 4), "xy\n\r");
  });
  const std::string captured = run.File(kCapture);
  EXPECT_EQ(captured.substr(0, 2), "ab");
  EXPECT_NE(captured.find("x@PAUSE@y\r\n"), std::string::npos);
}

TEST(Mci, GotoXyGoesAheadOfTheWholeText) {
  KitRun run(BobWithCapture());
  run.Run([&](kit_a::Kit& kit) { kit.DoorWriteLn("ab@GOTOXY:10,5@cd"); });
  EXPECT_EQ(run.Sent(), Esc("[5;10H") + "abcd\n\r");
  // The jump is written like any text; the capture pass skips the code.
  EXPECT_EQ(run.File(kCapture), Esc("[5;10H") + "abcd\r\n");
  EXPECT_EQ(run.rig->Caller()->Row(4), "         abcd");
}

TEST(Mci, HangupActsOnceAndStaysInTheCaptureFile) {
  for (int64_t baud : {19200, 0}) {
    rig::KorvenBbs bbs = BobWithCapture();
    bbs.config.push_back({"BAUD", baud});
    KitRun run(bbs);
    size_t drops_before = 0;
    run.Run([&](kit_a::Kit& kit) {
      const std::vector<bool>& dtr = run.rig->line.DtrHistory();
      drops_before = size_t(std::count(dtr.begin(), dtr.end(), false));
      kit.DoorWriteLn("bye@HANGUP@!");
    });
    const std::vector<bool>& dtr = run.rig->line.DtrHistory();
    EXPECT_EQ(size_t(std::count(dtr.begin(), dtr.end(), false)) - drops_before, baud ? 1u : 0u) << baud;
    // Behind HANGUP the next character goes whatever it is.
    EXPECT_EQ(run.File(kCapture), "bye@HANGUP@!\r\n") << baud;
  }
}

}  // namespace
}  // namespace kit_a_test
