// The local ANSI display: everything sent to the caller is also shown on the
// sysop's screen, so the escape sequences in it are carried out locally. The
// parser (common/ansi_parser.h) cuts the bytes into events and keeps a
// sequence split over several writes; here they act on the screen. A
// malformed sequence is shown as plain characters, so nothing is lost.
#include <algorithm>
#include <array>
#include <optional>
#include <span>

#include "common/ascii.h"
#include "kit_a/kit.h"
#include "pc/crt.h"
#include "pc/machine.h"

namespace kit_a {

namespace {

using common::AnsiEvent;
using common::AnsiParameter;
namespace ascii = common::ascii;

constexpr char kVt = 11;  // vertical tab: home

constexpr std::string_view kCommands = "ABCDHJKfmsu";

// SGR colour number -> PC colour number.
constexpr uint8_t kPcColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr uint8_t kBoldBit = 0x08, kBlinkBit = 0x10;

// A character the parser passes on as one to print when no sequence is
// pending.
bool Printable(char c) { return uint8_t(c) >= 32; }

// The parameters of a sequence, taken one at a time from the left: none
// once no digit is left, so "5;" has one parameter; an empty one before
// digits counts as 0.
class Parameters {
 public:
  explicit Parameters(std::span<const AnsiParameter> list) : list_(list), end_(list.size()) {
    while (end_ > 0 && list_[end_ - 1].empty) --end_;
  }
  // Sets `value` (nullopt when no parameter is left); false when a
  // parameter has three digits or more.
  bool Next(std::optional<int>& value) {
    if (next_ >= end_) {
      value.reset();
      return true;
    }
    const AnsiParameter& p = list_[next_++];
    if (p.too_long) return false;
    value = p.value;
    return true;
  }

 private:
  std::span<const AnsiParameter> list_;
  size_t end_;  // past the last parameter with digits
  size_t next_ = 0;
};

}  // namespace

void Kit::ResetAnsiColours() {
  ansi_.foreground = 7;
  ansi_.background = 0;
  ansi_.bold = ansi_.blink = ansi_.reverse = false;
}

void Kit::ShowPlain(std::string_view bytes) {
  for (char c : bytes) LocalPutChar(c);
}

void Kit::AnsiShowChar(char c) {
  AnsiEvent e{AnsiEvent::Kind::kPrint};
  if (ansi_.parser.Feed(c, e)) AnsiShowEvent(e);
}

void Kit::AnsiShowEvent(const AnsiEvent& e) {
  switch (e.kind) {
    case AnsiEvent::Kind::kPrint:
    case AnsiEvent::Kind::kControl: LocalPutChar(e.byte); break;
    case AnsiEvent::Kind::kCsi: AnsiCommand(e); break;
    // ESC and anything but "[", and sequences too long, are not carried out.
    case AnsiEvent::Kind::kEscape:
    case AnsiEvent::Kind::kAborted: ShowPlain(e.raw); break;
  }
}

void Kit::AnsiCommand(const AnsiEvent& e) {
  const char command = e.byte;
  if (kCommands.find(command) == std::string_view::npos) {
    ShowPlain(e.raw);
    return;
  }
  pc::Crt& crt = m_.crt();
  SessionState& s = session();
  Parameters params(e.parameters);
  std::optional<int> first, second;
  bool ok = params.Next(first);
  if (ok && (command == 'H' || command == 'f')) ok = params.Next(second);
  if (!ok) {
    ShowPlain(e.raw);
    return;
  }
  if (first) ansi_.last_parameter = *first;
  if (command == 'm') {
    // Every parameter is read before any acts: a bad one cancels the lot.
    std::array<int, kAnsiLimits.max_parameters> values;
    size_t count = 0;
    for (std::optional<int> p = first; p; ok = params.Next(p)) {
      if (!ok) break;
      values[count++] = *p;
    }
    if (!ok) {
      ShowPlain(e.raw);
      return;
    }
    if (count == 0) ResetAnsiColours();
    for (int v : std::span(values.data(), count)) {
      if (v == 0) {
        ResetAnsiColours();
      } else if (v == 1) {
        ansi_.bold = true;
      } else if (v == 5) {
        ansi_.blink = true;
      } else if (v == 7) {
        ansi_.reverse = true;
      } else if (v >= 30 && v <= 37) {
        ansi_.foreground = kPcColour[v - 30];
      } else if (v >= 40 && v <= 47) {
        ansi_.background = kPcColour[v - 40];
      }
      if (v == 1 || v == 5 || v == 7 || (v >= 30 && v <= 47)) ansi_.attribute_pending = true;
      ansi_.last_parameter = v;
    }
    return;
  }
  const int n = first.value_or(1);
  const int x = crt.WhereX(), y = crt.WhereY();
  switch (command) {
    case 'A': crt.GotoXY(x, std::max(1, y - n)); break;
    case 'B': crt.GotoXY(x, std::min(int(s.SCREENBOTTOM), y + n)); break;
    case 'C': crt.GotoXY(std::min(80, x + n), y); break;
    case 'D': crt.GotoXY(std::max(1, x - n), y); break;
    case 'H':
    case 'f': {
      const int row = std::max(1, first.value_or(1));
      const int col = std::max(1, second.value_or(1));
      if (col <= 80 && row <= door_info_.PAGELINES()) crt.GotoXY(col, row);
      break;
    }
    case 'J':
      if (first == 2) {
        ansi_.background = 0;
        ClearLocalScreen();
      } else if (first == 0 || first == 1) {
        ansi_.background = 0;
        ClearLocalScreen();
        crt.Window(1, 1, 80, door_info_.PAGELINES());
        crt.GotoXY(x, y);
      }
      break;
    case 'K':
      ansi_.background = 0;
      crt.TextBackground(0);
      crt.ClrEol();
      break;
    case 's':
      ansi_.saved_row = y;
      ansi_.saved_col = x;
      break;
    case 'u':
      if (ansi_.saved_row >= 0) crt.GotoXY(ansi_.saved_col, ansi_.saved_row);
      ansi_.saved_row = ansi_.saved_col = -1;
      break;
    default: break;
  }
}

void Kit::UseAnsiColours() {
  if (ansi_.attribute_pending) {
    if (ansi_.bold) ansi_.foreground |= kBoldBit;
    if (ansi_.blink) ansi_.foreground |= kBlinkBit;
    if (ansi_.reverse) std::swap(ansi_.foreground, ansi_.background);
    ansi_.attribute_pending = false;
  }
  pc::Crt& crt = m_.crt();
  crt.TextColor(ansi_.foreground);
  crt.TextBackground(ansi_.background);
}

void Kit::LocalShow(std::string_view piece) {
  size_t i = 0;
  while (i < piece.size()) {
    if (ansi_.parser.Pending() || !Printable(piece[i])) {
      AnsiEvent e{AnsiEvent::Kind::kPrint};
      bool complete = false;
      i += ansi_.parser.Feed(piece.substr(i), e, complete);
      if (complete) AnsiShowEvent(e);
      continue;
    }
    // A run of printable characters outside any sequence: each would be
    // shown as it is in the same colours, so they go to the screen at once.
    size_t end = i + 1;
    while (end < piece.size() && Printable(piece[end])) ++end;
    UseAnsiColours();
    m_.crt().Write(piece.substr(i, end - i));
    i = end;
  }
}

void Kit::LocalPutChar(char c) {
  pc::Crt& crt = m_.crt();
  UseAnsiColours();
  const int x = crt.WhereX(), y = crt.WhereY();
  switch (c) {
    case ascii::kBel: break;
    case ascii::kBs:
      if (x == 1 && y == 1) break;
      if (x == 1) {
        crt.GotoXY(80, y - 1);
        crt.Write(' ');
        crt.GotoXY(80, y - 1);
      } else {
        crt.Write("\b \b");
      }
      break;
    case ascii::kTab: {
      const int next = (x / 8 + 1) * 8;
      if (next >= 80 || x >= 80) {
        crt.WriteLn();
      } else {
        crt.GotoXY(next, y);
      }
      break;
    }
    case ascii::kLf:
      ansi_.background = 0;
      crt.TextBackground(0);
      crt.Write('\n');
      break;
    case kVt: crt.GotoXY(1, 1); break;
    case ascii::kFf:
      ansi_.background = 0;
      ClearLocalScreen();
      break;
    case ascii::kCr:
      ansi_.background = 0;
      crt.TextBackground(0);
      crt.Write('\r');
      break;
    default: crt.Write(c); break;
  }
}

}  // namespace kit_a
