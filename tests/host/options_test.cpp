#include "host/options.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

host::ParseResult Parse(std::vector<const char*> args) {
  args.insert(args.begin(), "hopkor");
  return host::ParseHostOptions("hopkor", int(args.size()), args.data());
}

TEST(HostOptions, FlagsComeBeforeTheDoorsParametersWhichPassUntouched) {
  struct Case {
    std::vector<const char*> args;
    std::map<int, std::string> com;
    std::string tail;
  };
  const Case cases[] = {
      {{"--com", "1=listen:127.0.0.1:2323", "7", "R", "C:\\A.BBS", "C:\\A.TMP"},
       {{1, "listen:127.0.0.1:2323"}},
       "7 R C:\\A.BBS C:\\A.TMP"},
      {{"--com=2=stdio", "--com", "1=none", "1", "4"}, {{1, "none"}, {2, "stdio"}}, "1 4"},
      {{"--", "--com", "x"}, {}, "--com x"},
      {{"1", "--fossil"}, {}, "1 --fossil"},
  };
  for (const Case& c : cases) {
    host::ParseResult r = Parse(c.args);
    ASSERT_TRUE(r.options) << c.tail << ": " << r.message;
    EXPECT_EQ(r.options->com, c.com) << c.tail;
    EXPECT_EQ(r.options->command_tail, c.tail);
  }
}

// Door parameters alone, as a BBS starts the door, give what the option
// parser gives for them after "--": every setting at its default.
TEST(HostOptions, DoorParametersAloneMeanEveryDefault) {
  const std::vector<std::vector<const char*>> cases = {
      {"1", "B", "C:\\BBS\\WELCOME.BBS", "C:\\BBS\\WELCOME.TMP"},
      {},
      {"7", "", "x y"},
  };
  for (const auto& args : cases) {
    host::ParseResult plain = Parse(args);
    std::vector<const char*> ended = args;
    ended.insert(ended.begin(), "--");
    host::ParseResult parsed = Parse(ended);
    ASSERT_TRUE(plain.options && parsed.options) << plain.message << parsed.message;
    EXPECT_EQ(plain.options->door_args, std::vector<std::string>(args.begin(), args.end()));
    EXPECT_TRUE(*plain.options == *parsed.options) << plain.options->command_tail;
  }
}

// Plain host options are read without the option parser; any HOPGATE_
// variable, even one of no setting, sends the same line through the parser,
// which must give the same settings, or the same error.
TEST(HostOptions, PlainOptionsReadAsTheParserReadsThem) {
  const std::vector<std::vector<const char*>> cases = {
      {"--com", "1=fd:3", "1", "4", "C:\\BBS\\WELCOME.BBS", "C:\\BBS\\WELCOME.TMP"},
      {"--com=1=fd:3", "--com", "2=none", "--drive", "C=/srv/bbs", "--drive=D=/tmp:links", "1"},
      {"--telnet", "off", "--uart=8250b", "--fossil", "--pace", "--console", "listen:/run/n%N.sock", "1"},
      {"--adapter", "MDA", "--charset=utf8", "--trace", "io:t.log", "--record", "a.cast", "--screen-dump", "s.png",
       "--keys-out", "k", "--", "--x", "y"},
      {"--com", "1=fd:3", "--", "1", "B"},
      {"--com", "1=fd:3"},
      {"--", "--com", "1=none"},
      // Errors found after reading.
      {"--com", "9=stdio", "1"},
      {"--uart", "z80", "1"},
      {"--drive", "CC", "1"},
      {"--telnet", "maybe", "1"},
      // Left to the parser.
      {"--com", "1=none;2=stdio", "1"},
      {"--uart", "16450", "--uart", "16550", "1"},
      {"--fossil", "--fossil", "1"},
      {"--heap", "64", "1"},
      {"--com"},
      {"--com", "--fossil", "1"},
      {"--com=", "1"},
      {"--bogus", "1"},
      {"-", "1"},
      {"--fossil=1", "1"},
  };
  for (const auto& args : cases) {
    host::ParseResult plain = Parse(args);
    setenv("HOPGATE_NOTHING", "1", 1);
    host::ParseResult parsed = Parse(args);
    unsetenv("HOPGATE_NOTHING");
    const std::string first = args.empty() ? "" : args[0];
    ASSERT_EQ(bool(plain.options), bool(parsed.options)) << first << ": " << plain.message << parsed.message;
    if (plain.options) {
      EXPECT_TRUE(*plain.options == *parsed.options) << first << " " << plain.options->command_tail;
    }
    EXPECT_EQ(plain.exit_code, parsed.exit_code) << first;
    EXPECT_EQ(plain.message, parsed.message) << first;
  }
}

TEST(HostOptions, SettingsAndTheirEnvironmentVariables) {
  setenv("HOPGATE_UART", "8250b", 1);
  setenv("HOPGATE_FOSSIL", "1", 1);
  setenv("HOPGATE_DRIVE", "D=/srv/bbs;E=/tmp", 1);
  host::ParseResult r = Parse({"--drive", "C=/home/bbs", "--telnet", "off", "1"});
  unsetenv("HOPGATE_UART");
  unsetenv("HOPGATE_FOSSIL");
  unsetenv("HOPGATE_DRIVE");
  ASSERT_TRUE(r.options) << r.message;
  EXPECT_EQ(r.options->uart, pc::UartType::k8250B);
  EXPECT_TRUE(r.options->fossil);
  EXPECT_FALSE(r.options->telnet);
  // The command line wins over the environment.
  EXPECT_EQ(r.options->drives, (std::map<char, std::string>{{'C', "/home/bbs"}}));
  EXPECT_FALSE(r.options->trace_io);

  setenv("HOPGATE_TRACE", "io", 1);
  r = Parse({"1"});
  ASSERT_TRUE(r.options) << r.message;
  EXPECT_TRUE(r.options->trace_io);
  EXPECT_EQ(r.options->trace_file, "");
  r = Parse({"--trace", "io:trace.log", "1"});
  unsetenv("HOPGATE_TRACE");
  ASSERT_TRUE(r.options) << r.message;
  EXPECT_EQ(r.options->trace_file, "trace.log");
}

TEST(HostOptions, BadValuesAreOneLineErrors) {
  for (std::vector<const char*> args : std::vector<std::vector<const char*>>{{"--com", "9=stdio", "1"},
                                                                             {"--com", "stdio", "1"},
                                                                             {"--uart", "z80", "1"},
                                                                             {"--drive", "CC", "1"},
                                                                             {"--console", "x", "1"},
                                                                             {"--bogus", "1"},
                                                                             {"--answer-timeout", "3000000", "1"},
                                                                             {"--trace", "irq", "1"},
                                                                             {"--trace", "io:", "1"},
                                                                             {"--com", "1=bogus", "1"},
                                                                             {"--com", "1=listen:99999", "1"},
                                                                             {"--com", "1=fd:three", "1"},
                                                                             {"--com", "1=tty:", "1"},
                                                                             {"--screen-dump", "s.bmp", "1"},
                                                                             {"--record", "r.txt", "1"},
                                                                             {"--heap", "0", "1"},
                                                                             {"--com"}}) {
    host::ParseResult r = Parse(args);
    EXPECT_FALSE(r.options) << args[0];
    // Not 2, which a BBS would read as the door's "file not found".
    EXPECT_EQ(r.exit_code, host::kUsageError) << args[0];
    EXPECT_EQ(r.message.find('\n'), r.message.size() - 1) << "one line: " << r.message;
    EXPECT_EQ(r.message.rfind("hopkor: ", 0), 0u) << r.message;
  }
}

TEST(HostOptions, HelpAndVersion) {
  const char* argv[] = {"hopkor", "--help"};
  host::ParseResult help =
      host::ParseHostOptions("hopkor", 2, argv, {"NODE SELECTOR LOGONFILE TEMPFILE", "Environment: KORVEN=C:\\KORVEN"});
  EXPECT_FALSE(help.options);
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.message.find("Usage: hopkor [OPTIONS] NODE SELECTOR LOGONFILE TEMPFILE\n"), std::string::npos)
      << help.message;
  EXPECT_NE(help.message.find("KORVEN=C:\\KORVEN"), std::string::npos) << help.message;
  host::ParseResult version = Parse({"--version"});
  EXPECT_FALSE(version.options);
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.message, std::string("hopkor (Hopgate) ") + HOPGATE_VERSION + "\n");
}

}  // namespace
