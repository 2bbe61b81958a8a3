// The local ANSI display: everything sent to the caller is also shown on the
// sysop's screen, so the escape sequences in it are carried out locally. A
// sequence may be split over several writes; a malformed one is shown as
// plain characters, so nothing is lost on the screen.
#include <optional>
#include <vector>

#include "kit_a/kit.h"
#include "pc/machine.h"

namespace kit_a {

namespace {

constexpr char kEsc = 27;
constexpr size_t kMaxPending = 50;
constexpr std::string_view kSequenceChars = "0123456789;ABCDHJKfmsu";

// SGR colour number -> PC colour number.
constexpr uint8_t kPcColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr uint8_t kBoldBit = 0x08, kBlinkBit = 0x10;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The parameters of a pending "ESC [" sequence, taken one at a time.
class Parameters {
 public:
  explicit Parameters(std::string_view text) : rest_(text) {}
  // Sets `value` (nullopt when no parameter is left); false when a
  // parameter has three digits or more.
  bool Next(std::optional<int>& value) {
    if (rest_.find_first_of("0123456789") == std::string_view::npos) {
      value.reset();
      return true;
    }
    if (rest_.front() == ';') {
      rest_.remove_prefix(1);
      value = 0;
      return true;
    }
    int v = 0;
    size_t n = 0;
    while (n < rest_.size() && IsDigit(rest_[n])) {
      if (n == 2) return false;
      v = v * 10 + (rest_[n] - '0');
      ++n;
    }
    rest_.remove_prefix(n);
    if (!rest_.empty() && rest_.front() == ';') rest_.remove_prefix(1);
    value = v;
    return true;
  }

 private:
  std::string_view rest_;
};

}  // namespace

void Kit::ResetAnsiColours() {
  ansi_.foreground = 7;
  ansi_.background = 0;
  ansi_.bold = ansi_.blink = ansi_.reverse = false;
}

void Kit::ShowPendingPlain(std::string_view also) {
  const Text pending = ansi_.pending;
  ansi_.pending.clear();
  for (char p : pending.view()) LocalPutChar(p);
  for (char p : also) LocalPutChar(p);
}

void Kit::AnsiShowChar(char c) {
  Text& pending = ansi_.pending;
  if (c != kEsc && pending.empty()) {
    LocalPutChar(c);
    return;
  }
  if (c == kEsc) {
    if (pending.empty()) {
      pending = Text(1, kEsc);
    } else {
      ShowPendingPlain(std::string_view(&c, 1));
    }
    return;
  }
  if (pending.size() == 1) {
    if (c == '[') {
      pending += c;
    } else {
      ShowPendingPlain(std::string_view(&c, 1));
    }
    return;
  }
  if (c == '[') {
    ShowPendingPlain(std::string_view(&c, 1));
    return;
  }
  if (kSequenceChars.find(c) == std::string_view::npos) {
    ShowPendingPlain(std::string_view(&c, 1));
    return;
  }
  if (IsDigit(c) || c == ';') {
    pending += c;
    if (pending.size() > kMaxPending) ShowPendingPlain({});
    return;
  }
  AnsiCommand(c);
}

void Kit::AnsiCommand(char command) {
  pc::Crt& crt = m_.crt();
  SessionState& s = session();
  Parameters params(ansi_.pending.view().substr(2));
  std::optional<int> first, second;
  bool ok = params.Next(first);
  if (ok && (command == 'H' || command == 'f')) ok = params.Next(second);
  if (!ok) {
    ShowPendingPlain(std::string_view(&command, 1));
    return;
  }
  if (first) ansi_.last_parameter = *first;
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
    case 'm': {
      // Every parameter is read before any acts: a bad one cancels the lot.
      std::vector<int> values;
      for (std::optional<int> p = first; p; ok = params.Next(p)) {
        if (!ok) break;
        values.push_back(*p);
      }
      if (!ok) {
        ShowPendingPlain(std::string_view(&command, 1));
        return;
      }
      if (values.empty()) ResetAnsiColours();
      for (int v : values) {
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
      break;
    }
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
  ansi_.pending.clear();
}

void Kit::LocalPutChar(char c) {
  pc::Crt& crt = m_.crt();
  if (ansi_.attribute_pending) {
    if (ansi_.bold) ansi_.foreground |= kBoldBit;
    if (ansi_.blink) ansi_.foreground |= kBlinkBit;
    if (ansi_.reverse) std::swap(ansi_.foreground, ansi_.background);
    ansi_.attribute_pending = false;
  }
  crt.TextColor(ansi_.foreground);
  crt.TextBackground(ansi_.background);
  const int x = crt.WhereX(), y = crt.WhereY();
  switch (uint8_t(c)) {
    case 7: break;
    case 8:
      if (x == 1 && y == 1) break;
      if (x == 1) {
        crt.GotoXY(80, y - 1);
        crt.Write(' ');
        crt.GotoXY(80, y - 1);
      } else {
        crt.Write("\b \b");
      }
      break;
    case 9: {
      const int next = (x / 8 + 1) * 8;
      if (next >= 80 || x >= 80) {
        crt.WriteLn();
      } else {
        crt.GotoXY(next, y);
      }
      break;
    }
    case 10:
      ansi_.background = 0;
      crt.TextBackground(0);
      crt.Write('\n');
      break;
    case 11: crt.GotoXY(1, 1); break;
    case 12:
      ansi_.background = 0;
      ClearLocalScreen();
      break;
    case 13:
      ansi_.background = 0;
      crt.TextBackground(0);
      crt.Write('\r');
      break;
    default: crt.Write(c); break;
  }
}

}  // namespace kit_a
