/*
 * Runs the terminal console against a pseudo-terminal and checks what a user would see and type.
 * Screens passed to Draw or Present leave as escape sequences on the slave side, a reader thread
 * feeds them to libvterm, and the tests read back glyphs, colours and the cursor. Keys travel the
 * other way: bytes written to the master side reach the emulated keyboard buffer when a test calls
 * Pump. The reader and the test thread share the emulator and the byte log under one mutex, so a
 * test calls Settle between drawing and checking cells.
 */
#include "host/consoles/console_tty.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vterm.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/text.h"
#include "host/clock.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "pc/video.h"
#include "tests/rig/sim_clock.h"

namespace host {
namespace {

// A pseudo-terminal whose far end is read by libvterm: what the console
// draws is read back as cells, and key bytes are typed into it.
class PtyTerminal {
 public:
  PtyTerminal(int rows, int cols, const char* term) {
    setenv("TERM", term, 1);
    // By convention these two variables override the size the terminal reports, so values
    // inherited from the shell could contradict the size set below.
    unsetenv("LINES");
    unsetenv("COLUMNS");
    winsize ws{};
    ws.ws_row = uint16_t(rows);
    ws.ws_col = uint16_t(cols);
    EXPECT_EQ(openpty(&master_, &slave_, nullptr, nullptr, &ws), 0);
    vt_ = vterm_new(rows, cols);
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    // Without this libvterm ignores the switch to the alternate screen, and the test of the
    // picture left behind on exit could not tell the two screens apart.
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_screen_reset(screen_, 1);
    // Started last, because the loop uses both master_ and vt_.
    reader_ = std::thread([this] { ReadLoop(); });
  }
  // The reader must be joined before the emulator is freed and the descriptors are closed, since
  // it uses them until it sees stop_. A console on slave() has to be gone by then too, which the
  // tests get by declaring it after the terminal.
  ~PtyTerminal() {
    stop_ = true;
    reader_.join();
    vterm_free(vt_);
    if (slave_ >= 0) close(slave_);
    close(master_);
  }
  int slave() const { return slave_; }

  void Resize(int rows, int cols) {
    winsize ws{};
    ws.ws_row = uint16_t(rows);
    ws.ws_col = uint16_t(cols);
    // Setting the size on the master changes what the slave side reports. The pty is not the
    // test's controlling terminal, so no SIGWINCH arrives, and the tests rely on the next Draw to
    // pick up the new size.
    ioctl(master_, TIOCSWINSZ, &ws);
    std::lock_guard<std::mutex> lock(mu_);
    vterm_set_size(vt_, rows, cols);
  }
  void Type(const std::string& bytes) { ASSERT_EQ(write(master_, bytes.data(), bytes.size()), ssize_t(bytes.size())); }

  // Waits until the output has been quiet for a moment, then returns all of
  // it received since the last call.
  std::string Settle() {
    // No real length equals SIZE_MAX, so the first look never counts as quiet. Even a silent
    // console is watched for two 30 ms waits before an empty string is returned.
    size_t seen = SIZE_MAX;
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      // Held only for the rest of this pass, so the reader can append while the loop sleeps.
      std::lock_guard<std::mutex> lock(mu_);
      if (fresh_.size() == seen) {
        std::string out;
        out.swap(fresh_);
        return out;
      }
      seen = fresh_.size();
    }
  }

  VTermScreenCell Cell(int row, int col) {
    std::lock_guard<std::mutex> lock(mu_);
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row, col}, &cell);
    return cell;
  }
  // A cell that was never written or was erased holds 0 and is reported as a space, so both kinds
  // of blank compare equal.
  char32_t Char(int row, int col) {
    VTermScreenCell c = Cell(row, col);
    return c.chars[0] ? c.chars[0] : U' ';
  }
  // Drops trailing blanks and turns the glyphs back into CP437, so a test can compare against the
  // same bytes it passed to Write.
  std::string Row(int row, int cols) {
    std::u32string s;
    for (int c = 0; c < cols; ++c) s += Char(row, c);
    while (!s.empty() && s.back() == U' ') s.pop_back();
    std::string out;
    for (char32_t ch : s) {
      std::optional<uint8_t> b = common::UnicodeToCp437(ch);
      out += b ? char(*b) : char(ch);
    }
    return out;
  }
  VTermPos Cursor() {
    std::lock_guard<std::mutex> lock(mu_);
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos;
  }
  // The PC colour (0..15) a cell colour stands for: the ANSI colours by
  // number (bold brightens the low eight), the others by the nearest RGB.
  int PcColour(VTermColor c, bool bold, int dflt) {
    // Default colours return dflt whether or not the cell is bold.
    if (VTERM_COLOR_IS_DEFAULT_FG(&c) || VTERM_COLOR_IS_DEFAULT_BG(&c)) return dflt;
    if (VTERM_COLOR_IS_INDEXED(&c) && c.indexed.idx < 16) {
      int ansi = c.indexed.idx;
      // ANSI and PC numbering swap the red and blue bits, while green and the bright bit stay put.
      // ANSI 1 (red) becomes 4, and ANSI 12 (bright blue) becomes 9.
      int pc = ((ansi & 1) << 2) | (ansi & 2) | ((ansi & 4) >> 2) | (ansi & 8);
      return bold && pc < 8 ? pc + 8 : pc;
    }
    {
      // The conversion reads the emulator's palette, which the reader thread may be changing. The
      // mutex is not recursive, so callers must not hold it here; Cell has released it by the time
      // Fg and Bg get this far.
      std::lock_guard<std::mutex> lock(mu_);
      vterm_screen_convert_color_to_rgb(screen_, &c);
    }
    // The start value is above the largest possible distance, 3 * 255 * 255 = 195075, so entry 0
    // is always accepted first. On a tie the lower number wins.
    int best = 0, best_d = 1 << 30;
    for (int i = 0; i < 16; ++i) {
      int dr = c.rgb.red - kPcPalette[i].r, dg = c.rgb.green - kPcPalette[i].g, db = c.rgb.blue - kPcPalette[i].b;
      int d = dr * dr + dg * dg + db * db;
      if (d < best_d) best = i, best_d = d;
    }
    return best;
  }
  int Fg(int row, int col) {
    VTermScreenCell c = Cell(row, col);
    return PcColour(c.fg, c.attrs.bold, 7);
  }
  // Bold brightens only the foreground, so it is not passed on here.
  int Bg(int row, int col) { return PcColour(Cell(row, col).bg, false, 0); }

 private:
  void ReadLoop() {
    char buf[4096];
    while (!stop_) {
      pollfd p{master_, POLLIN, 0};
      // The 10 ms timeout lets the loop notice stop_ when no output arrives.
      if (poll(&p, 1, 10) <= 0) continue;
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) continue;
      std::lock_guard<std::mutex> lock(mu_);
      // Parsing and logging happen under one lock, so once Settle returns some bytes, the cells
      // already reflect them.
      vterm_input_write(vt_, buf, size_t(n));
      fresh_.append(buf, size_t(n));
    }
  }

  int master_ = -1, slave_ = -1;
  VTerm* vt_;
  VTermScreen* screen_;
  std::mutex mu_;
  std::string fresh_;
  // Atomic because the loop tests it without holding mu_.
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

// In each attribute byte the low four bits are the foreground and bits 4 to 6 the background: 0x1E
// is 14 on 1. Bit 7 means blink or a bright background, depending on blink_enabled, which is why
// 0x8A is used in both tests of it.
ScreenSnapshot Sample() {
  ScreenSnapshot s = ScreenSnapshot::Blank(25);
  s.Write(0, 0, "\xfe Hello \xc4\xc4", 0x1E);
  s.Write(1, 0, "\x01\xdb\xb0", 0x4F);
  s.Write(2, 5, "blink", 0x8A);
  s.Write(3, 0, "grey", 0x08);  // dark grey on black: bold black where there are 8 colours
  s.Write(24, 70, "bottom", 0x70);
  s.cursor_row = 3;
  s.cursor_col = 7;
  return s;
}

TtyConsoleOptions On(const PtyTerminal& t, BorderStyle border = BorderStyle::kNone) {
  TtyConsoleOptions o;
  o.in_fd = o.out_fd = t.slave();
  o.border = border;
  return o;
}

TEST(ConsoleTty, DrawsCellsWithGlyphsAndColours) {
  struct Term {
    const char* name;
    bool blink;  // the terminal type has a blink attribute
  };
  // 256 colours, 8 colours with bold, and what tmux declares.
  for (Term term : {Term{"xterm-256color", true}, Term{"xterm-color", false}, Term{"tmux-256color", true}}) {
    SCOPED_TRACE(term.name);
    PtyTerminal t(25, 80, term.name);
    TtyConsole console(On(t));
    ASSERT_EQ(console.Open(), "");
    console.Draw(Sample());
    t.Settle();
    EXPECT_EQ(t.Row(0, 80), "\xfe Hello \xc4\xc4");
    EXPECT_EQ(t.Row(1, 80), "\x01\xdb\xb0");
    EXPECT_EQ(t.Fg(0, 0), 14);
    EXPECT_EQ(t.Bg(0, 0), 1);
    EXPECT_EQ(t.Fg(1, 0), 15);
    EXPECT_EQ(t.Bg(1, 0), 4);
    EXPECT_EQ(t.Fg(2, 5), 10);
    EXPECT_EQ(bool(t.Cell(2, 5).attrs.blink), term.blink);
    EXPECT_EQ(t.Row(3, 80), "grey") << "dark grey text stays visible";
    EXPECT_EQ(t.Row(24, 80).substr(70), "bottom");
    EXPECT_EQ(t.Fg(24, 70), 0);
    EXPECT_EQ(t.Bg(24, 70), 7);
    EXPECT_EQ(t.Cursor().row, 3);
    EXPECT_EQ(t.Cursor().col, 7);
    console.Close();
  }
}

TEST(ConsoleTty, BrightBackgroundWhenBlinkIsOff) {
  PtyTerminal t(25, 80, "xterm-256color");
  TtyConsole console(On(t));
  ASSERT_EQ(console.Open(), "");
  ScreenSnapshot s = Sample();
  // Bit 7 of 0x8A now counts as the fourth background bit, so the background becomes 8 instead of
  // a blinking 0.
  s.blink_enabled = false;
  console.Draw(s);
  t.Settle();
  EXPECT_FALSE(t.Cell(2, 5).attrs.blink);
  EXPECT_EQ(t.Bg(2, 5), 8);
}

TEST(ConsoleTty, RedrawsOnlyWhatChanged) {
  PtyTerminal t(25, 80, "xterm-256color");
  TtyConsole console(On(t));
  ASSERT_EQ(console.Open(), "");
  ScreenSnapshot s = Sample();
  console.Draw(s);
  // Empties the log, so the next Settle sees only what the second Draw sent.
  std::string first = t.Settle();
  console.Draw(s);
  EXPECT_EQ(t.Settle(), "") << "an unchanged screen sends nothing";
  s.Put(10, 40, 'Z', 0x0C);
  console.Draw(s);
  std::string one = t.Settle();
  EXPECT_LT(one.size(), 100u) << "one cell, not the screen: " << testing::PrintToString(one);
  EXPECT_EQ(t.Char(10, 40), U'Z');
  EXPECT_EQ(t.Fg(10, 40), 12);
  EXPECT_GT(first.size(), one.size());
}

TEST(ConsoleTty, HiddenCursorAndBlankedScreen) {
  PtyTerminal t(25, 80, "xterm-256color");
  TtyConsole console(On(t));
  ASSERT_EQ(console.Open(), "");
  ScreenSnapshot s = Sample();
  s.cursor_visible = false;
  console.Draw(s);
  EXPECT_NE(t.Settle().find("\x1b[?25l"), std::string::npos) << "cursor hidden";
  // Only the flag changes, not the cells, so the console has to blank and later repaint a screen
  // whose text is the same.
  s.refresh_on = false;
  console.Draw(s);
  t.Settle();
  EXPECT_EQ(t.Row(0, 80), "") << "refresh off shows a black screen";
  s.refresh_on = true;
  console.Draw(s);
  t.Settle();
  EXPECT_EQ(t.Row(0, 80), "\xfe Hello \xc4\xc4");
}

TEST(ConsoleTty, SmallTerminalShowsWhatFitsAndFollowsTheCursor) {
  PtyTerminal t(20, 60, "xterm-256color");
  TtyConsole console(On(t));
  ASSERT_EQ(console.Open(), "");
  ScreenSnapshot s = ScreenSnapshot::Blank(50);
  // Each row is at least 76 columns wide, so the closing bar lies beyond the 60 columns of the
  // terminal and must be cut off.
  for (int r = 0; r < 50; ++r) s.Write(r, 0, "row " + std::to_string(r) + std::string(70, '.') + "|", 0x07);
  s.cursor_row = 2;
  console.Draw(s);
  t.Settle();
  EXPECT_EQ(t.Row(0, 60), "row 0" + std::string(55, '.'));
  // The notice takes the last of the 20 lines, which leaves 19 for the picture.
  std::string notice = t.Row(19, 60);
  EXPECT_NE(notice.find("shown in part"), std::string::npos) << notice;
  EXPECT_NE(notice.find("rows 1-19"), std::string::npos) << notice;

  s.cursor_row = 45;
  s.cursor_col = 3;
  console.Draw(s);
  t.Settle();
  EXPECT_EQ(t.Row(18, 60).substr(0, 7), "row 45.");
  EXPECT_EQ(t.Cursor().row, 18);
  EXPECT_EQ(t.Cursor().col, 3);

  // Too small for anything but the notice: still no crash.
  t.Resize(1, 10);
  console.Draw(s);
  t.Settle();
}

TEST(ConsoleTty, ResizeRedrawsWithBorderFrame) {
  PtyTerminal t(25, 80, "xterm-256color");
  TtyConsole console(On(t, BorderStyle::kFrame));
  ASSERT_EQ(console.Open(), "");
  ScreenSnapshot s = Sample();
  s.border = 4;
  console.Draw(s);
  t.Settle();
  EXPECT_EQ(t.Row(0, 80), "\xfe Hello \xc4\xc4") << "no room for a frame";

  t.Resize(30, 90);
  console.Draw(s);
  t.Settle();
  EXPECT_EQ(t.Bg(0, 0), 4) << "frame in the border colour";
  // The frame is one cell wide around the 25 by 80 picture, so its far corner is at row 26, column
  // 81. Picture and cursor move by one, from (3, 7) to (4, 8).
  EXPECT_EQ(t.Bg(26, 81), 4);
  EXPECT_EQ(t.Row(1, 90), " \xfe Hello \xc4\xc4");
  EXPECT_EQ(t.Cursor().row, 4);
  EXPECT_EQ(t.Cursor().col, 8);

  s.border = 0;
  console.Draw(s);
  t.Settle();
  EXPECT_EQ(t.Bg(0, 0), 0);
}

TEST(ConsoleTty, ProgramEndedLeavesTheLastScreen) {
  PtyTerminal t(25, 80, "xterm-256color");
  pc::MachineConfig cfg;
  rig::SimClock clock;
  cfg.clock = &clock;
  pc::Machine m(cfg);
  {
    // The inner scope destroys the console first, so the checks below also cover what its
    // destructor leaves on the terminal.
    TtyConsole console(On(t));
    ASSERT_EQ(console.Open(), "");
    // Text memory holds a character byte followed by its attribute byte for each cell.
    m.video().Text()[0] = 0xFE;
    m.video().Text()[1] = 0x1E;
    m.video().Text()[2] = 'K';
    m.video().Text()[3] = 0x07;
    console.Present(m.video());
    t.Settle();
    console.ProgramEnded(m.video());
    EXPECT_FALSE(console.IsOpen());
  }
  std::string out = t.Settle();
  EXPECT_NE(out.find("\x1b[?1049l"), std::string::npos) << "left the alternate screen";
  // Cells are read from the active screen, now the normal one, so the picture must have been
  // written there as well.
  EXPECT_EQ(t.Row(0, 80),
            "\xfe"
            "K")
      << "the picture is in the normal screen";
  EXPECT_EQ(t.Fg(0, 0), 14);
  EXPECT_EQ(t.Bg(0, 0), 1);
}

class ConsoleKeys : public testing::Test {
 protected:
  ConsoleKeys() : t_(25, 80, "xterm-256color"), m_(Config()) {}
  pc::MachineConfig Config() {
    pc::MachineConfig cfg;
    cfg.clock = &clock_;
    return cfg;
  }
  // Declared before m_, so the clock exists when Config takes its address and outlives the machine
  // that points to it.
  rig::SimClock clock_;
  PtyTerminal t_;
  pc::Machine m_;
};

TEST_F(ConsoleKeys, DecodedIntoTheBiosBuffer) {
  TtyConsole console(On(t_));
  ASSERT_EQ(console.Open(), "");
  t_.Type("\x1b[15;5~a\x1bx\x1b[1;2P\r");
  // Gives the typed bytes time to cross the pty, since the single Pump below takes only what has
  // arrived.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  console.Pump(m_.keyboard());
  // Each word is a scan code above an ASCII byte, with 0 for keys that have no character. In
  // order: Ctrl+F5, a, Alt+X, Shift+F1 and Enter.
  EXPECT_EQ(m_.keyboard().Contents(), (std::vector<uint16_t>{0x6200, 0x1E61, 0x2D00, 0x5400, 0x1C0D}));
}

TEST_F(ConsoleKeys, LoneEscIsTheEscKey) {
  TtyConsole console(On(t_));
  ASSERT_EQ(console.Open(), "");
  t_.Type("\x1b");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  console.Pump(m_.keyboard());
  // An ESC byte also begins every key sequence, so with nothing after it this one Pump must settle
  // on the key itself.
  EXPECT_EQ(m_.keyboard().Contents(), std::vector<uint16_t>{0x011B});
}

TEST_F(ConsoleKeys, KeysWaitWhileTheBufferIsFull) {
  TtyConsole console(On(t_));
  ASSERT_EQ(console.Open(), "");
  t_.Type("abcdefghijklmnopqrst");  // 20 keys, the buffer holds 15
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  console.Pump(m_.keyboard());
  EXPECT_EQ(m_.keyboard().Count(), 15);
  EXPECT_EQ(console.PollEvents(), POLLIN) << "still reading: the queue has room";
  // Takes out a to e. The ten keys f to o remain, and the next Pump adds the five that waited, p
  // to t, making 15 again with none lost or reordered.
  for (int i = 0; i < 5; ++i) m_.keyboard().Read();
  console.Pump(m_.keyboard());
  std::vector<uint16_t> keys = m_.keyboard().Contents();
  ASSERT_EQ(keys.size(), 15u);
  EXPECT_EQ(keys.front() & 0xFF, 'f');
  EXPECT_EQ(keys.back() & 0xFF, 't');
}

TEST_F(ConsoleKeys, LocksFromTheOptionAndInsertToggle) {
  TtyConsoleOptions o = On(t_);
  o.locks = pc::shift::kNumLock | pc::shift::kCapsLock;
  TtyConsole console(o);
  ASSERT_EQ(console.Open(), "");
  // Cleared before the first Pump, so the flags checked next can only come from the option.
  m_.keyboard().SetShiftFlags(0);
  console.Pump(m_.keyboard());
  EXPECT_EQ(m_.keyboard().ShiftFlags(), pc::shift::kNumLock | pc::shift::kCapsLock);
  // The program changes them (the incoming-call lights): the console leaves them be.
  m_.keyboard().SetShiftFlags(pc::shift::kScrollLock);
  t_.Type("\x1b[2~");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  console.Pump(m_.keyboard());
  // Num Lock and Caps Lock have not come back, so the option is applied once and not on each Pump.
  // Insert flips its own flag and also puts its key word in the buffer.
  EXPECT_EQ(m_.keyboard().ShiftFlags(), pc::shift::kScrollLock | pc::shift::kInsert);
  EXPECT_EQ(m_.keyboard().Contents(), std::vector<uint16_t>{0x5200});
}

TEST(ConsoleTty, OpenFailsWithOneLineReasons) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  TtyConsoleOptions o;
  o.in_fd = p[0];
  o.out_fd = p[1];
  TtyConsole not_tty(o);
  std::string err = not_tty.Open();
  EXPECT_NE(err.find("not a terminal"), std::string::npos) << err;
  close(p[0]);
  close(p[1]);

  // This is a real terminal of the right size, so only the type name can make Open fail, and the
  // message has to name it.
  PtyTerminal t(25, 80, "no-such-terminal-type");
  TtyConsole unknown(On(t));
  err = unknown.Open();
  EXPECT_NE(err.find("no-such-terminal-type"), std::string::npos) << err;
  EXPECT_EQ(err.find('\n'), std::string::npos);
  EXPECT_FALSE(unknown.IsOpen());
}

}  // namespace
}  // namespace host
