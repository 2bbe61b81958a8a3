/*
 * Checks the text the host writes to its log, from single strings up to whole file lines.
 * Printable, OutcomeLine and FileLine are compared as plain string results with literal text,
 * while the Log object is driven against a real file in a temporary directory. The literals pin
 * every blank and quote, so a change of format has to be made here too.
 */
#include "host/log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/rig/temp_dir.h"

namespace {

TEST(LogPrintable, KeepsTextAndUtf8AndEscapesTheRest) {
  struct Case {
    std::string in, out;
  };
  // Backslash and quote pass through unchanged, so escaped output cannot be turned back into the
  // input with certainty. The explicit length 5 keeps the NUL inside the string, where a plain
  // literal would end at it.
  const Case cases[] = {
      {"C:\\BBS\\NEWS.BBS", "C:\\BBS\\NEWS.BBS"},
      {"say \"hi\"", "say \"hi\""},
      {"a\nb\rc\x1b[2J", "a\\x0ab\\x0dc\\x1b[2J"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"\x7f", "\\x7f"},
      {"\xe2\x96\xa0 Lost carrier", "\xe2\x96\xa0 Lost carrier"},  // a well-formed U+25A0
      {"\xc2\x85", "\\xc2\\x85"},                                  // C1 control NEL
      {"\xc0\xaf", "\\xc0\\xaf"},                                  // overlong '/'
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},                         // a surrogate
      {"\xe2\x96", "\\xe2\\x96"},                                  // cut short
      {"\xff y", "\\xff y"},
  };
  for (const Case& c : cases) EXPECT_EQ(host::Printable(c.in), c.out) << c.out;
}

TEST(LogOutcomeLine, NamesEveryFactOfTheRun) {
  host::DoorReport yes;
  yes.has_selector = true;
  yes.selector = "R";
  yes.design = 4;
  yes.answered = true;
  yes.answer = 'y';
  yes.rename_tried = true;
  yes.rename_from = "C:\\BBS\\NEWS.BBS";
  yes.rename_to = "C:\\BBS\\NEWS.TMP";
  host::DoorReport failed = yes;
  failed.rename_error = 5;
  failed.ended = "error";
  host::DoorReport lost;
  lost.has_selector = true;
  lost.selector = "1\"\n";
  lost.design = 1;
  lost.ended = "carrier lost";
  // Answered with no character set must print as "" and stay distinct from answer=none; a cleared
  // end reads as normal.
  host::DoorReport empty_answer = lost;
  empty_answer.answered = true;
  empty_answer.ended.clear();

  EXPECT_EQ(host::OutcomeLine(yes, 0, 0, false),
            "run: selector=\"R\" design=4 answer=\"y\" rename=done from=\"C:\\BBS\\NEWS.BBS\" "
            "to=\"C:\\BBS\\NEWS.TMP\" exit=0 end=normal");
  EXPECT_EQ(host::OutcomeLine(failed, 5, 0, false),
            "run: selector=\"R\" design=4 answer=\"y\" rename=failed error=5 from=\"C:\\BBS\\NEWS.BBS\" "
            "to=\"C:\\BBS\\NEWS.TMP\" exit=5 end=error");
  // Inside a quoted field the quote itself becomes \x22, unlike in Printable, or it would close
  // the field early. The blank in "carrier lost" becomes a hyphen so that end= stays one word.
  EXPECT_EQ(host::OutcomeLine(lost, 0, 0, false),
            "run: selector=\"1\\x22\\x0a\" design=1 answer=none rename=none exit=0 end=carrier-lost");
  EXPECT_EQ(host::OutcomeLine(empty_answer, 0, 0, false),
            "run: selector=\"1\\x22\\x0a\" design=1 answer=\"\" rename=none exit=0 end=normal");
  // 143 is 128 + 15, the shell's status for a process ended by SIGTERM.
  EXPECT_EQ(host::OutcomeLine({}, 143, 15, false),
            "run: selector=none design=none answer=none rename=none exit=143 end=signal-SIGTERM");
  EXPECT_EQ(host::OutcomeLine({}, 1, 0, true),
            "run: selector=none design=none answer=none rename=none exit=1 end=host-error");
}

TEST(LogFile, AppendsTimestampedLinesPrefixedWithProgramAndNode) {
  rig::TempDir dir;
  const std::string path = dir / "door.log";
  {
    // The temporary stream closes at the end of this statement, so the old line is on disk before
    // the log opens the file.
    std::ofstream(path) << "an older line\n";
    host::Log log("hopkor");
    ASSERT_EQ(log.Open(path), "");
    log.SetNode(7);
    log.Line("first");
    log.Line("two\nlines");
    log.SetNode(0);
    log.Line("no node");
  }
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "an older line");
  for (const char* want : {" hopkor[7]: first", " hopkor[7]: two\\x0alines", " hopkor: no node"}) {
    ASSERT_TRUE(std::getline(in, line));
    // 2027-01-03T12:00:00.123+00:00
    ASSERT_GT(line.size(), 29u) << line;
    // The stamp takes 29 characters: 10 for the date, the T, 12 for the time with milliseconds, 6
    // for the offset.
    EXPECT_EQ(line.substr(29), want);
    EXPECT_EQ(line[10], 'T') << line;
    EXPECT_EQ(line[19], '.') << line;
    EXPECT_EQ(line[26], ':') << line;
  }
  EXPECT_FALSE(std::getline(in, line));

  host::Log bad("hopkor");
  EXPECT_NE(bad.Open(dir / "no/such.log").find("--log "), std::string::npos);
  EXPECT_TRUE(bad.ToStderr());
}

TEST(LogFile, TimestampIsLocalTimeWithItsOffset) {
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  // POSIX counts TZ offsets westward, so CET-1 is one hour ahead of UTC.
  setenv("TZ", "CET-1", 1);
  tzset();
  // 2027-01-03 11:00:00.042 UTC
  EXPECT_EQ(host::Log::FileLine("hopqz[3]", "text", 1798974000042LL), "2027-01-03T12:00:00.042+01:00 hopqz[3]: text\n");
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

}  // namespace
