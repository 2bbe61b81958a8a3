#include "pc/video.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "pc/console_device.h"
#include "pc/machine.h"

namespace pc {

namespace {

constexpr uint8_t kBlank = 0x20, kNormalAttr = 0x07;
constexpr uint16_t kColourCrtc = 0x3D4, kMonoCrtc = 0x3B4;
constexpr size_t kColourBytes = 0x8000, kMdaBytes = 0x1000;

// Blank text memory as a mode set leaves it, page-aligned in the program's
// constant data: the mode set maps these pages in place of its fill, so
// video memory nothing wrote costs no page of each process's own.
struct alignas(4096) BlankText {
  uint8_t bytes[kColourBytes];
};
constexpr BlankText MakeBlankText() {
  BlankText t{};
  for (size_t i = 0; i < kColourBytes; i += 2) {
    t.bytes[i] = kBlank;
    t.bytes[i + 1] = kNormalAttr;
  }
  return t;
}
constexpr BlankText kBlankText = MakeBlankText();

// Default cursor shapes: lines 6-7 of a colour cell, 11-12 of a mono cell.
constexpr uint16_t kColourCursor = 0x0607, kMonoCursor = 0x0B0C;
constexpr uint8_t kCursorHidden = 0x20;  // bit 5 of the start line
constexpr uint8_t kCursorLineMask = 0x1F;

// The 3x8 mode control register as the BIOS keeps it at 0040:0065.
namespace mode_ctrl {
constexpr uint8_t kHighRes = 0x01, kBlackWhite = 0x04, kVideoEnable = 0x08, kBlink = 0x20;
}  // namespace mode_ctrl
constexpr uint8_t kColourPalette = 0x30;  // 3x9 image at 0040:0066

// Input status register bits.
namespace status {
constexpr uint8_t kDisplayDisabled = 0x01;  // horizontal or vertical retrace
constexpr uint8_t kVerticalRetrace = 0x08;
}  // namespace status
// One vertical retrace every this many status reads (two reads a scan line).
constexpr uint32_t kReadsPerFrame = 32;

// Equipment word at 0040:0010, bits 4-5: initial video mode.
constexpr uint16_t kEquipment = 0x0010;
constexpr uint16_t kEquipVideoMask = 0x0030, kEquipColour80 = 0x0020, kEquipMono = 0x0030;

// The BIOS beep of the teletype BEL: about 900 Hz for 1/32 second.
constexpr int kBeepHz = 896, kBeepMs = 31;

// Where the video ROM keeps the tables the services point to.
constexpr uint16_t kRomSeg = 0xC000;
constexpr uint16_t kStaticTableOff = 0x0100;               // 16 bytes, int 10h 1Bh
constexpr uint16_t kFontOff[] = {0x1000, 0x2000, 0x3000};  // 8x8, 8x14, 8x16 (int 10h 1130h)
// Static functionality table: modes 2, 3 and 7; 200/350/400 scan lines;
// 8 font blocks, 2 active; font loading and cursor emulation; blink toggle
// and display combination code.
constexpr uint8_t kStaticTable[16] = {0x8C, 0x00, 0x00, 0, 0, 0, 0, 0x07, 8, 2, 0x14, 0x0C, 0, 0, 0, 0};
// The first page of the VGA's ROM with that table, to be mapped in place of
// its writes, as the blank text memory is.
struct alignas(4096) VgaRomPage {
  uint8_t bytes[4096];
};
constexpr VgaRomPage MakeVgaRomPage() {
  VgaRomPage page{};
  for (size_t i = 0; i < sizeof kStaticTable; ++i) page.bytes[kStaticTableOff + i] = kStaticTable[i];
  return page;
}
constexpr VgaRomPage kVgaRomImage = MakeVgaRomPage();

// int 10h 12h subfunctions (BL) and their answer.
constexpr uint8_t kEgaInfo = 0x10, kSelectScanLines = 0x30, kRefreshControl = 0x36;
constexpr uint8_t kAlternateDone = 0x12;
constexpr uint8_t kEgaMemory256k = 3, kEgaSwitchesEcd = 0x09;
constexpr uint8_t kDccDone = 0x1A, kStateDone = 0x1B;

uint16_t PageSize(int rows) {
  int bytes = rows * Video::kColumns * 2;
  return uint16_t((bytes + 2047) & ~2047);  // rounded up to 2K, as the BIOS does
}

}  // namespace

// Sixteen cells at a time.
void Video::FillBlank(uint8_t* p, size_t bytes, uint8_t attr) {
  uint8_t cells[32];
  for (size_t i = 0; i < sizeof cells; i += 2) {
    cells[i] = kBlank;
    cells[i + 1] = attr;
  }
  size_t i = 0;
  for (; i + sizeof cells <= bytes; i += sizeof cells) std::memcpy(p + i, cells, sizeof cells);
  for (; i < bytes; i += 2) std::memcpy(p + i, cells, 2);
}

Video::Video(Machine& m, Adapter adapter) : m_(m), adapter_(adapter) {
  next_scan_lines_ = Vga() ? 400 : 350;
  Memory& mem = m_.mem();
  uint16_t equip = mem.Read16(bda::kSeg, kEquipment);
  equip = uint16_t((equip & ~kEquipVideoMask) | (Colour() ? kEquipColour80 : kEquipMono));
  mem.Write16(bda::kSeg, kEquipment, equip);
  if (Vga() && !mem.ShareImageOverZeros(Linear(kRomSeg, 0), kVgaRomImage.bytes, sizeof kVgaRomImage.bytes)) {
    for (size_t i = 0; i < sizeof kStaticTable; ++i)
      mem.Write8(Linear(kRomSeg, uint16_t(kStaticTableOff + i)), kStaticTable[i]);
  }
  if (Colour()) m_.io().Map(kColourStatusPort, 1, this);
  if (!Colour() || Vga()) m_.io().Map(kMonoStatusPort, 1, this);
  SetMode(Colour() ? 3 : 7);
  changes_ = 0;
}

// ---- state ----

uint32_t Video::TextLinear() const { return Mono() ? kMonoVideo : kColourVideo; }
uint8_t* Video::Text() { return m_.mem().Raw(TextLinear()); }
size_t Video::TextBytes() const { return adapter_ == Adapter::kMda ? kMdaBytes : kColourBytes; }

void Video::SetMode(int mode, Clear clear) {
  int wanted = mode & 0x7F;
  if (adapter_ == Adapter::kMda) {
    wanted = 7;  // the monochrome adapter knows one mode
  } else if (wanted != 2 && wanted != 3 && !(wanted == 7 && Vga())) {
    return;  // not a text mode of this model
  }
  mode_ = wanted;
  scan_lines_ = Vga() ? next_scan_lines_ : 350;
  char_height_ = scan_lines_ >= 400 ? 16 : scan_lines_ >= 350 ? 14 : 8;
  rows_ = scan_lines_ / char_height_;
  cursor_.fill({});
  cursor_shape_ = Mono() ? kMonoCursor : kColourCursor;
  border_ = 0;
  blink_ = true;
  refresh_on_ = true;
  if (clear == Clear::kYes && !m_.mem().ShareImage(TextLinear(), kBlankText.bytes, TextBytes()))
    FillBlank(Text(), TextBytes(), kNormalAttr);
  SyncBda();
  Changed();
}

void Video::LoadFont(int char_height) {
  if (!Colour()) return;                    // the MDA has one character set
  if (char_height == 16 && !Vga()) return;  // the EGA has no 8x16 font
  char_height_ = char_height;
  rows_ = scan_lines_ / char_height_;
  SyncBda();
  Changed();
}

void Video::SetRows(int rows) {
  for (int height : {16, 14, 8}) {
    if (scan_lines_ / height != rows) continue;
    if (height == 16 && !Vga()) continue;
    if (Colour()) LoadFont(height);
    return;
  }
}

void Video::SetCursorOf(int page, int row, int col) {
  size_t p = size_t(page & (kPages - 1));
  cursor_[p] = {row & 0xFF, col & 0xFF};
  // Only the page's cursor cell changes in the BIOS data area, as the
  // BIOS's own cursor call does; text output moves the cursor per write.
  Memory& mem = m_.mem();
  mem.Write8(bda::kSeg, uint16_t(bda::kCursorPos + 2 * p), uint8_t(cursor_[p].col));
  mem.Write8(bda::kSeg, uint16_t(bda::kCursorPos + 2 * p + 1), uint8_t(cursor_[p].row));
  Changed();
}

void Video::SetCursorShape(uint16_t shape) {
  cursor_shape_ = shape;
  SyncBda();
  Changed();
}

bool Video::CursorVisible() const {
  uint8_t start = uint8_t(cursor_shape_ >> 8), end = uint8_t(cursor_shape_);
  if (start & kCursorHidden) return false;
  return (start & kCursorLineMask) <= (end & kCursorLineMask);
}

void Video::SetBlink(bool blink) {
  blink_ = blink;
  SyncBda();
  Changed();
}

void Video::SyncBda() {
  Memory& mem = m_.mem();
  mem.Write8(bda::kSeg, bda::kVideoMode, uint8_t(mode_));
  mem.Write16(bda::kSeg, bda::kColumns, kColumns);
  mem.Write16(bda::kSeg, bda::kPageSize, PageSize(rows_));
  mem.Write16(bda::kSeg, bda::kPageSize + 2, 0);  // start of the active page
  for (int p = 0; p < kPages; ++p) {
    mem.Write8(bda::kSeg, uint16_t(bda::kCursorPos + 2 * p), uint8_t(cursor_[size_t(p)].col));
    mem.Write8(bda::kSeg, uint16_t(bda::kCursorPos + 2 * p + 1), uint8_t(cursor_[size_t(p)].row));
  }
  mem.Write16(bda::kSeg, bda::kCursorShape, cursor_shape_);  // end line, then start line
  mem.Write8(bda::kSeg, bda::kActivePage, 0);
  mem.Write16(bda::kSeg, bda::kCrtcBase, Mono() ? kMonoCrtc : kColourCrtc);
  uint8_t ctrl = mode_ctrl::kHighRes | mode_ctrl::kVideoEnable;
  if (mode_ == 2) ctrl |= mode_ctrl::kBlackWhite;
  if (blink_) ctrl |= mode_ctrl::kBlink;
  mem.Write8(bda::kSeg, bda::kModeCtrl, ctrl);
  mem.Write8(bda::kSeg, bda::kModeCtrl + 1, Mono() ? 0 : kColourPalette);
  mem.Write8(bda::kSeg, bda::kRows, uint8_t(rows_ - 1));
  mem.Write16(bda::kSeg, bda::kCharHeight, uint16_t(char_height_));
}

// ---- memory ----

long Video::PageOffset(int page) const {
  long offset = long(page & (kPages - 1)) * PageSize(rows_);
  return offset + long(rows_) * kColumns * 2 <= long(TextBytes()) ? offset : -1;
}

uint8_t* Video::Cell(int page, int row, int col) {
  long base = PageOffset(page);
  if (base < 0 || row < 0 || col < 0 || col >= kColumns) return nullptr;
  long offset = base + (long(row) * kColumns + col) * 2;
  if (offset + 2 > long(TextBytes())) return nullptr;
  return Text() + offset;
}

void Video::WriteCells(int page, uint8_t ch, const uint8_t* attr, int count) {
  const CursorPos& at = cursor_[size_t(page & (kPages - 1))];
  // From the cursor on, along the rows, to the end of the screen at most.
  int cell = at.row * kColumns + at.col;
  int end = std::min(cell + count, rows_ * kColumns);
  for (; cell < end; ++cell) {
    uint8_t* p = Cell(page, cell / kColumns, cell % kColumns);
    if (!p) break;
    p[0] = ch;
    if (attr) p[1] = *attr;
  }
  Changed();
}

void Video::Scroll(ScrollDirection dir, int lines, uint8_t attr, TextRect rect) {
  rect.top = std::max(rect.top, 0);
  rect.left = std::max(rect.left, 0);
  rect.bottom = std::min(rect.bottom, rows_ - 1);
  rect.right = std::min(rect.right, kColumns - 1);
  if (rect.top > rect.bottom || rect.left > rect.right) return;
  int height = rect.bottom - rect.top + 1;
  if (lines <= 0 || lines > height) lines = height;
  size_t width_bytes = size_t(rect.right - rect.left + 1) * 2;
  uint8_t* text = Text();
  auto row_at = [&](int row) { return text + (size_t(row) * kColumns + size_t(rect.left)) * 2; };
  if (width_bytes == size_t(kColumns) * 2) {
    // Whole rows lie one after the other: one move for all of them.
    size_t bytes = size_t(height - lines) * width_bytes;
    if (dir == ScrollDirection::kUp) {
      std::memmove(row_at(rect.top), row_at(rect.top + lines), bytes);
    } else {
      std::memmove(row_at(rect.top + lines), row_at(rect.top), bytes);
    }
  } else if (dir == ScrollDirection::kUp) {
    for (int row = rect.top; row + lines <= rect.bottom; ++row)
      std::memmove(row_at(row), row_at(row + lines), width_bytes);
  } else {
    for (int row = rect.bottom; row - lines >= rect.top; --row)
      std::memmove(row_at(row), row_at(row - lines), width_bytes);
  }
  int first_blank = dir == ScrollDirection::kUp ? rect.bottom - lines + 1 : rect.top;
  for (int row = first_blank; row < first_blank + lines; ++row) FillBlank(row_at(row), width_bytes, attr);
  Changed();
}

void Video::Teletype(uint8_t ch) {
  CursorPos at = cursor_[0];
  auto line_feed = [&] {
    if (++at.row < rows_) return;
    at.row = rows_ - 1;
    // The new line takes the attribute of the cell at the cursor.
    const uint8_t* cell = Cell(0, at.row, std::min(at.col, kColumns - 1));
    Scroll(ScrollDirection::kUp, 1, cell ? cell[1] : kNormalAttr, {0, 0, rows_ - 1, kColumns - 1});
  };
  switch (ch) {
    case 7: Beep(); return;
    case 8:
      if (at.col > 0) --at.col;
      break;
    case 10: line_feed(); break;
    case 13: at.col = 0; break;
    default:
      if (uint8_t* cell = Cell(0, at.row, at.col)) cell[0] = ch;
      if (++at.col >= kColumns) {
        at.col = 0;
        line_feed();
      }
      break;
  }
  SetCursorOf(0, at.row, at.col);
}

void Video::Beep() {
  ConsoleDevice* console = m_.config().console;
  if (console) console->Tone(kBeepHz);
  m_.Sleep(int64_t(kBeepMs) * 1000);
  if (console) console->Tone(0);
}

// ---- int 10h ----

void Video::Int10(Regs& r) {
  switch (r.ah()) {
    case 0x00: SetMode(r.al() & 0x7F, (r.al() & 0x80) ? Clear::kNo : Clear::kYes); break;
    case 0x01: SetCursorShape(r.cx); break;
    case 0x02: SetCursorOf(r.bh(), r.dh(), r.dl()); break;
    case 0x03: {
      const CursorPos& at = cursor_[size_t(r.bh() & (kPages - 1))];
      r.set_dh(uint8_t(at.row));
      r.set_dl(uint8_t(at.col));
      r.cx = cursor_shape_;
      break;
    }
    case 0x05: break;  // one display page: the call is taken and page 0 stays shown
    case 0x06:
    case 0x07:
      Scroll(r.ah() == 0x06 ? ScrollDirection::kUp : ScrollDirection::kDown, r.al(), r.bh(),
             {r.ch(), r.cl(), r.dh(), r.dl()});
      break;
    case 0x08: {
      const CursorPos& at = cursor_[size_t(r.bh() & (kPages - 1))];
      const uint8_t* cell = Cell(r.bh(), at.row, at.col);
      r.set_al(cell ? cell[0] : kBlank);
      r.set_ah(cell ? cell[1] : kNormalAttr);
      break;
    }
    case 0x09: {
      uint8_t attr = r.bl();
      WriteCells(r.bh(), r.al(), &attr, r.cx);
      break;
    }
    case 0x0A: WriteCells(r.bh(), r.al(), nullptr, r.cx); break;
    case 0x0B:
      if (r.bh() == 0 && Colour()) {  // background/border colour; the border in text modes
        border_ = r.bl() & 0x0F;
        Changed();
      }
      break;
    case 0x0E: Teletype(r.al()); break;
    case 0x0F:
      r.set_al(uint8_t(mode_));
      r.set_ah(kColumns);
      r.set_bh(0);
      break;
    case 0x10: Palette(r); break;
    case 0x11: CharGenerator(r); break;
    case 0x12: Alternate(r); break;
    case 0x1A:
      if (!Vga()) break;  // display combination: VGA and later only
      if (r.al() == 0x00) {
        r.set_bl(dcc::kVgaColour);
        r.set_bh(dcc::kNone);
        r.set_al(kDccDone);
      } else if (r.al() == 0x01) {
        r.set_al(kDccDone);
      }
      break;
    case 0x1B:
      if (Vga() && r.bx == 0) StateTable(r);
      break;
    default: break;
  }
}

void Video::Palette(Regs& r) {
  if (!Colour()) return;  // no attribute controller on the MDA
  switch (r.al()) {
    case 0x01:  // overscan (border) register
      border_ = r.bh();
      Changed();
      break;
    case 0x02:  // all palette registers and overscan from ES:DX (17 bytes)
      border_ = m_.mem().Read8(r.es, uint16_t(r.dx + 16));
      Changed();
      break;
    case 0x03:  // blink or intensity for attribute bit 7
      if (r.bl() <= 1) SetBlink(r.bl() == 1);
      break;
    case 0x08:  // read overscan register (VGA)
      if (Vga()) r.set_bh(border_);
      break;
    default: break;
  }
}

void Video::CharGenerator(Regs& r) {
  if (!Colour()) return;
  switch (r.al()) {
    case 0x11:  // 8x14 ROM font, rows recalculated
      LoadFont(14);
      break;
    case 0x12:  // 8x8 ROM font
      LoadFont(8);
      break;
    case 0x14:  // 8x16 ROM font (VGA)
      LoadFont(16);
      break;
    case 0x30: {  // font information
      r.cx = uint16_t(char_height_);
      r.set_dl(uint8_t(rows_ - 1));
      r.es = kRomSeg;
      r.bp = r.bh() == 0x03 ? kFontOff[0] : r.bh() == 0x06 ? kFontOff[2] : kFontOff[1];
      break;
    }
    default: break;
  }
}

void Video::Alternate(Regs& r) {
  if (!Colour()) return;  // the MDA BIOS has no alternate select
  switch (r.bl()) {
    case kEgaInfo:
      r.set_bh(Mono() ? 1 : 0);
      r.set_bl(kEgaMemory256k);
      r.set_ch(0);
      r.set_cl(kEgaSwitchesEcd);
      break;
    case kSelectScanLines:
      if (!Vga() || r.al() > 2) break;
      next_scan_lines_ = r.al() == 0 ? 200 : r.al() == 1 ? 350 : 400;
      r.set_al(kAlternateDone);
      break;
    case kRefreshControl:
      if (!Vga() || r.al() > 1) break;
      refresh_on_ = r.al() == 0;
      Changed();
      r.set_al(kAlternateDone);
      break;
    default: break;
  }
}

void Video::StateTable(Regs& r) {
  uint8_t s[64] = {};
  auto put16 = [&](size_t at, uint16_t v) {
    s[at] = uint8_t(v);
    s[at + 1] = uint8_t(v >> 8);
  };
  put16(0x00, kStaticTableOff);
  put16(0x02, kRomSeg);
  s[0x04] = uint8_t(mode_);
  put16(0x05, kColumns);
  put16(0x07, PageSize(rows_));
  put16(0x09, 0);
  for (int p = 0; p < kPages; ++p) {
    s[0x0B + 2 * p] = uint8_t(cursor_[size_t(p)].col);
    s[0x0C + 2 * p] = uint8_t(cursor_[size_t(p)].row);
  }
  put16(0x1B, cursor_shape_);
  s[0x1D] = 0;
  Memory& mem = m_.mem();
  put16(0x1E, mem.Read16(bda::kSeg, bda::kCrtcBase));
  s[0x20] = mem.Read8(bda::kSeg, bda::kModeCtrl);
  s[0x21] = mem.Read8(bda::kSeg, bda::kModeCtrl + 1);
  s[0x22] = uint8_t(rows_);
  put16(0x23, uint16_t(char_height_));
  s[0x25] = dcc::kVgaColour;
  s[0x26] = dcc::kNone;
  put16(0x27, Mono() ? 0 : 16);
  s[0x29] = kPages;
  s[0x2A] = scan_lines_ >= 400 ? 2 : scan_lines_ >= 350 ? 1 : 0;
  s[0x2D] = uint8_t(0x10 | (blink_ ? 0x20 : 0));  // cursor emulation, blink state
  s[0x31] = kEgaMemory256k;
  for (size_t i = 0; i < sizeof s; ++i) mem.Write8(Linear(r.es, uint16_t(r.di + i)), s[i]);
  r.set_al(kStateDone);
}

// ---- ports ----

uint8_t Video::In(uint16_t port) {
  assert(port == kColourStatusPort || port == kMonoStatusPort);
  (void)port;
  uint32_t n = status_reads_++;
  uint8_t v = (n & 1) ? status::kDisplayDisabled : 0;
  if (n % kReadsPerFrame >= kReadsPerFrame - 2) v |= status::kVerticalRetrace | status::kDisplayDisabled;
  return v;
}

void Video::Out(uint16_t, uint8_t) {}  // feature control: nothing to model

}  // namespace pc
