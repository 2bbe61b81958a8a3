/*
 * Checks the headless console's text path: CP437 bytes with control characters and terminal
 * escapes go in, plain UTF-8 comes out, one line per message.
 */
#include "host/consoles/console_none.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace host {
namespace {

TEST(HeadlessConsole, SysopLineIsPlainUtf8) {
  struct Case {
    std::string cp437, utf8;
  } cases[] = {
      {"\xFE Set enviromentstring", "\u25A0 Set enviromentstring"},
      {"\xC4\xC4 r\xE0sum\x82", "\u2500\u2500 r\u03B1sum\u00E9"},
      {"bell\a tab\t cr\r lf\n del\x7F end", "bell tab cr lf del end"},
      {"\x1b[1;31mred\x1b[0m plain", "red plain"},
      {"cut \x1b[1;3", "cut "},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(SysopLineUtf8(c.cp437), c.utf8) << c.cp437;
}

TEST(HeadlessConsole, EachMessageIsOneLine) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  HeadlessConsole console(f);
  console.SysopMessage("\xFE first\r\n");
  console.SysopMessage("second");
  // The console wrote through this same stream, so it must be repositioned before reading, and the
  // read then starts at the first message.
  std::rewind(f);
  char buf[64] = {};
  size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  // The first message brings its own CR LF and the second has no line ending, yet both end in
  // exactly one newline.
  EXPECT_EQ(std::string(buf, n), "\u25A0 first\nsecond\n");
}

}  // namespace
}  // namespace host
