/*
 * Runs core::RunFastLogon against a FakeKit and checks what it leaves behind: the order of the kit
 * calls, the exit code or run-time error, and the set of file names. The table cases shorten the
 * event list with Summary. The single tests further down compare exact texts, or take the events
 * ShowDesign makes on a second kit as the expected start of a run. Answer, files and time have to
 * be set on the kit before the run, which reads them from there.
 */
#include "core/flow.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/designs.h"
#include "tests/core/fake_kit.h"

namespace core_test {
namespace {

constexpr const char* kLogon = "C:\\BBS\\NEWS.BBS";
constexpr const char* kTemp = "C:\\BBS\\NEWS.TMP";

// The events in short form: a run of design output is "show", each block of
// local lines is "local:" + its first line.
std::string Summary(const FakeKit& kit) {
  std::string out;
  // Starts as a kind that is not output, so the first write opens a "show" instead of being taken
  // for part of an earlier run.
  Call last = Call::kPause;
  bool first = true;
  for (const Event& e : kit.events) {
    std::string token;
    switch (e.call) {
      case Call::kWrite:
      case Call::kWriteLn:
      case Call::kWriteRawLn:
        // The colour reset is tested first so that it gets its own token even in the middle of a
        // run of output. It still sets `last` to a write, so output straight after it is swallowed
        // and opens no new "show".
        if (e.text == "@X07" && e.call == Call::kWrite) {
          token = "X07";
        } else if (last == Call::kWrite || last == Call::kWriteLn || last == Call::kWriteRawLn) {
          last = e.call;
          continue;
        } else {
          token = "show";
        }
        break;
      case Call::kPause: token = "pause"; break;
      case Call::kAnswer: token = "answer"; break;
      case Call::kLocal:
        if (last == Call::kLocal) continue;
        // Leading blanks go, because the headings are indented: "        Parameter (3) Error, ..."
        // becomes "local:Parameter (3) Error, ...". The heading needs at least one character that
        // is not a blank, or substr throws.
        token = "local:" + e.text.substr(e.text.find_first_not_of(' '));
        break;
      case Call::kStuff: token = "stuff"; break;
      case Call::kRename: token = "rename"; break;
    }
    last = e.call;
    out += (first ? "" : ", ") + token;
    first = false;
  }
  return out;
}

struct FlowCase {
  const char* name;
  std::vector<std::string> params;
  char answer;
  std::set<std::string> files_before;
  std::string summary;
  int exit_code;  // -1: stopped with a run-time error
  int run_time_error;
  std::set<std::string> files_after;
};

class FlowPaths : public testing::TestWithParam<FlowCase> {};

TEST_P(FlowPaths, OutputOrderExitCodeAndFiles) {
  const FlowCase& c = GetParam();
  FakeKit kit(c.params);
  kit.answer = c.answer;
  kit.files = c.files_before;
  // A RunTimeStop leaves the assignment undone, so `code` keeps its -1. The kit lives outside the
  // try block, and its events and files up to the stop can still be compared.
  int code = -1, error = 0;
  try {
    code = core::RunFastLogon(kit);
  } catch (const RunTimeStop& stop) {
    error = stop.code;
  }
  EXPECT_EQ(Summary(kit), c.summary);
  EXPECT_EQ(code, c.exit_code);
  EXPECT_EQ(error, c.run_time_error);
  EXPECT_EQ(kit.files, c.files_after);
}

const std::set<std::string> kLogonOnly{kLogon}, kTempOnly{kTemp}, kBoth{kLogon, kTemp}, kNone{};

// The second parameter is the selector, the third the logon file and the fourth the temporary
// name. With "4" and 'Y' the design shows, the answer is read, and NEWS.BBS becomes NEWS.TMP. With
// "b" the rename goes the other way and no answer is read, so the 'Y' in those rows plays no part.
// A wrong selector prints its block but does not end the run, while a yes with a missing path ends
// it with 1. When both names exist the rename stops with error 5, and when neither does, with
// error 2.
INSTANTIATE_TEST_SUITE_P(
    Hopkor, FlowPaths,
    testing::Values(
        FlowCase{"YesRenames",
                 {"7", "4", kLogon, kTemp},
                 'Y',
                 kLogonOnly,
                 "show, answer, rename, stuff, X07",
                 0,
                 0,
                 kTempOnly},
        FlowCase{"LowerYes",
                 {"7", "1", kLogon, kTemp},
                 'y',
                 kLogonOnly,
                 "show, answer, rename, stuff, X07",
                 0,
                 0,
                 kTempOnly},
        FlowCase{"Advertisement",
                 {"7", "2", kLogon, kTemp},
                 'c',
                 kLogonOnly,
                 "show, answer, show, pause, X07",
                 0,
                 0,
                 kLogonOnly},
        FlowCase{"OtherAnswer", {"7", "3", kLogon, kTemp}, 'n', kLogonOnly, "show, answer, X07", 0, 0, kLogonOnly},
        FlowCase{"HotKeyAnswer", {"7", "5", kLogon, kTemp}, 0, kLogonOnly, "show, answer, X07", 0, 0, kLogonOnly},
        FlowCase{"YesWithoutParam3",
                 {"7", "4"},
                 'Y',
                 kLogonOnly,
                 "show, answer, local:Parameter (3) Error, check your settings!",
                 1,
                 0,
                 kLogonOnly},
        FlowCase{"YesWithoutParam4",
                 {"7", "4", kLogon},
                 'Y',
                 kLogonOnly,
                 "show, answer, local:Parameter (4) Error, check your settings!",
                 1,
                 0,
                 kLogonOnly},
        FlowCase{"BadSelectorStillRenames",
                 {"7", "6", kLogon, kTemp},
                 'Y',
                 kLogonOnly,
                 "local:Parameter (2) Error, check your settings!, answer, rename, stuff, X07",
                 0,
                 0,
                 kTempOnly},
        FlowCase{"TwoLetterSelector",
                 {"7", "B1", kLogon, kTemp},
                 'x',
                 kLogonOnly,
                 "local:Parameter (2) Error, check your settings!, answer, X07",
                 0,
                 0,
                 kLogonOnly},
        FlowCase{"NoSelector",
                 {"7"},
                 'c',
                 kNone,
                 "local:Parameter (2) Error, check your settings!, answer, show, pause, X07",
                 0,
                 0,
                 kNone},
        FlowCase{"RestoreRenamesBack",
                 {"7", "b", kLogon, kTemp},
                 'Y',
                 kTempOnly,
                 "rename, local:Hopgate, Renaming file(s).",
                 0,
                 0,
                 kLogonOnly},
        FlowCase{"RestoreNothingToDo",
                 {"7", "B", kLogon, kTemp},
                 'Y',
                 kLogonOnly,
                 "local:Hopgate, Nothing 2 do...",
                 0,
                 0,
                 kLogonOnly},
        FlowCase{"RestoreWithoutParam4",
                 {"7", "B", kLogon},
                 'Y',
                 kLogonOnly,
                 "local:Hopgate, Nothing 2 do...",
                 0,
                 0,
                 kLogonOnly},
        FlowCase{"RestoreTargetExists", {"7", "B", kLogon, kTemp}, 'Y', kBoth, "rename", -1, 5, kBoth},
        FlowCase{"YesLogonMissing", {"7", "4", kLogon, kTemp}, 'Y', kNone, "show, answer, rename", -1, 2, kNone},
        FlowCase{"YesTargetExists", {"7", "4", kLogon, kTemp}, 'Y', kBoth, "show, answer, rename", -1, 5, kBoth}),
    [](const testing::TestParamInfo<FlowCase>& p) { return std::string(p.param.name); });

TEST(Flow, NumberedSelectorShowsThatDesign) {
  for (int d = 1; d <= 5; ++d) {
    FakeKit kit({"1", std::string(1, char('0' + d))});
    core::RunFastLogon(kit);
    FakeKit alone({});
    core::ShowDesign(alone, d);
    // The run must hold more than the design, as the answer is read after it. This also keeps the
    // comparison below from reading past the end of kit.events, since it takes its length from
    // `alone`.
    ASSERT_GT(kit.events.size(), alone.events.size());
    EXPECT_TRUE(std::equal(alone.events.begin(), alone.events.end(), kit.events.begin())) << "design " << d;
  }
}

// One run gives both blocks: "x" is no selector, and the yes then finds the third parameter
// present but the fourth missing.
TEST(Flow, ErrorBlocksAreLocalOnlyAndComplete) {
  FakeKit kit({"1", "x", kLogon});
  kit.answer = 'Y';
  EXPECT_EQ(core::RunFastLogon(kit), 1);
  const std::string rule(61, '-');
  EXPECT_EQ(
      kit.Texts(Call::kLocal),
      (std::vector<std::string>{
          "        Parameter (2) Error, check your settings!", rule, "              Settings for parameter (2):", rule,
          "1-5 : Design's", "R   : Random Designs!", "B   : After Hopgate use this one, 2 rename temp files back", rule,
          "        Parameter (4) Error, check your settings!", rule, "              Settings for parameter (4):", rule,
          "xxxxxxxxxxxxx : full dir path 2 the temporary file"}));
  // CallerText drops X-codes from plain writes, so this proves that no visible text or line end
  // went to the caller, not that nothing was written at all.
  EXPECT_EQ(kit.CallerText(), "");
}

TEST(Flow, HopqzDifferences) {
  // Wording of the blocks, no keys stuffed, missing parameters by emptiness.
  FakeKit missing({"1", "1"}, core::kHopqz);
  // The yes is what leads to the path check; the last local line then belongs to the block for the
  // missing third parameter.
  missing.answer = 'y';
  EXPECT_EQ(core::RunFastLogon(missing), 1);
  EXPECT_EQ(missing.Texts(Call::kLocal).back(), "xxxxxxxxxxxxx : full dir path 2 then orginal file");

  FakeKit renamed({"1", "R", kLogon, kTemp}, core::kHopqz);
  renamed.answer = 'Y';
  renamed.files = kLogonOnly;
  EXPECT_EQ(core::RunFastLogon(renamed), 0);
  EXPECT_EQ(renamed.files, kTempOnly);
  EXPECT_TRUE(renamed.Texts(Call::kStuff).empty());

  // The answer stays 0 here, which shows that the restore does not depend on a yes.
  FakeKit restore({"1", "b", kLogon, kTemp}, core::kHopqz);
  restore.files = kTempOnly;
  EXPECT_EQ(core::RunFastLogon(restore), 0);
  EXPECT_EQ(restore.files, kLogonOnly);
}

TEST(Flow, StuffsNAndCarriageReturn) {
  FakeKit kit({"1", "1", kLogon, kTemp});
  kit.answer = 'y';
  kit.files = kLogonOnly;
  core::RunFastLogon(kit);
  // Both keys have to come in a single StuffKeys call; two calls with one key each would give two
  // entries and fail.
  EXPECT_EQ(kit.Texts(Call::kStuff), std::vector<std::string>{"N\r"});
}

// The time is set before the run so the draw can be repeated afterwards with the same value.
// 12:34:56.78 draws design 8, as the RandomDesign test below pins down, and that is a design the
// digits 1 to 5 cannot select.
TEST(Flow, RandomSelectorShowsTheDrawnDesign) {
  for (const char* selector : {"R", "r"}) {
    FakeKit kit({"1", selector});
    kit.time = {12, 34, 56, 78};
    core::RunFastLogon(kit);
    FakeKit alone({});
    core::ShowDesign(alone, core::RandomDesign(kit.time));
    EXPECT_TRUE(std::equal(alone.events.begin(), alone.events.end(), kit.events.begin())) << selector;
  }
}

TEST(RandomDesign, KnownDrawsAndAllNineReached) {
  EXPECT_EQ(core::RandomDesign({0, 0, 0, 0}), 1);
  EXPECT_EQ(core::RandomDesign({10, 0, 0, 0}), 3);
  EXPECT_EQ(core::RandomDesign({12, 34, 56, 78}), 8);
  EXPECT_EQ(core::RandomDesign({23, 59, 59, 99}), 8);
  std::set<int> seen;
  // 100 hundredths by 9 seconds (0, 7, up to 56) make 900 draws. Comparing the whole set checks
  // two things at once: each of the nine designs turns up, and no number outside 1 to 9 does.
  for (int hs = 0; hs < 100; ++hs)
    for (int s = 0; s < 60; s += 7) seen.insert(core::RandomDesign({9, 30, s, hs}));
  EXPECT_EQ(seen, (std::set<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

// '{' is the character right after 'z', so it catches a range that reaches one too far; the byte
// above 127 must pass through unchanged.
TEST(UpperCase, OnlyAsciiLetters) { EXPECT_EQ(core::UpperCase("aZz{b\x81"), "AZZ{B\x81"); }

}  // namespace
}  // namespace core_test
