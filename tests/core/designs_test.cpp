/*
 * Checks the prompt designs and the advertisement at two levels. FakeKit records the calls a
 * design makes, which shows line widths, how it starts and how it ends; rig::CallerScreen is then
 * fed the same output as the caller's text and tells which character lands in which cell. Screen
 * rows and columns count from 0, so column 57 is the 58th on the line.
 */
#include "core/designs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/core/fake_kit.h"
#include "tests/rig/caller_screen.h"

namespace core_test {
namespace {

// Cuts the caller's text at each CR LF. What follows the last one is added too, even when empty,
// so a prompt line without a line end is not lost: "a\r\nb" gives "a" and "b", "a\r\n" gives "a"
// and "".
std::vector<std::string> VisibleLines(const FakeKit& kit) {
  std::vector<std::string> lines;
  std::string text = kit.CallerText();
  size_t start = 0;
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(text.substr(start, end - start));
  lines.push_back(text.substr(start));
  return lines;
}

// Runs one design on a new kit, so its events and text hold nothing from another design.
FakeKit Shown(int design) {
  FakeKit kit({});
  core::ShowDesign(kit, design);
  return kit;
}

// The second condition refuses an empty or blank row, which the first would accept.
bool OnlyLogoCharacters(std::string_view row) {
  return row.find_first_not_of("_|-`'. ") == std::string_view::npos && row.find_first_not_of(' ') != row.npos;
}

TEST(Logos, RowsHaveTheirWidthAndOnlyBlockLetterCharacters) {
  // Both rows must have the declared width, since a missing blank would shift what is drawn to the
  // right of the logo.
  for (auto row : {core::kLogoRow1, core::kLogoRow2}) {
    EXPECT_EQ(row.size(), core::kLogoWidth) << row;
    EXPECT_TRUE(OnlyLogoCharacters(row)) << row;
  }
  for (auto row : {core::kAdLogoRow1, core::kAdLogoRow2}) {
    EXPECT_EQ(row.size(), core::kAdLogoWidth) << row;
    EXPECT_TRUE(OnlyLogoCharacters(row)) << row;
  }
  for (auto line : core::kAdText) {
    EXPECT_EQ(line.size(), core::kAdTextWidth) << line;
    EXPECT_EQ(line.front(), ' ');
    EXPECT_EQ(line.back(), ' ');
  }
}

TEST(Designs, WidestLineOfEachDesign) {
  // Designs 1 to 3 are 59 columns wide, design 4 spans a 74-column band and
  // design 5 a 75-column box.
  const int widest[] = {59, 59, 59, 74, 75};
  for (int d = 1; d <= 5; ++d) {
    size_t max = 0;
    // The lines are copies, so they outlive the kit, which is gone before the loop body runs.
    for (const std::string& line : VisibleLines(Shown(d))) max = std::max(max, line.size());
    EXPECT_EQ(int(max), widest[d - 1]) << "design " << d;
  }
}

TEST(Designs, OneToFiveStartWithAnEmptyLineSixToNineAtTheCursor) {
  for (int d = 1; d <= 9; ++d) {
    FakeKit kit = Shown(d);
    // Guards the access to the first event below.
    ASSERT_FALSE(kit.events.empty());
    const bool empty_line = kit.events[0] == Event{Call::kWriteRawLn, ""};
    EXPECT_EQ(empty_line, d <= 5) << "design " << d;
  }
}

TEST(Designs, AnswerGoesOnThePromptLineExceptAfterDesignFive) {
  for (int d = 1; d <= 9; ++d) {
    FakeKit kit = Shown(d);
    // A design whose last call is kWrite leaves the cursor behind its prompt; any other last call
    // counts as ending the line.
    const bool ends_with_line_end = kit.events.back().call != Call::kWrite;
    EXPECT_EQ(ends_with_line_end, d == 5) << "design " << d;
  }
}

// On the caller's terminal: the closing backslashes of designs 1 to 3 stand
// under the small "_" that ends the logo's second row, in column 58.
TEST(DesignsOnScreen, BackslashesUnderTheOrnament) {
  for (int d = 1; d <= 3; ++d) {
    rig::CallerScreen screen;
    screen.Feed(Shown(d).CallerText());
    // Row 0 is the empty line these designs start with.
    const int logo_row = 2, prompt_row = 3;
    EXPECT_EQ(screen.Char(logo_row, 57), U'_') << "design " << d;
    EXPECT_EQ(screen.Char(prompt_row, 57), U'\\') << "design " << d;
    EXPECT_EQ(screen.Char(prompt_row, 58), U'\\') << "design " << d;
    EXPECT_EQ(screen.CursorRow(), prompt_row);
    // Directly behind the second backslash, so the answer starts in the first free column after
    // the 59 of the design.
    EXPECT_EQ(screen.CursorCol(), 59);
  }
}

TEST(DesignsOnScreen, DesignFourOrnamentsLineUp) {
  rig::CallerScreen screen;
  screen.Feed(Shown(4).CallerText());
  EXPECT_EQ(screen.Find(1, "_/\\_"), 5);
  // Comparing the rest of the row from column 70 also shows that nothing follows the right
  // ornament. Find gives the left one, at column 5.
  EXPECT_EQ(screen.Row(1).substr(70), "_/\\_");
  EXPECT_EQ(screen.Find(2, "\\__/"), 5);
  EXPECT_EQ(screen.Row(2).substr(70), "\\__/");  // columns 71 to 74
  EXPECT_EQ(screen.CursorRow(), 2);
  EXPECT_EQ(screen.CursorCol(), 74);
}

TEST(DesignsOnScreen, DesignFiveBoxHasAStraightRightEdge) {
  rig::CallerScreen screen;
  screen.Feed(Shown(5).CallerText());
  EXPECT_EQ(screen.Char(3, 74), U'.');
  EXPECT_EQ(screen.Char(4, 74), U'|');
  EXPECT_EQ(screen.Char(5, 74), U'\'');
  // The box is 75 columns wide, 0 to 74, so column 75 must be blank in its three rows; a line one
  // character too long would show here.
  for (int row = 3; row <= 5; ++row) EXPECT_EQ(screen.Char(row, 75), U' ') << "row " << row;
  EXPECT_EQ(screen.Char(5, 8), U'\u2248');  // the character 247: the face's mouth
  // Design 5 ends its last line, so the answer starts at the left edge of the row below the box.
  EXPECT_EQ(screen.CursorRow(), 6);
  EXPECT_EQ(screen.CursorCol(), 0);
}

TEST(Advertisement, ClearsFirstTenLinesOfSixtyColumnsThenPauses) {
  FakeKit kit({});
  core::ShowAdvertisement(kit);
  // Ten lines and the pause; the fixed indexes below rely on this count.
  ASSERT_EQ(kit.events.size(), 11u);
  EXPECT_EQ(kit.events[0].text.substr(0, 5), "@CLS@");
  for (size_t i = 0; i < 10; ++i) {
    EXPECT_EQ(kit.events[i].call, Call::kWriteLn);
    // Measured on the visible text, because the first line also carries the @CLS@ code, which
    // takes no column.
    EXPECT_EQ(Visible(kit.events[i].text).size(), 60u) << "line " << i + 1;
  }
  EXPECT_EQ(kit.events[10].call, Call::kPause);
}

TEST(AdvertisementOnScreen, BoxEdgesAndLogo) {
  FakeKit kit({});
  core::ShowAdvertisement(kit);
  rig::CallerScreen screen;
  screen.Feed(kit.CallerText());
  // The ten lines fill rows 0 to 9. The sides of the box stand in columns 13 and 59, the latter
  // being the last of the sixty, and row 9 closes it with the corners.
  for (int row = 2; row <= 8; ++row) {
    EXPECT_EQ(screen.Char(row, 13), U'|') << "row " << row;
    EXPECT_EQ(screen.Char(row, 59), U'|') << "row " << row;
  }
  EXPECT_EQ(screen.Char(9, 13), U'`');
  EXPECT_EQ(screen.Char(9, 59), U'\'');
  // The two logo rows must start in the same column to fit together.
  EXPECT_EQ(screen.Find(3, std::string(core::kAdLogoRow1)), 36);
  EXPECT_EQ(screen.Find(4, std::string(core::kAdLogoRow2)), 36);
}

}  // namespace
}  // namespace core_test
