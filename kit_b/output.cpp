// Everything the door shows: to the caller's line, the capture file and the
// local screen. Display texts have their X-codes turned into two ANSI
// sequences from fixed tables and their colours set locally; code words are
// upper-cased; raw texts run through the local ANSI interpreter.
#include <algorithm>

#include "common/ascii.h"
#include "kit_b/kit.h"
#include "pc/crt.h"
#include "pc/machine.h"
#include "pc/ports.h"

namespace kit_b {

namespace {

using common::ascii::kBs;
using common::ascii::kCr;
using common::ascii::kEsc;
using common::ascii::kLf;
constexpr char kFormFeed = 12;
constexpr char kPauseByte = 1;
constexpr int kColumns = 80, kRows = 25;

// The background sequences for digits 0-7.
constexpr std::array<std::string_view, 8> kBackground = {"\x1b[0m",       "\x1b[0;34;44m", "\x1b[0;34;42m",
                                                         "\x1b[0;34;46m", "\x1b[0;34;41m", "\x1b[0;34;45m",
                                                         "\x1b[0;34;43m", "\x1b[0;34;47m"};
// The foreground sequences for digits 0-9 and A-F.
constexpr std::array<std::string_view, 16> kForeground = {
    "\x1b[30m",   "\x1b[34m",   "\x1b[32m",   "\x1b[36m",   "\x1b[31m",   "\x1b[35m",   "\x1b[33m",   "\x1b[37m",
    "\x1b[1;30m", "\x1b[1;34m", "\x1b[1;32m", "\x1b[1;36m", "\x1b[1;31m", "\x1b[1;35m", "\x1b[1;33m", "\x1b[0;1m"};

// ANSI colour order to PC colour.
constexpr std::array<uint8_t, 8> kAnsiToPc = {0, 4, 2, 6, 1, 5, 3, 7};

// A byte that the local interpreter, outside a sequence, writes to the
// console as it is.
bool ConsoleText(char c) { return c != kEsc && c != kFormFeed; }

// The characters that DoorWrite shows and sends as they are.
bool PlainChar(char c) { return c != '@' && c != kPauseByte; }

// `write` of the text followed by CR LF, without a heap block for the usual
// length of a text.
template <typename Write>
void WithLineEnd(std::string_view text, Write write) {
  std::array<char, 512> buffer;
  if (text.size() + 2 > buffer.size()) {
    write(std::string(text) + "\r\n");
    return;
  }
  std::copy(text.begin(), text.end(), buffer.begin());
  buffer[text.size()] = kCr;
  buffer[text.size() + 1] = kLf;
  write(std::string_view(buffer.data(), text.size() + 2));
}

int ForegroundIndex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void Kit::Intr10(uint8_t ah, uint16_t cx, uint16_t dx) {
  pc::Regs r;
  r.set_ah(ah);
  r.cx = cx;
  r.dx = dx;
  r.bx = 0;
  m_.Intr(0x10, r);
}

void Kit::VideoInit() {
  pc::Regs r;
  r.set_ah(0x0F);
  m_.Intr(0x10, r);
  const bool mono = r.al() == 7;
  video_seg_ = mono ? 0xB000 : 0xB800;

  // The adapter, by the services it answers: the video state (VGA), the
  // display combination (MCGA), the EGA information; else CGA or MDA.
  pc::Regs state;
  state.set_ah(0x1B);
  state.bx = 0;
  m_.Intr(0x10, state);
  if (state.al() == 0x1B) return;
  pc::Regs combination;
  combination.ax = 0x1A00;
  m_.Intr(0x10, combination);
  if (combination.al() == 0x1A) return;
  pc::Regs ega;
  ega.set_ah(0x12);
  ega.set_bl(0x10);
  m_.Intr(0x10, ega);
  if (ega.bl() != 0x10) return;
  snow_check_ = !mono;
}

void Kit::FastWrite(std::string_view text, int row, int column, uint8_t attribute) {
  pc::Memory& mem = m_.mem();
  uint32_t offset = uint32_t((row - 1) * 160 + (column - 1) * 2);
  for (char c : text) {
    if (offset + 1 >= 0x8000) break;  // the end of the adapter's text memory
    if (snow_check_) {
      // Store in vertical retrace, or at the start of a horizontal one.
      if (!(m_.In(0x3DA) & 0x08)) {
        while (m_.In(0x3DA) & 0x01) {
        }
        while (!(m_.In(0x3DA) & 0x01)) {
        }
      }
    }
    mem.Write16(pc::Linear(video_seg_, uint16_t(offset)), uint16_t(uint8_t(c) | attribute << 8));
    offset += 2;
  }
}

void Kit::SetCursorPos(int column, int row) {
  Intr10(0x02, 0, uint16_t((std::clamp(row, 1, 256) - 1) << 8 | (std::clamp(column, 1, 256) - 1)));
}

void Kit::CursorOff() { Intr10(0x01, 0x2000, 0); }

void Kit::CursorOn() { Intr10(0x01, 0x0607, 0); }

void Kit::DoorSend(std::string_view text) {
  if (!door_info_.LOCALONLY() && port_) {
    auto put = [this](uint8_t c) {
      if (PortOutFree(serial_, port_) == 0) PortWaitDrained(serial_, port_, kDrainTicks);
      serial_.ops.PortPutChar(serial_, port_, c);
    };
    for (char c : text) {
      if (c == kBs) {
        put(uint8_t(kBs));
        put(' ');
        put(uint8_t(kBs));
      } else {
        put(uint8_t(c));
      }
    }
  }
  if (door_info_.CAPTURE() && Capturing()) pc::IoCheck(capture_.Write(text));
}

void Kit::SyncCursorFromConsole() {
  pc::Crt& crt = m_.crt();
  cursor_x_ = crt.WhereX();
  cursor_y_ = crt.WhereY() + (StatusShown() ? 2 : 0);
}

void Kit::DoorWriteRaw(std::string_view text) {
  DoorSend(text);
  size_t i = 0;
  while (i < text.size()) {
    if (ansi_.Pending() || !ConsoleText(text[i])) {
      common::AnsiEvent e;
      bool complete = false;
      i += ansi_.Feed(text.substr(i), e, complete);
      if (complete) LocalAnsiEvent(e);
      continue;
    }
    // What the interpreter would write to the console byte by byte goes
    // there in one write.
    size_t end = i + 1;
    while (end < text.size() && ConsoleText(text[end])) ++end;
    m_.crt().Write(text.substr(i, end - i));
    i = end;
  }
  SyncCursorFromConsole();
}

void Kit::DoorWriteRawLn(std::string_view text) {
  WithLineEnd(text, [this](std::string_view t) { DoorWriteRaw(t); });
}

void Kit::ClearLocal() {
  m_.crt().ClrScr();
  cursor_x_ = 1;
  cursor_y_ = WindowTop();
}

void Kit::XCode(char background, char foreground) {
  if (!Ansi()) return;
  pc::Crt& crt = m_.crt();
  if (background != last_background_ && background >= '0' && background <= '7') {
    DoorSend(kBackground[size_t(background - '0')]);
    crt.SetTextAttr(uint8_t((crt.TextAttr() & 0x0F) | (background - '0') << 4));
    last_background_ = background;
  }
  const int f = ForegroundIndex(foreground);
  if (f < 0) return;
  crt.SetTextAttr(uint8_t((crt.TextAttr() & 0xF0) | f));
  DoorSend(kForeground[size_t(f)]);
  if (f >= 10) last_background_ = ' ';
}

void Kit::PlainText(std::string_view text) {
  DoorSend(text);
  pc::Crt& crt = m_.crt();
  auto shown = [](char c) { return c != kLf && c != kCr && c != kBs; };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == kLf) {
    } else if (c == kCr) {
      ++cursor_y_;
      cursor_x_ = 1;
    } else if (c == kBs) {
      cursor_x_ = std::max(cursor_x_ - 1, 1);
      FastWrite(" ", cursor_y_, cursor_x_, crt.TextAttr());
    } else if (cursor_x_ >= 1 && cursor_x_ <= kColumns && cursor_y_ <= screen_bottom_) {
      // The characters up to the end of the row, each written where the one
      // before left the cursor, in one video write.
      const size_t row_end = i + size_t(kColumns + 1 - cursor_x_);
      size_t end = i + 1;
      while (end < text.size() && end < row_end && shown(text[end])) ++end;
      FastWrite(text.substr(i, end - i), cursor_y_, cursor_x_, crt.TextAttr());
      cursor_x_ += int(end - i);
      i = end - 1;
    } else {
      FastWrite(std::string_view(&c, 1), cursor_y_, cursor_x_, crt.TextAttr());
      ++cursor_x_;
    }
    if (cursor_x_ > kColumns) {
      cursor_x_ = 1;
      ++cursor_y_;
      crt.WriteLn();
    }
    if (cursor_y_ > screen_bottom_) {
      --cursor_y_;
      cursor_x_ = 1;
      crt.WriteLn();
    }
  }
}

void Kit::DoorWrite(std::string_view text) {
  CursorOff();
  last_write_width_ = 0;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '@' && i + 1 < text.size() && (text[i + 1] == 'X' || text[i + 1] == 'x')) {
      // A code cut off by the end of the text is dropped.
      if (i + 3 < text.size()) XCode(text[i + 2], text[i + 3]);
      i += 4;
    } else if (c == '@' && i + 1 < text.size()) {
      // The word is built in a buffer the kit keeps, so a long one takes no
      // heap block each time.
      std::string& word = code_word_;
      word.assign(1, '@');
      size_t j = i + 1;
      for (; j < text.size(); ++j) {
        word += common::ascii::ToUpper(text[j]);
        if (text[j] == '@' || text[j] == ' ') {
          ++j;
          break;
        }
      }
      i = j;
      if (word.find(":A") != std::string::npos || word.find(":B") != std::string::npos) {
        word.resize(word.find(':'));
        word += '@';
      }
      if (word == "@CLS@") {
        ClearLocal();
        DoorSend("\x1b[2J");
      } else {
        last_write_width_ = uint8_t(last_write_width_ + word.size());
        PlainText(word);
      }
    } else if (c == kPauseByte) {
      CursorOn();
      DoorPause();
      CursorOff();
      ++i;
    } else {
      // A run of ordinary characters (an "@" that is the last character
      // among them) goes out and onto the screen in one piece.
      size_t end = i + 1;
      while (end < text.size() && PlainChar(text[end])) ++end;
      if (end + 1 == text.size() && text[end] == '@') ++end;
      PlainText(text.substr(i, end - i));
      last_write_width_ = uint8_t(last_write_width_ + (end - i));
      i = end;
    }
  }
  SetCursorPos(cursor_x_, cursor_y_);
  CursorOn();
}

void Kit::DoorWriteLn(std::string_view text) {
  WithLineEnd(text, [this](std::string_view t) { DoorWrite(t); });
}

void Kit::EraseBack(uint8_t n) {
  pc::Crt& crt = m_.crt();
  for (int i = 0; i < n; ++i) {
    crt.Write("\b \b");
    DoorSend("\b \b");
  }
  cursor_x_ = crt.WhereX();
}

void Kit::LocalAnsi(char c) {
  common::AnsiEvent e;
  if (ansi_.Feed(c, e)) LocalAnsiEvent(e);
}

void Kit::LocalAnsiEvent(const common::AnsiEvent& e) {
  pc::Crt& crt = m_.crt();
  switch (e.kind) {
    case common::AnsiEvent::Kind::kPrint: crt.Write(e.byte); break;
    case common::AnsiEvent::Kind::kControl:
      if (e.byte == kFormFeed) {
        ClearLocal();
      } else {
        crt.Write(e.byte);
      }
      break;
    case common::AnsiEvent::Kind::kCsi: AnsiCommand(e); break;
    case common::AnsiEvent::Kind::kEscape:
    case common::AnsiEvent::Kind::kAborted: break;
  }
}

void Kit::AnsiCommand(const common::AnsiEvent& e) {
  pc::Crt& crt = m_.crt();
  auto param = [&e](size_t k) {
    if (k >= e.parameters.size() || e.parameters[k].too_long) return 0;
    return e.parameters[k].value;
  };
  const int row = crt.WhereY(), col = crt.WhereX();
  int n = param(0);
  switch (e.byte) {
    case 'A':
      if (n == 0) n = 1;
      crt.GotoXY(col, n < row ? row - n : 1);
      break;
    case 'B': crt.GotoXY(col, std::min(row + n, kRows)); break;
    case 'C': crt.GotoXY(std::min(col + n, kColumns), row); break;
    case 'D': crt.GotoXY(n < col ? col - n : 1, row); break;
    case 'H':
    case 'f': {
      const int r = std::clamp(param(0) == 0 ? 1 : param(0), 1, kRows);
      const int c = std::clamp(param(1) == 0 ? 1 : param(1), 1, kColumns);
      crt.GotoXY(c, r);
      break;
    }
    case 'J':
      for (size_t k = 0; k < e.parameters.size(); ++k)
        if (param(k) == 2) ClearLocal();
      break;
    case 'K': crt.ClrEol(); break;
    case 'm':
      if (node_config_.MONO()) break;
      for (size_t k = 0; k < e.parameters.size(); ++k) {
        const int p = param(k);
        uint8_t a = crt.TextAttr();
        if (p == 0) {
          a = 0x07;
        } else if (p == 1) {
          a |= 0x08;
        } else if (p == 5) {
          a |= 0x80;
        } else if (p == 7) {
          a &= 0xF7;
          a = uint8_t((a & 0x80) | (a & 0x07) << 4 | (a >> 4 & 0x07));
        } else if (p >= 30 && p <= 37) {
          a = uint8_t((a & 0xF8) | kAnsiToPc[size_t(p - 30)]);
        } else if (p >= 40 && p <= 47) {
          a = uint8_t((a & 0x8F) | kAnsiToPc[size_t(p - 40)] << 4);
        }
        crt.SetTextAttr(a);
      }
      break;
    case 's':
      saved_x_ = col;
      saved_y_ = row;
      break;
    case 'u': crt.GotoXY(saved_x_, saved_y_); break;
    default: break;
  }
}

}  // namespace kit_b
