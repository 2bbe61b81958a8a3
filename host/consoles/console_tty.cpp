/*
 * Draws snapshots of the PC screen on a real terminal through curses and turns the terminal's raw
 * bytes into BIOS key codes. Open takes the terminal; Pump, Draw and End do nothing while screen_
 * is null. Input runs from ReadInput through the decoder into queue_, and Pump moves it into the
 * BIOS buffer as room allows. Output runs from Present to Draw, which compares the snapshot with a
 * shadow copy and redraws only what differs. End draws the last screen, leaves curses and closes
 * the console.
 */
#include "host/consoles/console_tty.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <cstring>

#include "common/text.h"
#include "host/stop_signals.h"
#include "pc/keyboard.h"
#include "pc/video.h"

#define NCURSES_WIDECHAR 1
#include <curses.h>

namespace host {

namespace {

// curses colour numbers of the PC colours 0..7.
constexpr std::array<short, 8> kCursesOrder = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                               COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};
// The nearest xterm-256 colours to the 16 PC colours, so the screen looks
// the same whatever palette the terminal's theme gives colours 0..15.
constexpr std::array<short, 16> kXterm256 = {16, 19, 34, 37, 124, 127, 130, 248, 240, 63, 83, 87, 203, 207, 227, 231};

bool Utf8Locale() {
  const char* cs = nl_langinfo(CODESET);
  return cs && (std::strcmp(cs, "UTF-8") == 0 || std::strcmp(cs, "utf8") == 0);
}

// ncursesw draws Unicode only under a UTF-8 locale.
void UseUtf8Locale() {
  // Only LC_CTYPE is set, so number and message formats stay as they were. The user's own locale
  // comes first; C.UTF-8 replaces it when it cannot be set or uses another character set.
  if (!std::setlocale(LC_CTYPE, "") || !Utf8Locale()) std::setlocale(LC_CTYPE, "C.UTF-8");
}

bool TerminalSize(int fd, int& lines, int& cols) {
  winsize ws{};
  // A terminal whose size was never set can report 0 rows or columns. That counts as unknown, and
  // the caller's values stay untouched.
  if (ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) return false;
  lines = ws.ws_row;
  cols = ws.ws_col;
  return true;
}

// curses cursor visibility for a BIOS cursor: 1 = underline, 2 = block
// (start line in the upper half of the cell).
int CursorMode(uint16_t shape) {
  // Shape 0x0607 has start 6 and end 7, so the cell is 8 lines high and 6 >= 4 gives an underline;
  // 0x0007 starts at 0 and gives a block. In a 16-line cell, 0x0D0E starts at 13, which is again
  // an underline.
  int start = shape >> 8 & 0x1F, end = shape & 0x1F;
  int cell = end <= 7 ? 8 : 16;
  return start < cell / 2 ? 2 : 1;
}

}  // namespace

TtyConsole::TtyConsole(TtyConsoleOptions options) : options_(options) {}

TtyConsole::~TtyConsole() { Close(); }

std::string TtyConsole::Open() {
  if (screen_) return "";
  // One missing descriptor is enough to use the controlling terminal for both directions, even if
  // the other one was given.
  if (options_.in_fd < 0 || options_.out_fd < 0) {
    int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::string("no terminal for the console (/dev/tty: ") + std::strerror(errno) + ")";
    in_fd_ = out_fd_ = fd;
    own_fds_ = true;
  } else {
    if (!isatty(options_.in_fd)) return "the console's input is not a terminal";
    if (!isatty(options_.out_fd)) return "the console's output is not a terminal";
    in_fd_ = options_.in_fd;
    out_fd_ = options_.out_fd;
    own_fds_ = false;
  }
  // curses gets FILEs of its own on copies of the descriptors, so closing
  // them never closes the caller's descriptors.
  int in_copy = fcntl(in_fd_, F_DUPFD_CLOEXEC, 0);
  int out_copy = fcntl(out_fd_, F_DUPFD_CLOEXEC, 0);
  if (in_copy >= 0) in_file_ = fdopen(in_copy, "r");
  if (out_copy >= 0) out_file_ = fdopen(out_copy, "w");
  if (!in_file_ || !out_file_) {
    // The text is built before the closes below, which may change errno. fdopen owns a descriptor
    // only when it succeeds, so a copy without a FILE is closed directly.
    std::string why = std::string("cannot use the terminal: ") + std::strerror(errno);
    if (in_file_)
      std::fclose(in_file_);
    else if (in_copy >= 0)
      ::close(in_copy);
    if (out_file_)
      std::fclose(out_file_);
    else if (out_copy >= 0)
      ::close(out_copy);
    in_file_ = out_file_ = nullptr;
    if (own_fds_) ::close(in_fd_);
    in_fd_ = out_fd_ = -1;
    return why;
  }
  UseUtf8Locale();
  termios before{};
  // The modes are read before newterm and raw() change them, so a crash puts back what the user
  // had.
  bool have_before = tcgetattr(out_fd_, &before) == 0;
  screen_ = newterm(nullptr, out_file_, in_file_);
  if (!screen_) {
    const char* term = std::getenv("TERM");
    Close();
    return std::string("the terminal type '") + (term ? term : "") + "' is not known to curses (set TERM)";
  }
  set_term(screen_);
  // raw() delivers Ctrl-C, Ctrl-Z and Ctrl-S as bytes instead of signals or flow control, and
  // nonl() keeps Enter a CR instead of turning it into LF.
  raw();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, FALSE);  // keys are decoded from the raw bytes
  nodelay(stdscr, TRUE);
  leaveok(stdscr, FALSE);
  SetUpColours();
  erase();
  drawn_ = false;
  // A crash must not leave the sysop's terminal raw, in the alternate
  // screen, with the cursor hidden and the colours of the last cell.
  if (have_before) {
    std::string reset;
    for (const char* cap : {"sgr0", "cnorm", "rmcup"}) {
      const char* seq = tigetstr(cap);
      // tigetstr returns null for a capability the terminal lacks and -1 for a name that is no
      // string capability; neither may be appended.
      if (seq && seq != reinterpret_cast<const char*>(-1)) reset += seq;
    }
    crash_slot_ = RestoreTerminalOnCrash(out_fd_, before, reset);
  }
  return "";
}

void TtyConsole::SetUpColours() {
  colours_ = ColourMode::kNone;
  if (!has_colors() || start_color() != OK) return;
  // Each mode needs a pair for every combination, 16 * 16 = 256 or 8 * 8 = 64, so colours and
  // pairs must both suffice before a mode is chosen.
  if (COLORS >= 256 && COLOR_PAIRS >= 256) {
    colours_ = ColourMode::k256;
  } else if (COLORS >= 16 && COLOR_PAIRS >= 256) {
    colours_ = ColourMode::k16;
  } else if (COLORS >= 8 && COLOR_PAIRS >= 64) {
    colours_ = ColourMode::k8;
  } else {
    return;
  }
  // Pair bg * n + fg; pair 0 is curses' own, so black on black is drawn as
  // a blank in light grey on black instead.
  int n = colours_ == ColourMode::k8 ? 8 : 16;
  for (int bg = 0; bg < n; ++bg) {
    for (int fg = 0; fg < n; ++fg) {
      // DrawCell and DrawFrame compute the same index and must change together with this one.
      // White on blue, 15 on 1, is pair 31 with sixteen colours.
      int pair = bg * n + fg;
      if (pair == 0) continue;
      short f, b;
      switch (colours_) {
        case ColourMode::k256:
          f = kXterm256[size_t(fg)];
          b = kXterm256[size_t(bg)];
          break;
        case ColourMode::k16:
          // The low three bits are put in curses order and bit 3 stays the bright half: light red
          // 12 becomes COLOR_RED 1 + 8 = 9.
          f = short(kCursesOrder[size_t(fg & 7)] + (fg & 8));
          b = short(kCursesOrder[size_t(bg & 7)] + (bg & 8));
          break;
        default:
          f = kCursesOrder[size_t(fg)];
          b = kCursesOrder[size_t(bg)];
          break;
      }
      init_pair(short(pair), f, b);
    }
  }
}

// endwin works on the current screen, hence set_term first. The crash slot is given up only after
// endwin, so until then a crash can still restore the terminal.
void TtyConsole::EndCurses() {
  if (!screen_) return;
  set_term(screen_);
  endwin();
  ForgetTerminal(crash_slot_);
  crash_slot_ = -1;
  delscreen(screen_);
  screen_ = nullptr;
}

// Curses ends before the FILEs are closed because endwin still writes to out_file_. Closing in_fd_
// is enough for /dev/tty, since out_fd_ is then the same descriptor. Calling this again does no
// harm: the handles are reset to null or -1.
void TtyConsole::Close() {
  EndCurses();
  if (in_file_) std::fclose(in_file_);
  if (out_file_) std::fclose(out_file_);
  in_file_ = out_file_ = nullptr;
  if (own_fds_ && in_fd_ >= 0) ::close(in_fd_);
  in_fd_ = out_fd_ = -1;
  own_fds_ = false;
  drawn_ = false;
}

// A full queue leaves further bytes in the terminal. Asking for POLLIN then would report them as
// ready at once, though nobody could take them.
short TtyConsole::PollEvents() { return screen_ && !input_closed_ && queue_.size() < kMaxQueued ? POLLIN : 0; }

// Moves waiting input into queue_ without blocking, apart from the short wait inside an escape
// sequence. The limit is tested before each read, so the keys from one read of up to 256 bytes may
// carry the queue past kMaxQueued.
void TtyConsole::ReadInput() {
  uint8_t buf[256];
  decoded_.clear();
  while (!input_closed_ && queue_.size() + decoded_.size() < kMaxQueued) {
    pollfd p{in_fd_, POLLIN, 0};
    int ready = poll(&p, 1, 0);
    if (ready <= 0 && decoder_.Pending()) {
      // An escape sequence has begun; its rest is normally already on its way.
      ready = poll(&p, 1, kEscapeWaitMs);
      if (ready <= 0) decoder_.Flush(decoded_);
    }
    if (ready <= 0) break;
    // POLLIN is tested before the input is given up, so bytes sent just before a hangup are still
    // read.
    if (!(p.revents & POLLIN)) {
      input_closed_ = true;  // hung up or error, nothing to read
      break;
    }
    ssize_t n = ::read(in_fd_, buf, sizeof buf);
    if (n <= 0) {
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      input_closed_ = true;
      break;
    }
    decoder_.Feed(buf, size_t(n), decoded_);
  }
  queue_.insert(queue_.end(), decoded_.begin(), decoded_.end());
}

void TtyConsole::Pump(pc::Keyboard& kb) {
  if (!screen_) return;
  // The starting locks are added once, at the first Pump with a screen, so a lock switched off
  // later is not forced on again.
  if (!locks_applied_) {
    kb.SetShiftFlags(kb.ShiftFlags() |
                     (options_.locks & (pc::shift::kCapsLock | pc::shift::kNumLock | pc::shift::kScrollLock)));
    locks_applied_ = true;
  }
  const int64_t now_us =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count();
  // Looking costs a system call, so it happens about once a millisecond at most, unless look_ asks
  // for it or a half-read sequence waits for its end. Keys already queued are handed over below in
  // either case.
  if (look_ || decoder_.Pending() || now_us - last_look_us_ >= 1000) {
    look_ = false;
    last_look_us_ = now_us;
    ReadInput();
  }
  while (!queue_.empty() && !kb.Full()) {
    uint16_t key = queue_.front();
    // A key leaves queue_ only once Store has taken it, so a refused key stays first and the order
    // holds.
    if (!kb.Store(key)) break;
    queue_.pop_front();
    // The BIOS toggles the insert state with the Ins key.
    if (key == bios_key::kIns) kb.SetShiftFlags(kb.ShiftFlags() ^ pc::shift::kInsert);
  }
}

// The bell rings only on the step from silence to sound: 0, 440, 880, 0, 440 beeps twice. tone_hz_
// is kept up to date even when no bell is wanted.
void TtyConsole::Tone(int hz) {
  if (screen_ && options_.speaker == SpeakerStyle::kBell && hz > 0 && tone_hz_ == 0) {
    set_term(screen_);
    beep();
  }
  tone_hz_ = hz;
}

// Decides what is shown and where, without drawing. An 80x25 screen needs an 82x27 terminal for
// the frame, which moves the origin to 1,1; on 80x20 it is partial, with 19 rows and the notice
// line.
TtyConsole::Layout TtyConsole::LayoutFor(const ScreenSnapshot& s, int term_lines, int term_cols) const {
  Layout l;
  l.term_lines = term_lines;
  l.term_cols = term_cols;
  l.partial = term_cols < s.columns || term_lines < s.rows;
  if (!l.partial) {
    l.shown_rows = s.rows;
    l.shown_cols = s.columns;
    l.frame = options_.border == BorderStyle::kFrame && term_cols >= s.columns + 2 && term_lines >= s.rows + 2;
    l.origin_y = l.origin_x = l.frame ? 1 : 0;
    return l;
  }
  // The last line says that only part is shown; the rows shown follow the
  // cursor so the line being typed on stays in view.
  l.shown_rows = std::max(0, std::min(s.rows, term_lines - 1));
  l.shown_cols = std::min(s.columns, term_cols);
  if (l.shown_rows > 0) {
    // Starting from the last window makes it scroll only when the cursor leaves it. With 25 rows,
    // 19 shown, top 0 and the cursor on row 24, top becomes 24 - 19 + 1 = 6, also the highest
    // value the clamp allows.
    int top = layout_.top;
    if (s.cursor_row >= top + l.shown_rows) top = s.cursor_row - l.shown_rows + 1;
    if (s.cursor_row < top) top = s.cursor_row;
    l.top = std::clamp(top, 0, s.rows - l.shown_rows);
  }
  return l;
}

void TtyConsole::DrawCell(int y, int x, uint8_t ch, uint8_t attr, const ScreenSnapshot& s) {
  CellLook look = LookOf(attr, s.mono, s.blink_enabled);
  attr_t a = A_NORMAL;
  if (look.blink) a |= A_BLINK;
  if (look.underline) a |= A_UNDERLINE;
  short pair = 0;
  wchar_t glyph = wchar_t(common::kCp437Glyphs[ch]);
  switch (colours_) {
    case ColourMode::k256:
    case ColourMode::k16: pair = short(look.bg * 16 + look.fg); break;
    case ColourMode::k8:
      // Eight colours have no bright half: bright text turns bold and a bright background loses
      // its brightness. Yellow 14 on blue 1 is pair 1 * 8 + 6 = 14 with bold.
      if (look.fg >= 8) a |= A_BOLD;
      pair = short((look.bg & 7) * 8 + (look.fg & 7));
      if (pair == 0 && look.fg == 8) {
        // Bold black on black would need pair 0, curses' own: dark grey text
        // is drawn as dim light grey instead, so it stays readable.
        pair = 7;
        a = (a & ~A_BOLD) | A_DIM;
      }
      break;
    case ColourMode::kNone:
      if (look.fg >= 8) a |= A_BOLD;
      // Without colours only black on a lit background, such as attribute 0x70, is set apart by
      // reverse video.
      if (look.bg != 0 && look.fg == 0) a |= A_REVERSE;
      break;
  }
  if (colours_ != ColourMode::kNone && pair == 0) {
    glyph = L' ';  // black on black shows nothing but the background
    pair = 7;
  }
  if (colours_ == ColourMode::kNone && look.fg == 0 && look.bg == 0) glyph = L' ';
  wchar_t text[2] = {glyph, L'\0'};
  cchar_t cc;
  setcchar(&cc, text, a, pair, nullptr);
  mvadd_wch(y, x, &cc);
}

// Paints a ring of blanks one cell outside the shown screen, so layout_ must be current. Only the
// background shows; the foreground is chosen to keep clear of pair 0: with sixteen colours, border
// 0 gives pair 7 and border 1 gives pair 16.
void TtyConsole::DrawFrame(uint8_t border) {
  uint8_t colour = border & 0x0F;
  short pair = 0;
  attr_t a = A_NORMAL;
  if (colours_ == ColourMode::k256 || colours_ == ColourMode::k16) {
    pair = short(colour * 16 + (colour == 0 ? 7 : 0));
  } else if (colours_ == ColourMode::k8) {
    pair = short((colour & 7) * 8 + ((colour & 7) == 0 ? 7 : 0));
  } else if (colour != 0) {
    a = A_REVERSE;
  }
  cchar_t cc;
  wchar_t blank[2] = {L' ', L'\0'};
  setcchar(&cc, blank, a, pair, nullptr);
  int bottom = layout_.origin_y + layout_.shown_rows, right = layout_.origin_x + layout_.shown_cols;
  for (int x = 0; x <= right; ++x) {
    mvadd_wch(0, x, &cc);
    mvadd_wch(bottom, x, &cc);
  }
  for (int y = 1; y < bottom; ++y) {
    mvadd_wch(y, 0, &cc);
    mvadd_wch(y, right, &cc);
  }
}

void TtyConsole::DrawNotice(const ScreenSnapshot& s) {
  std::string notice;
  if (layout_.partial) {
    notice = "Screen " + std::to_string(s.columns) + "x" + std::to_string(s.rows) + " shown in part (rows " +
             std::to_string(layout_.top + 1) + "-" + std::to_string(layout_.top + layout_.shown_rows) + ", columns 1-" +
             std::to_string(layout_.shown_cols) + "): the terminal is " + std::to_string(layout_.term_cols) + "x" +
             std::to_string(layout_.term_lines);
    // This cuts or pads to the full width, so the bar spans the line and a shorter text covers the
    // rest of a longer one.
    notice.resize(size_t(layout_.term_cols), ' ');
  }
  if (notice == notice_) return;
  notice_ = notice;
  if (notice.empty()) return;
  attr_set(A_REVERSE, 0, nullptr);
  mvaddnstr(layout_.term_lines - 1, 0, notice.c_str(), layout_.term_cols);
  attr_set(A_NORMAL, 0, nullptr);
}

void TtyConsole::Present(pc::Video& video) {
  if (!screen_) return;
  Draw(ScreenSnapshot::Of(video));
}

void TtyConsole::Draw(const ScreenSnapshot& snapshot) {
  if (!screen_) return;
  set_term(screen_);
  int lines = LINES, cols = COLS;
  // The size is asked for at each draw, so a resize is noticed here without a signal. resizeterm
  // changes LINES and COLS, hence the second reading below.
  if (TerminalSize(out_fd_, lines, cols) && (lines != LINES || cols != COLS)) resizeterm(lines, cols);
  lines = LINES;
  cols = COLS;

  // With the video refresh off the adapter shows a black screen.
  ScreenSnapshot blank;
  const ScreenSnapshot* s = &snapshot;
  if (!snapshot.refresh_on) {
    blank = snapshot;
    std::fill(blank.cells.begin(), blank.cells.end(), uint8_t(0));
    blank.cursor_visible = false;
    blank.border = 0;
    s = &blank;
  }

  Layout layout = LayoutFor(*s, lines, cols);
  // The shadow holds only character and attribute bytes. Their place depends on the layout and
  // their look on the blink and mono settings, so a change in any of these makes the cells on
  // screen stale.
  bool full = !drawn_ || layout != layout_ || s->rows != shadow_rows_ || s->blink_enabled != shadow_blink_ ||
              s->mono != shadow_mono_;
  bool changed = full;
  if (full) {
    erase();
    layout_ = layout;
    shadow_.assign(s->cells.size(), 0);
    shadow_rows_ = s->rows;
    shadow_blink_ = s->blink_enabled;
    shadow_mono_ = s->mono;
    // The erase also removed the frame and the notice. -1 matches no border colour and the empty
    // text no notice, so both are drawn again if the layout has them.
    frame_colour_ = -1;
    notice_.clear();
    drawn_ = true;
  }
  for (int r = 0; r < layout_.shown_rows; ++r) {
    int row = layout_.top + r;
    for (int col = 0; col < layout_.shown_cols; ++col) {
      // Each cell is a character byte and an attribute byte: row 2, column 5 of 80 columns is at
      // (160 + 5) * 2 = 330.
      size_t i = size_t(row * s->columns + col) * 2;
      uint8_t ch = s->cells[i], attr = s->cells[i + 1];
      // On a full redraw a match proves nothing, because shadow_ was just filled with zeros and
      // the snapshot may hold zeros too.
      if (!full && shadow_[i] == ch && shadow_[i + 1] == attr) continue;
      shadow_[i] = ch;
      shadow_[i + 1] = attr;
      DrawCell(layout_.origin_y + r, layout_.origin_x + col, ch, attr, *s);
      changed = true;
    }
  }
  if (layout_.frame && frame_colour_ != (s->border & 0x0F)) {
    frame_colour_ = s->border & 0x0F;
    DrawFrame(s->border);
    changed = true;
  }
  std::string before = notice_;
  DrawNotice(*s);
  changed = changed || before != notice_;

  int row = s->cursor_row - layout_.top, col = s->cursor_col;
  bool cursor_shown = s->cursor_visible && row >= 0 && row < layout_.shown_rows && col >= 0 && col < layout_.shown_cols;
  int mode = cursor_shown ? CursorMode(s->cursor_shape) : 0;
  if (mode != cursor_mode_) {
    curs_set(mode);
    cursor_mode_ = mode;
    changed = true;
  }
  int y = cursor_shown ? layout_.origin_y + row : 0, x = cursor_shown ? layout_.origin_x + col : 0;
  int cy, cx;
  getyx(stdscr, cy, cx);
  // Adding cells moves the curses cursor, so it is placed after all drawing. When nothing changed
  // and it already stands right, nothing is sent to the terminal.
  if (changed || cy != y || cx != x) {
    move(y, x);
    wnoutrefresh(stdscr);
    doupdate();
  }
}

// Appends waiting keys to out without a BIOS keyboard, including those Pump had not yet stored,
// and empties the queue.
void TtyConsole::ReadKeys(std::vector<uint16_t>& out) {
  if (!screen_) return;
  ReadInput();
  out.insert(out.end(), queue_.begin(), queue_.end());
  queue_.clear();
}

void TtyConsole::ProgramEnded(pc::Video& video) {
  if (!screen_) return;
  End(ScreenSnapshot::Of(video));
}

void TtyConsole::End(const ScreenSnapshot& s) {
  if (!screen_) return;
  Draw(s);
  set_term(screen_);
  // A terminal with an alternate screen takes the picture away when curses
  // ends; the last screen is printed into the normal screen so it stays.
  const char* rmcup = tigetstr("rmcup");
  bool alternate = rmcup != nullptr && rmcup != reinterpret_cast<const char*>(-1) && *rmcup != '\0';
  EndCurses();
  if (alternate) {
    std::string rows = DumpAnsi(s, {AnsiCharset::kUtf8, AnsiRows::kTerminal});
    // write may take only part of the text, so the loop goes on from done; an error other than an
    // interruption gives up the rest.
    for (size_t done = 0; done < rows.size();) {
      ssize_t n = ::write(out_fd_, rows.data() + done, rows.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += size_t(n);
    }
  }
  Close();
}

}  // namespace host
