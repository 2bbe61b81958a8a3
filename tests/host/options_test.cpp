/*
 * Checks how a command line and the HOPGATE_ environment variables become one HostOptions, or else
 * a one-line error with an exit code. Parse supplies the program name and runs the parser, and
 * Differences squeezes the result into a short string, so that a table row can state a whole
 * outcome. The environment belongs to the whole process, so variables have to be set before Parse
 * is called and removed afterwards, or they would leak into later cases. The last test compares
 * the help text and the README with the list of line forms in the code.
 */
#include "host/options.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "host/lines/line.h"

namespace {

// The vector is taken by value, so adding argv[0] leaves the caller's table row as it was. The
// same name goes in as the program name, which is why the error messages in these tests start with
// "hopkor: ".
host::ParseResult Parse(std::vector<const char*> args) {
  args.insert(args.begin(), "hopkor");
  return host::ParseHostOptions("hopkor", int(args.size()), args.data());
}

// The first word that is not an option, or a "--", ends the host's options, and what follows
// belongs to the door even if it looks like a flag. Only the first = after the option name
// separates the value: "--com=2=stdio" gives the value "2=stdio", which is port 2 on stdio.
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
    // This has to be an ASSERT, because the next lines dereference the options.
    ASSERT_TRUE(r.options) << c.tail << ": " << r.message;
    EXPECT_EQ(r.options->com, c.com) << c.tail;
    EXPECT_EQ(r.options->command_tail, c.tail);
  }
}

// Door parameters alone, as a BBS starts the door, give what the option
// parser gives for them after "--": every setting at its default.
TEST(HostOptions, DoorParametersAloneMeanEveryDefault) {
  // The rows cover ordinary parameters, none at all, and words that a joined string would blur: an
  // empty one and one with a blank inside.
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
    // The words are compared one by one, since command_tail joins them with blanks and could not
    // tell "x y" from two words.
    EXPECT_EQ(plain.options->door_args, std::vector<std::string>(args.begin(), args.end()));
    EXPECT_TRUE(*plain.options == *parsed.options) << plain.options->command_tail;
  }
}

// The settings that differ from the defaults, in a line a table can hold.
std::string Differences(const host::HostOptions& o) {
  // A default-constructed object is the baseline, so a setting given explicitly at its default
  // value leaves no trace: "--answer-timeout -1" adds nothing to the result.
  const host::HostOptions d;
  std::string s;
  auto add = [&s](const std::string& part) { s += (s.empty() ? "" : " ") + part; };
  // The order of the parts is fixed here and not by the command line: drives by letter, then ports
  // by number, then the other settings. Expected strings have to follow it, so "--com 1=fd:3
  // --drive C=/srv/bbs" reads "C=/srv/bbs 1=fd:3".
  for (const auto& [letter, dir] : o.drives) add(std::string(1, letter) + "=" + dir);
  for (const auto& [n, line] : o.com) add(std::to_string(n) + "=" + line);
  // Enums are shown as their number, so 8250b appears as uart0 and MDA as adapter2. Reordering the
  // enumerators changes the strings expected in the table.
  if (o.uart != d.uart) add("uart" + std::to_string(int(o.uart)));
  if (o.fossil) add("fossil");
  // Telnet is on by default, so it is the switched-off state that gets reported.
  if (!o.telnet) add("telnet-off");
  if (o.pace) add("pace");
  if (o.heap_kb != d.heap_kb) add("heap" + std::to_string(o.heap_kb));
  if (o.answer_timeout_s != d.answer_timeout_s) add("wait" + std::to_string(o.answer_timeout_s));
  if (!o.console.empty()) add("console:" + o.console + (o.console_path.empty() ? "" : ":" + o.console_path));
  if (o.adapter != d.adapter) add("adapter" + std::to_string(int(o.adapter)));
  if (!o.screen_dump.empty()) add("dump:" + o.screen_dump);
  if (!o.keys_out.empty()) add("keys:" + o.keys_out);
  if (!o.record.empty()) add("record:" + o.record);
  if (o.trace_io) add("trace" + (o.trace_file.empty() ? "" : ":" + o.trace_file));
  if (o.charset != d.charset) add("charset" + std::to_string(int(o.charset)));
  if (!o.dropfile.empty()) add("dropfile:" + o.dropfile);
  if (!o.state.empty()) add("state:" + o.state);
  if (o.log != d.log) add("log:" + o.log);
  // The door part is written even without parameters, as a bare "door". Brackets keep the word
  // borders visible: an empty word followed by 1 gives "door[][1]".
  std::string args;
  for (const auto& a : o.door_args) args += "[" + a + "]";
  add("door" + args);
  return s;
}

// What each command line and environment gives: the settings, or the one
// line of the error. The door's parameters keep every word as it came.
TEST(HostOptions, CommandLinesAndWhatTheyGive) {
  // Each env entry is NAME=VALUE. The want string serves both outcomes, because the loop below
  // picks the comparison by whether options came back.
  struct Case {
    std::vector<std::string> env;
    std::vector<const char*> args;
    std::string want;  // Differences(), or the error after "hopkor: "
  };
  // An option that needs a value takes the next word whatever it looks like, so "--keys-out
  // --pace" names a file "--pace". Lists may repeat, while a single-value option given twice is an
  // error. Empty pieces between semicolons are dropped, but a wholly empty --com value is refused.
  // A list on the command line replaces the variable's list and does not add to it: HOPGATE_COM
  // with ports 1 and 2 plus "--com 3=stdio" leaves only port 3.
  const Case cases[] = {
      {{}, {"--com", "1=fd:3", "1", "4", "X", "Y"}, "1=fd:3 door[1][4][X][Y]"},
      {{},
       {"--com=1=fd:3", "--com", "2=none", "--drive", "C=/srv/bbs", "--drive=D=/tmp:links", "1"},
       "C=/srv/bbs D=/tmp:links 1=fd:3 2=none door[1]"},
      {{},
       {"--telnet", "off", "--uart=8250b", "--fossil", "--pace", "--console", "listen:/run/n%N.sock", "1"},
       "uart0 fossil telnet-off pace console:listen:/run/n%N.sock door[1]"},
      {{},
       {"--adapter", "MDA", "--charset=utf8", "--trace", "io:t.log", "--record", "a.cast", "--screen-dump", "s.png",
        "--keys-out", "k", "--", "--x", "y"},
       "adapter2 dump:s.png keys:k record:a.cast trace:t.log charset1 door[--x][y]"},
      {{}, {"--com", "1=fd:3", "--", "1", "B"}, "1=fd:3 door[1][B]"},
      {{}, {"--com", "1=fd:3"}, "1=fd:3 door"},
      {{}, {"--", "--com", "1=none"}, "door[--com][1=none]"},
      {{}, {"1", "--fossil"}, "door[1][--fossil]"},
      {{}, {"1", "--help"}, "door[1][--help]"},
      {{}, {"-", "1"}, "door[-][1]"},
      {{}, {"-x", "1"}, "door[-x][1]"},
      {{}, {"", "1"}, "door[][1]"},
      {{}, {"--heap", "5", "--", "--"}, "heap5 door[--]"},
      {{}, {"--fossil", "--com", "1=none", "--", "--", "1"}, "1=none fossil door[--][1]"},
      // Lists: repeated, or separated by ';' (empty pieces dropped); a later
      // COM or drive of the same number wins.
      {{}, {"--com", "1=none;2=stdio", "1"}, "1=none 2=stdio door[1]"},
      {{}, {"--com", ";1=stdio;"}, "1=stdio door"},
      {{}, {"--com", "1=none", "--com", "1=stdio", "1"}, "1=stdio door[1]"},
      {{}, {"--drive", "C=/a", "--drive", "C=/b", "1"}, "C=/b door[1]"},
      // Flags: repeated, or with =1 / =0.
      {{}, {"--fossil", "--fossil", "1"}, "fossil door[1]"},
      {{}, {"--fossil=1", "1"}, "fossil door[1]"},
      {{}, {"--fossil=0", "1"}, "door[1]"},
      // Values: case, numbers and their ranges, a value that looks like an option.
      {{}, {"--heap=64", "--answer-timeout", "-1", "1"}, "heap64 door[1]"},
      {{}, {"--answer-timeout=5", "1"}, "wait5 door[1]"},
      {{},
       {"--telnet", "ON", "--console", "TTY", "--charset", "AUTO", "--uart", "8250", "1"},
       "uart0 console:tty charset2 door[1]"},
      {{}, {"--console", "LISTEN:/x", "--trace", "io", "1"}, "console:listen:/x trace door[1]"},
      {{}, {"--keys-out", "--pace", "1"}, "keys:--pace door[1]"},
      {{}, {"--keys-out", "1"}, "keys:1 door"},
      {{},
       {"--dropfile", "/bbs/node1/door32.sys", "--state=/var/lib/hopgate/node%N", "1", "R"},
       "dropfile:/bbs/node1/door32.sys state:/var/lib/hopgate/node%N door[1][R]"},
      {{"HOPGATE_DROPFILE=/bbs/node2/DOOR.SYS", "HOPGATE_STATE=/srv/state"},
       {"2"},
       "dropfile:/bbs/node2/DOOR.SYS state:/srv/state door[2]"},
      {{"HOPGATE_DROPFILE=/bbs/node2/DOOR.SYS"}, {"--dropfile", "door32.sys", "2"}, "dropfile:door32.sys door[2]"},
      {{}, {"--state", "/srv/state", "1"}, "--state goes with --dropfile"},
      {{}, {"--dropfile", "a", "--dropfile", "b", "1"}, "--dropfile is given more than once"},
      // Errors.
      {{}, {"--uart", "16450", "--uart", "16550", "1"}, "--uart is given more than once"},
      {{}, {"--heap", "64", "--heap", "128", "1"}, "--heap is given more than once"},
      {{}, {"--com"}, "--com wants a value"},
      {{}, {"--com", "--fossil", "1"}, "--com wants N=LINE with N 1..8, got \"--fossil\""},
      {{}, {"--com=", "1"}, "--com wants N=LINE with N 1..8, got \"\""},
      {{}, {"--com", "1=stdio", "--com", "", "1"}, "--com wants N=LINE with N 1..8, got \"\""},
      {{}, {"--heap", "0", "1"}, "--heap wants a number from 1 to 1024, got \"0\""},
      {{}, {"--heap", "1025", "1"}, "--heap wants a number from 1 to 1024, got \"1025\""},
      {{}, {"--answer-timeout", "5x", "1"}, "--answer-timeout wants a number from -1 to 2147483, got \"5x\""},
      {{}, {"--answer-timeout", "2147484", "1"}, "--answer-timeout wants a number from -1 to 2147483, got \"2147484\""},
      {{}, {"--bogus", "1"}, "unknown option --bogus (see --help; end host options with --)"},
      {{}, {"--tele", "off", "1"}, "unknown option --tele (see --help; end host options with --)"},
      {{}, {"--pac", "1"}, "unknown option --pac (see --help; end host options with --)"},
      {{}, {"--vers"}, "unknown option --vers (see --help; end host options with --)"},
      {{}, {"--=x", "1"}, "unknown option --=x (see --help; end host options with --)"},
      {{}, {"---", "1"}, "unknown option --- (see --help; end host options with --)"},
      {{},
       {"--console", "listen:", "1"},
       "--console listen: wants a socket path, e.g. listen:/run/hopgate/node%N.sock"},
      // The environment: what the command line does not set, lists by ';', an
      // empty variable sets nothing.
      {{"HOPGATE_UART=8250b", "HOPGATE_FOSSIL=1", "HOPGATE_DRIVE=D=/srv;E=/tmp"},
       {"--drive", "C=/home/bbs", "--telnet", "off", "1"},
       "C=/home/bbs uart0 fossil telnet-off door[1]"},
      {{"HOPGATE_COM=1=fd:3;2=none"}, {"1"}, "1=fd:3 2=none door[1]"},
      {{"HOPGATE_COM=1=fd:3;2=none"}, {"--com", "3=stdio", "1"}, "3=stdio door[1]"},
      {{"HOPGATE_HEAP=64"}, {"--heap", "128", "1"}, "heap128 door[1]"},
      {{"HOPGATE_FOSSIL=yes", "HOPGATE_PACE=true"}, {"1"}, "fossil pace door[1]"},
      {{"HOPGATE_FOSSIL=no", "HOPGATE_UART=", "HOPGATE_COM="}, {"1"}, "door[1]"},
      {{"HOPGATE_TRACE=io"}, {"--trace", "io:t.log", "1"}, "trace:t.log door[1]"},
      {{"HOPGATE_LOG=syslog"}, {"1"}, "log:syslog door[1]"},
      {{"HOPGATE_LOG=syslog"}, {"--log", "/var/log/hopgate.log", "1"}, "log:/var/log/hopgate.log door[1]"},
      {{"HOPGATE_ANSWER_TIMEOUT=7", "HOPGATE_SCREEN_DUMP=a.txt", "HOPGATE_KEYS_OUT=k", "HOPGATE_RECORD=r.cast"},
       {"1"},
       "wait7 dump:a.txt keys:k record:r.cast door[1]"},
      {{"HOPGATE_CONSOLE=none", "HOPGATE_ADAPTER=ega", "HOPGATE_CHARSET=utf8", "HOPGATE_TELNET=off"},
       {"1"},
       "telnet-off console:none adapter1 charset1 door[1]"},
      {{"HOPGATE_NOTHING=1"}, {"--com", "1=fd:3", "1"}, "1=fd:3 door[1]"},
      {{"HOPGATE_FOSSIL=x"}, {"1"}, "HOPGATE_FOSSIL wants 1 or 0 (on/off, yes/no, true/false), got \"x\""},
      {{"HOPGATE_HEAP=abc"}, {"1"}, "HOPGATE_HEAP wants a number from 1 to 1024, got \"abc\""},
  };
  for (const Case& c : cases) {
    // The trace shows the variables and each argument in quotes, so a failing row can be found and
    // an empty argument can be seen.
    std::string line;
    for (const auto& e : c.env) line += e + " ";
    for (const char* a : c.args) line += std::string("'") + a + "' ";
    SCOPED_TRACE(line);
    for (const auto& e : c.env) {
      // The split is at the first =, as values may hold more of them:
      // "HOPGATE_DRIVE=D=/srv;E=/tmp" sets HOPGATE_DRIVE to "D=/srv;E=/tmp".
      const size_t eq = e.find('=');
      setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
    host::ParseResult r = Parse(c.args);
    // The variables go before any check runs, so a failed expectation cannot carry them into the
    // next row.
    for (const auto& e : c.env) unsetenv(e.substr(0, e.find('=')).c_str());
    // A row that expects an error but parses fails here too, since its want text does not match
    // any list of differences.
    if (r.options) {
      EXPECT_EQ(Differences(*r.options), c.want);
    } else {
      EXPECT_EQ(r.exit_code, host::kUsageError);
      // The table leaves out the program prefix and the closing newline, and both are added here,
      // so the message is compared in full.
      EXPECT_EQ(r.message, "hopkor: " + c.want + "\n");
    }
  }
}

TEST(HostOptions, SettingsAndTheirEnvironmentVariables) {
  setenv("HOPGATE_UART", "8250b", 1);
  setenv("HOPGATE_FOSSIL", "1", 1);
  setenv("HOPGATE_DRIVE", "D=/srv/bbs;E=/tmp", 1);
  // The command line sets drive C while the variable holds D and E. Drives count as one setting,
  // so D and E must be gone from the result, while uart and fossil, which the command line leaves
  // alone, come from the environment.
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
  // Checked while HOPGATE_TRACE has not been set by this test, as the starting point for the trace
  // cases that follow.
  EXPECT_FALSE(r.options->trace_io);

  setenv("HOPGATE_TRACE", "io", 1);
  r = Parse({"1"});
  ASSERT_TRUE(r.options) << r.message;
  EXPECT_TRUE(r.options->trace_io);
  // Plain "io" switches tracing on without naming a file, and the empty file name is how the
  // options express that.
  EXPECT_EQ(r.options->trace_file, "");
  // HOPGATE_TRACE is still "io" here, so the file name can only come from the command line winning
  // over it.
  r = Parse({"--trace", "io:trace.log", "1"});
  unsetenv("HOPGATE_TRACE");
  ASSERT_TRUE(r.options) << r.message;
  EXPECT_EQ(r.options->trace_file, "trace.log");
}

TEST(HostOptions, BadValuesAreOneLineErrors) {
  // The rows mix values out of range, malformed values, unknown names, file names with an ending
  // the option does not take, and an option whose value is absent. Line names such as
  // "listen:99999" are refused already while parsing, before a line is opened.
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
    // The first newline has to be the last character, which rules out a second line. An empty
    // message would slip through, as both sides would then be npos, but the prefix check after
    // this one catches it.
    EXPECT_EQ(r.message.find('\n'), r.message.size() - 1) << "one line: " << r.message;
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test.
    EXPECT_EQ(r.message.rfind("hopkor: ", 0), 0u) << r.message;
  }
}

TEST(HostOptions, HelpAndVersion) {
  // The arguments are built by hand because Parse has no way to pass the door's own help lines.
  // The first of those lines completes the Usage line, and the second has to turn up somewhere in
  // the text.
  const char* argv[] = {"hopkor", "--help"};
  host::ParseResult help =
      host::ParseHostOptions("hopkor", 2, argv, {"NODE SELECTOR LOGONFILE TEMPFILE", "Environment: KORVEN=C:\\KORVEN"});
  // Help and version give no options, just as an error does. Only the exit code 0 tells them
  // apart, so a caller has to look at it before treating the message as a failure.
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

// The line names the factory knows are the ones --help and the README's
// option table list, in its order.
TEST(HostOptions, HelpAndReadmeListTheLineForms) {
  const std::vector<std::string> forms = host::LineForms();
  // With no forms, the texts compared below would shrink to almost nothing, so the test stops
  // here.
  ASSERT_FALSE(forms.empty());
  std::string listed;
  // Builds the list as the help prints it: the forms "a" and "b" would give "N=a | b".
  for (const std::string& form : forms) listed += (listed.empty() ? "N=" : " | ") + form;
  // The help wraps its lines: one space stands for any run of blanks.
  std::string help;
  // A blank is kept only if the result is not empty and does not already end in one, so "a\n   b"
  // becomes "a b" and leading blanks vanish. The cast matters because isspace is undefined for
  // negative char values.
  for (char c : Parse({"--help"}).message)
    if (!std::isspace(static_cast<unsigned char>(c)) || (!help.empty() && help.back() != ' '))
      help += std::isspace(static_cast<unsigned char>(c)) ? ' ' : c;
  // The semicolon right after the last form makes the match exact at its end: a further form in
  // the help that LineForms lacks would fail the test.
  EXPECT_NE(help.find("--com N=LINE attach a COM port to a line: " + listed + ";"), std::string::npos) << help;

  std::ifstream readme(HOPGATE_README);
  ASSERT_TRUE(readme) << HOPGATE_README;
  std::string row;
  // The loop stops on the row that starts with the option's cell. If none does, the last getline
  // on a file ending in a newline leaves row empty, which the next check reports.
  while (std::getline(readme, row) && row.rfind("| `--com N=LINE` |", 0) != 0) {
  }
  ASSERT_FALSE(row.empty()) << "no --com row in the README's option table";
  // The row's quoted names after the option's own.
  std::vector<std::string> quoted;
  // Position 0 is the row's opening bar, so the search from 1 finds the bar that closes the
  // option's cell, and the option's own backquoted name stays out of the list.
  std::istringstream cell(row.substr(row.find('|', 1)));
  std::string piece;
  // Splitting at backquotes puts quoted text at the odd positions: "| `a` or `b` |" yields "| ",
  // "a", " or ", "b" and " |", of which pieces 1 and 3 are kept.
  for (int i = 0; std::getline(cell, piece, '`'); ++i)
    if (i % 2 == 1) quoted.push_back(piece);
  // Order and number both count, so any other backquoted word in the rest of that row fails the
  // test as well.
  EXPECT_EQ(quoted, forms) << row;
}

}  // namespace
