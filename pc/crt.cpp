#include "pc/crt.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "common/ascii.h"
#include "pc/console_device.h"
#include "pc/machine.h"
#include "pc/video.h"

namespace pc {

namespace {
constexpr uint8_t kNormalAttr = 0x07;
constexpr uint8_t kBlinkBit = 0x80;
using common::ascii::kBel, common::ascii::kBs, common::ascii::kLf, common::ascii::kCr;
}  // namespace

Crt::Crt(Machine& m) : m_(m) {
  win_y2_ = ScreenHeight();
  last_mode_ = video().Mode() | (ScreenHeight() > 25 ? kFont8x8 : 0);
}

Video& Crt::video() { return m_.video(); }
int Crt::ScreenWidth() const { return Video::kColumns; }
int Crt::ScreenHeight() const { return m_.video().Rows(); }

// ---- window and cursor ----

void Crt::Window(int x1, int y1, int x2, int y2) {
  if (x1 < 1 || y1 < 1 || x1 > x2 || y1 > y2 || x2 > ScreenWidth() || y2 > ScreenHeight()) return;
  win_x1_ = x1;
  win_y1_ = y1;
  win_x2_ = x2;
  win_y2_ = y2;
  GotoXY(1, 1);
}

void Crt::GotoXY(int x, int y) {
  if (x < 1 || y < 1 || x > win_x2_ - win_x1_ + 1 || y > win_y2_ - win_y1_ + 1) return;
  // One 1 is taken off for each of the two 1-based values: x = 1 in a window starting at column 10
  // gives screen column 9. WhereX and WhereY undo the same sum.
  video().SetCursor(win_y1_ + y - 2, win_x1_ + x - 2);
}

int Crt::WhereX() { return video().CursorCol() + 2 - win_x1_; }
int Crt::WhereY() { return video().CursorRow() + 2 - win_y1_; }

// The background bits (70h) are kept, but the blink bit is set afresh each time: colour 20 on
// black gives 84h, and a following colour 4 gives 04h.
void Crt::TextColor(int colour) { attr_ = uint8_t((attr_ & 0x70) | (colour & 0x0F) | (colour > 0x0F ? kBlinkBit : 0)); }

void Crt::TextBackground(int colour) { attr_ = uint8_t((attr_ & 0x8F) | ((colour & 0x07) << 4)); }

// ---- clearing and modes ----

void Crt::ClrScr() {
  // A line count of 0 blanks the whole rectangle, as in the int 10h scroll call.
  video().Scroll(ScrollDirection::kUp, 0, attr_, {win_y1_ - 1, win_x1_ - 1, win_y2_ - 1, win_x2_ - 1});
  video().SetCursor(win_y1_ - 1, win_x1_ - 1);
}

void Crt::ClrEol() {
  Video& v = video();
  int row = v.CursorRow();
  if (row >= v.Rows()) return;
  uint8_t* line = v.Text() + size_t(row) * Video::kColumns * 2;
  for (int col = v.CursorCol(); col < win_x2_; ++col) {
    line[col * 2] = ' ';
    line[col * 2 + 1] = attr_;
  }
}

void Crt::TextMode(int mode) {
  Regs r;
  r.ax = uint16_t(mode & 0x7F);  // int 10h 00h: set mode, clear
  m_.Intr(0x10, r);
  // The font comes after the mode set, which would otherwise put the standard font back. Both must
  // precede the window reset below, since ScreenHeight reads the resulting number of rows.
  if (mode & kFont8x8) {
    r = {};
    r.ax = 0x1112;  // 8x8 ROM font: 43 rows on EGA, 50 on VGA
    m_.Intr(0x10, r);
  }
  last_mode_ = mode;
  attr_ = kNormalAttr;
  win_x1_ = 1;
  win_y1_ = 1;
  win_x2_ = ScreenWidth();
  win_y2_ = ScreenHeight();
  ClrScr();
}

// ---- writing ----

void Crt::LineFeed(int& row, std::string_view rest) {
  if (++row <= win_y2_ - 1) return;
  row = win_y2_ - 1;
  // A scroll held back needs the window as wide as the screen, wholly on it,
  // and higher than the scrolls held. It pays where another comes in this
  // write: with one held already, or with a line feed or a full line of text
  // still to come.
  if (held_scrolls_ == kHeldScrollsMax) ReleaseScrolls();
  const bool more = held_scrolls_ > 0 || rest.size() >= size_t(Video::kColumns) ||
                    (!rest.empty() && std::memchr(rest.data(), kLf, rest.size()) != nullptr);
  if (more && win_x1_ == 1 && win_x2_ == Video::kColumns && win_y2_ <= video().Rows() &&
      held_scrolls_ + 1 < win_y2_ - win_y1_ + 1 && !m_.config().reference) {
    // The new row blank in the attribute.
    Video::FillBlank(held_rows_.data() + size_t(held_scrolls_++) * Video::kColumns * 2, size_t(Video::kColumns) * 2,
                     attr_);
    return;
  }
  if (held_scrolls_ > 0) ReleaseScrolls();
  video().Scroll(ScrollDirection::kUp, 1, attr_, {win_y1_ - 1, win_x1_ - 1, win_y2_ - 1, win_x2_ - 1});
}

uint8_t* Crt::RowCells(uint8_t* text, int row) {
  if (held_scrolls_ > 0) [[unlikely]]
    return held_rows_.data() + size_t(held_scrolls_ - 1) * Video::kColumns * 2;
  return text + size_t(row) * Video::kColumns * 2;
}

void Crt::ReleaseScrolls() {
  const int n = held_scrolls_;
  held_scrolls_ = 0;
  // The window moves up by n rows, and the n rows held come in at its foot.
  Video& v = video();
  v.Scroll(ScrollDirection::kUp, n, attr_, {win_y1_ - 1, 0, win_y2_ - 1, Video::kColumns - 1});
  std::memcpy(v.Text() + size_t(win_y2_ - n) * Video::kColumns * 2, held_rows_.data(), size_t(n) * Video::kColumns * 2);
}

namespace {
// The characters Put acts on rather than shows.
constexpr uint32_t kControls = 1u << kBel | 1u << kBs | 1u << kLf | 1u << kCr;
constexpr bool IsControl(char c) { return uint8_t(c) < 32 && (kControls >> uint8_t(c) & 1); }

// The four bytes of `x` in the even bytes of the result (in memory order on
// a little-endian machine), zeros between them: four characters ready for
// their attributes.
constexpr uint64_t Spread(uint32_t x) {
  uint64_t t = x;
  t = (t | t << 16) & 0x0000FFFF0000FFFF;
  return (t | t << 8) & 0x00FF00FF00FF00FF;
}

// Writes the cells of the characters from `p` on, up to `limit` or the first
// control, with attribute `attr` from `cell` on; returns where it stopped.
// Eight characters at a time while none of them is below 14 (no control
// among them), the rest one by one.
const char* PutCells(const char* p, const char* limit, uint8_t attr, uint8_t* cell) {
  if constexpr (std::endian::native == std::endian::little) {
    constexpr uint64_t kOnes = 0x0101010101010101, kTops = 0x8080808080808080;
    const uint64_t attrs = uint64_t(attr) * 0x0100010001000100;
    for (; limit - p >= 8; p += 8, cell += 16) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      if ((w - kOnes * 14) & ~w & kTops) break;
      const uint64_t low = Spread(uint32_t(w)) | attrs, high = Spread(uint32_t(w >> 32)) | attrs;
      std::memcpy(cell, &low, 8);
      std::memcpy(cell + 8, &high, 8);
    }
  }
  for (; p != limit && !IsControl(*p); ++p, cell += 2) {
    cell[0] = uint8_t(*p);
    cell[1] = attr;
  }
  return p;
}
}  // namespace

void Crt::Put(std::string_view s, int& row, int& col) {
  Video& v = video();
  // Scrolling keeps the mode; only the bell's wait lets anything change it.
  uint8_t* text = v.Text();
  int rows = v.Rows();
  const char* p = s.data();
  const char* const end = p + s.size();
  while (p != end) {
    const char c = *p;
    if (IsControl(c)) {
      ++p;
      switch (c) {
        case kBel:
          if (held_scrolls_ > 0) ReleaseScrolls();
          v.SetCursor(row, col);
          Bell();
          text = v.Text();
          rows = v.Rows();
          break;
        case kBs:
          if (col > win_x1_ - 1) --col;
          break;
        case kLf: LineFeed(row, std::string_view(p, size_t(end - p))); break;
        default: col = win_x1_ - 1; break;  // CR
      }
      continue;
    }
    // A run of shown characters up to the window's right edge (at least one:
    // a cursor at or past the edge wraps after its character), in one loop
    // over the cells.
    const size_t room = std::min(size_t(std::max(win_x2_ - col, 1)), size_t(end - p));
    const char* const limit = p + room;
    const char* run_end = p;
    const uint8_t attr = attr_;
    const bool row_shown = row >= 0 && row < rows;
    if (row_shown && col >= 0 && col + int(room) <= Video::kColumns) {
      run_end = PutCells(p, limit, attr, RowCells(text, row) + size_t(col) * 2);
    } else {
      // Partly off the screen: only the cells on it are written.
      for (; run_end != limit && !IsControl(*run_end); ++run_end) {
        const int at = col + int(run_end - p);
        if (!row_shown || at < 0 || at >= Video::kColumns) continue;
        uint8_t* cell = RowCells(text, row) + size_t(at) * 2;
        cell[0] = uint8_t(*run_end);
        cell[1] = attr;
      }
    }
    const int n = int(run_end - p);
    p = run_end;
    col += n;
    if (col > win_x2_ - 1) {
      col = win_x1_ - 1;
      LineFeed(row, std::string_view(p, size_t(end - p)));
    }
  }
  if (held_scrolls_ > 0) ReleaseScrolls();
}

void Crt::Write(char c) { Write(std::string_view(&c, 1)); }

void Crt::Write(std::string_view s) {
  int row = video().CursorRow(), col = video().CursorCol();
  Put(s, row, col);
  video().SetCursor(row, col);
}

void Crt::WriteLn(std::string_view s) {
  int row = video().CursorRow(), col = video().CursorCol();
  Put(s, row, col);
  Put("\r\n", row, col);
  video().SetCursor(row, col);
}

void Crt::SysopLine(std::string_view s) {
  WriteLn(s);
  if (ConsoleDevice* console = m_.config().console) console->SysopMessage(s);
}

// ---- keyboard, time, speaker ----

bool Crt::KeyPressed() {
  if (pending_scan_ >= 0) return true;
  Regs r;
  r.set_ah(0x01);
  m_.Intr(0x16, r);  // an empty test is an idle hint
  return !r.zf();
}

char Crt::ReadKey() {
  if (pending_scan_ >= 0) {
    char scan = char(pending_scan_);
    pending_scan_ = -1;
    return scan;
  }
  Regs r;
  r.set_ah(0x00);
  m_.Intr(0x16, r);
  // An extended key has character 0. Its scan code waits for the next ReadKey, and until then
  // KeyPressed answers true without asking the BIOS: F1 reads as 0, then 3Bh.
  if (r.al() == 0) pending_scan_ = r.ah();
  return char(r.al());
}

void Crt::Delay(int ms) {
  if (ms > 0) m_.Sleep(int64_t(ms) * 1000);
}

void Crt::Sound(int hz) {
  if (ConsoleDevice* console = m_.config().console) console->Tone(hz > 0 ? hz : 0);
}

void Crt::NoSound() { Sound(0); }

void Crt::Bell() {
  Sound(kBellHz);
  Delay(kBellMs);
  NoSound();
}

}  // namespace pc
