// A caller with a UTF-8 terminal: HOPKOR and HOPQZ with --charset on a telnet line,
// a real telnet client as the caller, its bytes read back through libvterm
// in UTF-8 mode. The PC's characters arrive as their Unicode forms, the
// caller's UTF-8 reaches the door as CP437, and `auto` goes by the terminal
// type the client reports.
#include <gtest/gtest.h>
#include <vterm.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/door_fixture.h"
#include "tests/e2e/process.h"
#include "tests/rig/fixtures.h"

namespace {

using namespace std::chrono_literals;

// A UTF-8 terminal of 25 rows and 80 columns, fed the bytes as they came.
class Utf8Screen {
 public:
  explicit Utf8Screen(const std::string& utf8) : vt_(vterm_new(25, 80)) {
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(screen_, 1);
    vterm_input_write(vt_, utf8.data(), utf8.size());
  }
  ~Utf8Screen() { vterm_free(vt_); }
  Utf8Screen(const Utf8Screen&) = delete;
  Utf8Screen& operator=(const Utf8Screen&) = delete;

  uint32_t Char(int row, int col) const {
    VTermScreenCell cell;
    if (!vterm_screen_get_cell(screen_, VTermPos{row, col}, &cell)) return ' ';
    return cell.chars[0] ? cell.chars[0] : ' ';
  }
  // The colours and attributes of a cell, as one comparable value.
  std::string Look(int row, int col) const {
    VTermScreenCell cell;
    vterm_screen_get_cell(screen_, VTermPos{row, col}, &cell);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%d/%d/%d/%d/%d/%d", cell.fg.type, cell.fg.indexed.idx, cell.bg.type,
                  cell.bg.indexed.idx, int(cell.attrs.bold), int(cell.attrs.blink));
    return buf;
  }
  int RowOf(std::u32string_view needle) const {
    for (int r = 0; r < 25; ++r) {
      std::u32string cells;
      for (int c = 0; c < 80; ++c) cells += char32_t(Char(r, c));
      if (cells.find(needle) != std::u32string::npos) return r;
    }
    return -1;
  }

 private:
  VTerm* vt_;
  VTermScreen* screen_;
};

struct Bbs {
  rig::TempDir dir;
  int port = e2e::FreePort();

  explicit Bbs(rig::FieldList door = {{"LOGONTIME", e2e::ClockNow()}}) {
    rig::KorvenBbs korven;
    korven.config = rig::UartCaller(1, 19200);
    korven.config.push_back({"TEXTPATH[1]", "C:\\KORVEN\\TEXT"});
    korven.door = std::move(door);
    korven.Install(dir);
    dir.Write("BBS/LOGON.BBS", "the logon screen\r\n");
  }

  e2e::Spawn Door(std::vector<std::string> host_options, const std::string& selector,
                  std::vector<std::string> env = {}) const {
    host_options.insert(host_options.end(), {"1", selector, "C:\\BBS\\LOGON.BBS", "C:\\BBS\\LOGON.TMP"});
    env.push_back("KORVEN=C:\\KORVEN");
    return e2e::ListenDoor(HOPGATE_HOPKOR, port, dir.path(), host_options, env);
  }
};

e2e::Spawn TelnetAs(int port, const std::string& term) {
  e2e::Spawn s = e2e::Telnet(port);
  s.env.push_back("TERM=" + term);
  return s;
}

// What the telnet client printed of the door's bytes once `last` came.
std::string CallerBytes(e2e::PtyProcess& caller, const std::string& last, std::chrono::milliseconds timeout = 5000ms) {
  EXPECT_TRUE(caller.ReadUntil([&](const std::string& out) { return out.find(last) != std::string::npos; }, timeout))
      << "telnet printed:\n"
      << caller.output();
  caller.ReadUntil([](const std::string&) { return false; }, 200ms);
  return e2e::DoorBytes(caller.output());
}

TEST(CharsetTelnet, Utf8CallerSeesTheWaveAndTypesTheYWithDiaeresisAsByte152) {
  Bbs bbs;
  e2e::Process door(bbs.Door({"--charset", "utf8", "--trace", "io:" + (bbs.dir / "trace.txt").string()}, "5"));
  ASSERT_TRUE(e2e::WaitForListener(bbs.port));
  e2e::PtyProcess caller(e2e::Telnet(bbs.port));
  const std::string bytes = CallerBytes(caller, "--'");
  EXPECT_EQ(bytes.find('\xF7'), std::string::npos) << "a CP437 byte reached the UTF-8 caller";
  Utf8Screen screen(bytes);
  const int top = screen.RowOf(U"( - - )");
  ASSERT_GT(top, 0) << bytes;
  // Design 5's bottom edge: "`--`--", the wave (CP437 247, U+2248), "--'".
  EXPECT_EQ(screen.RowOf(U"`--`--\u2248--'"), top + 2);
  // The box keeps its shape: one cell for the three bytes of the wave.
  EXPECT_EQ(screen.Char(top + 2, 74), uint32_t('\''));

  caller.Type("\xC3\xBF");
  EXPECT_EQ(door.Wait(5000ms), 0);
  // Neither yes nor the advertisement: the logon file keeps its name.
  EXPECT_TRUE(bbs.dir.Exists("BBS/LOGON.BBS"));
  // The UART's receive register gave the door CP437 152.
  const std::string trace = bbs.dir.Read("trace.txt");
  EXPECT_NE(trace.find("in  03F8 98"), std::string::npos) << bbs.dir.Read("door.log");
}

// A TZ whose local time of day is `seconds` after midnight now.
std::string TzAt(int seconds) {
  const long utc = long(std::time(nullptr) % 86400);
  const int offset = int((seconds - utc + 2 * 86400) % 86400);
  char buf[32];
  std::snprintf(buf, sizeof buf, "HOP-%d:%02d:%02d", offset / 3600, offset / 60 % 60, offset % 60);
  return buf;
}

// The caller's stream as the recording holds it: what the door sent, CP437
// turned to UTF-8 above the caller's line.
std::string CastOutput(const std::string& cast) {
  std::istringstream in(cast);
  std::string line, out;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    const nlohmann::json event = nlohmann::json::parse(line);
    if (event[1] == "o") out += event[2].get<std::string>();
  }
  return out;
}

// NOTIME, shown as it stands when the caller's time runs out: a picture of
// box and block characters, shades, accents and colours.
TEST(CharsetTelnet, DisplayFileOfCp437ArtArrivesAsTheSamePicture) {
  // One minute left, three seconds before the local minute ends.
  const int local_now = 12 * 3600 + 59 * 60 + 57;
  char logon[16];
  std::snprintf(logon, sizeof logon, "%02d:%02d:%02d", local_now / 3600, local_now / 60 % 60, local_now % 60);
  Bbs bbs({{"LOGONTIME", std::string(logon)}, {"TIMELEFT", int64_t(60)}});
  std::string art =
      "\x1B[1;33m\xC9\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBB\r\n"
      "\xBA\x1B[0;44m \xB0\xB1\xB2\xDB \x1B[1;37mHopgate \x1B[0;1;33m\xBA\r\n"
      "\xC8\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBC\x1B[0m\r\n"
      "\x80\x81\x82\x83\x84\x85 \xE0\xE1\xE2\xE3 \xF1\xF6\xF7\xF8\xFB\xFD\xFE \xDC\xDF\xDD\xDE\r\n";
  for (int b = 0x80; b < 0x100; ++b) art += char(b);
  art += "\r\nThat was all of it.\r\n";
  bbs.dir.Write("KORVEN/TEXT/NOTIME.ANS", art);
  e2e::Process door(
      bbs.Door({"--charset", "utf8", "--record", (bbs.dir / "call.cast").string()}, "4", {"TZ=" + TzAt(local_now)}));
  ASSERT_TRUE(e2e::WaitForListener(bbs.port));
  e2e::PtyProcess caller(e2e::Telnet(bbs.port));
  const std::string bytes = CallerBytes(caller, "That was all of it.", 10000ms);
  EXPECT_EQ(door.Wait(5000ms), 0);

  // What a CP437 terminal shows of the door's bytes (the recording is made
  // above the caller's line, so it holds them as CP437 turned to UTF-8 by
  // the text routines) and what the UTF-8 caller got: cell for cell the same.
  std::string recorded = CastOutput(bbs.dir.Read("call.cast"));
  ASSERT_NE(recorded.find("That was all of it."), std::string::npos);
  // The caller's copy starts after the telnet client's banner, whose line
  // the door's first line end shares.
  recorded.erase(0, recorded.find_first_not_of("\r\n"));
  Utf8Screen want(recorded), got(bytes);
  for (int r = 0; r < 25; ++r) {
    for (int c = 0; c < 80; ++c) {
      ASSERT_EQ(got.Char(r, c), want.Char(r, c)) << "row " << r << " column " << c;
      ASSERT_EQ(got.Look(r, c), want.Look(r, c)) << "row " << r << " column " << c;
    }
  }
  // And the picture is the art: its corners, shades and the wave.
  const int top = got.RowOf(U"\u2554\u2550\u2550");
  ASSERT_GE(top, 0) << bytes;
  EXPECT_EQ(got.RowOf(U"\u2591\u2592\u2593\u2588 Hopgate"), top + 1);
  EXPECT_EQ(got.RowOf(U"\u255A\u2550\u2550"), top + 2);
  EXPECT_EQ(got.RowOf(U"\u00C7\u00FC\u00E9\u00E2\u00E4\u00E0 \u03B1\u00DF\u0393\u03C0 \u00B1\u00F7\u2248"), top + 3);
}

TEST(CharsetTelnet, AutoGivesUtf8ToXtermAndCp437ToBbsClients) {
  const struct {
    const char* term;
    bool utf8;
  } cases[] = {{"xterm", true}, {"ansi-bbs", false}, {"syncterm", false}};
  for (const auto& c : cases) {
    Bbs bbs;
    e2e::Process door(bbs.Door({"--charset", "auto"}, "5"));
    ASSERT_TRUE(e2e::WaitForListener(bbs.port));
    e2e::PtyProcess caller(TelnetAs(bbs.port, c.term));
    const std::string bytes = CallerBytes(caller, "--'");
    EXPECT_EQ(bytes.find("\u2248") != std::string::npos, c.utf8) << c.term;
    EXPECT_EQ(bytes.find('\xF7') != std::string::npos, !c.utf8) << c.term;
    caller.Type("n");
    EXPECT_EQ(door.Wait(5000ms), 0) << c.term;
    const std::string log = bbs.dir.Read("door.log");
    EXPECT_NE(log.find(c.utf8 ? "sending UTF-8" : "sending CP437"), std::string::npos) << log;
  }
}

// HOPQZ has the same line: its design 5 reaches an xterm caller in UTF-8,
// and the caller's answer line comes in as CP437.
TEST(CharsetTelnet, HopqzGivesAnXtermCallerUtf8) {
  rig::TempDir dir;
  rig::QuarryBbs quarry;
  quarry.door = rig::QuarryCaller(19200);
  quarry.Install(dir);
  dir.Write("BBS/LOGON.BBS", "the logon screen\r\n");
  const int port = e2e::FreePort();
  e2e::Process door(e2e::ListenDoor(HOPGATE_HOPQZ, port, dir.path(),
                                    {"--charset", "auto", "--trace", "io:" + (dir / "trace.txt").string(), "1", "5",
                                     "C:\\BBS\\LOGON.BBS", "C:\\BBS\\LOGON.TMP"},
                                    {"SYSTEM=C:\\QZ"}));
  ASSERT_TRUE(e2e::WaitForListener(port));
  e2e::PtyProcess caller(TelnetAs(port, "xterm-256color"));
  const std::string bytes = CallerBytes(caller, "--'");
  Utf8Screen screen(bytes);
  EXPECT_GT(screen.RowOf(U"`--`--\u2248--'"), 0) << bytes;
  caller.Type("\xC3\xBF\r");
  EXPECT_EQ(door.Wait(5000ms), 0);
  EXPECT_TRUE(dir.Exists("BBS/LOGON.BBS"));
  EXPECT_NE(dir.Read("trace.txt").find("in  03F8 98"), std::string::npos);
}

}  // namespace
