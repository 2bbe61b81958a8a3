// The sysop's chats with the caller: line chat (one shared stream with word
// wrap and word replacements) and split chat (a window for each side).
#include <algorithm>
#include <cstdint>
#include <vector>

#include "common/ascii.h"
#include "kit_a/kit.h"
#include "pc/crt.h"
#include "pc/machine.h"
#include "pc/scan_codes.h"

namespace kit_a {

namespace {

using common::ascii::kBs;
using common::ascii::kCr;
using common::ascii::kCtrlA;
using common::ascii::kEsc;

// The last column filled before a wrap is considered. Line chat starts at column 1 and gets 78
// characters on a row, split chat starts at 2 and gets 77.
constexpr int kWrapColumn = 78;
constexpr size_t kMaxReplacements = 25;
constexpr int kReplacementWidth = 45;
constexpr size_t kSplitLineMax = 80;
constexpr uint8_t kChatActivity = 17;
using pc::scan::kAltQ;
using pc::scan::kAltR;
using pc::scan::kAltV;
using pc::scan::kF1;

struct Replacement {
  Text abbreviation;  // in capitals
  Text replacement;
};

bool Typed(uint8_t c) { return c >= 32 || c == kCr || c == kBs; }

// An underscore in WORDWRAP.CFG stands for a blank, so that one word of a line can hold a phrase:
// "by_the_way" becomes "by the way".
Text Underscores(std::string_view word) {
  Text t(word);
  for (size_t i = 1; i <= t.size(); ++i)
    if (t[i - 1] == '_') t[i - 1] = ' ';
  return t;
}

int WordCount(std::string_view line) {
  int words = 0;
  bool in_word = false;
  for (char c : line) {
    if (c != ' ' && !in_word) ++words;
    in_word = c != ' ';
  }
  return words;
}

// Blanks at the end are passed over first: "to be " gives "be". A line without blanks comes back
// whole, and one with nothing but blanks gives an empty text.
Text LastWord(std::string_view line) {
  size_t end = line.size();
  while (end > 0 && line[end - 1] == ' ') --end;
  size_t start = end;
  while (start > 0 && line[start - 1] != ' ') --start;
  return Text(line.substr(start, end - start));
}

bool EndsInBlank(const Text& line) { return !line.empty() && line[line.size() - 1] == ' '; }

Text WithoutTail(const Text& line, size_t n) { return Text(std::string_view(line).substr(0, line.size() - n)); }

}  // namespace

// Text from the caller written again (typed text after a wrap or a scroll,
// the caller's name): in the side's colour, one character at a time. Written
// whole, its characters could form a code, and a caller could type
// "@HANGUP@" and have the door act on it. A control-A (which only a name
// can hold) is dropped as the write drops it, without its pause.
void Kit::WriteTyped(const Text& colour, const Text& typed) {
  if (!colour.empty()) DoorWrite(colour);
  for (char c : std::string_view(typed))
    if (c != kCtrlA) DoorWrite(Text(1, c));
}

Text Kit::ChatColour(bool sysop) { return WordOf(GetString(sysop ? 10 : 11), 1); }

Text Kit::ChatDirectory() {
  const int language = door_info_.LANGUAGE();
  if (language == 0 || language > 5) door_info_.set_LANGUAGE(1);
  return TextDirectory();
}

// Both sides type into one row: `line` holds its text and `column` the place of the next
// character. A pass of the loop takes a key, changes colour with the side, wraps a full row, then
// edits the row and tries the replacements. Esc from the sysop ends the chat; from the caller it
// is dropped.
void Kit::LineChat(int variant) {
  WriteLog("Sysop started linechat.");
  const Text start = TimeText();
  WriteNodeStatus(kChatActivity, "");
  door_info_.set_CHATTED(1);
  door_info_.set_PAGED(0);
  DrawStatusBar();
  session().PAUSEON = 0;

  // The word replacements of WORDWRAP.CFG; entries without an abbreviation
  // would match after every character and are skipped.
  std::vector<Replacement> replacements;
  {
    const Text path = node_config_.SYSTEMPATH() + "\\WORDWRAP.CFG";
    if (FileExists(path)) {
      pc::TextFile file;
      file.Assign(m_.dos(), path);
      pc::IoCheck(file.Reset());
      for (size_t n = 0; n < kMaxReplacements; ++n) {
        bool at_end = false;
        pc::IoCheck(file.Eof(at_end));
        if (at_end) break;
        Text line;
        pc::IoCheck(file.ReadLn(line));
        line = FitText(line, kReplacementWidth, Pad::kYes);
        const Text a = WordOf(line, 1);
        if (!a.empty()) replacements.push_back({UpperText(Underscores(a)), Underscores(WordOf(line, 2))});
      }
      pc::IoCheck(file.Close());
    }
  }

  const Text dir = ChatDirectory();
  DisplayFile(dir + (variant == 2 ? "\\CHATSTA1" : "\\CHATSTAR"));

  int column = 1;
  Text line;
  bool sysop = true;
  Text colour = ChatColour(true);
  bool ended = false;
  while (!ended) {
    bool typed = false;
    uint8_t c = 0;
    bool side_sysop = sysop;
    bool caller_taken = false;
    if (PollSession()) {
      const uint8_t k = ChatGetKey();
      if (session().KEYSOURCE == key_source::kRemote) {
        // The wait took a caller's byte first: it is the caller's key.
        caller_taken = true;
        if (Typed(k)) {
          typed = true;
          c = k;
          side_sysop = false;
        }
      } else {
        if (k == kEsc) ended = true;
        if (Typed(k)) {
          typed = true;
          c = k;
        }
        side_sysop = true;
      }
    }
    // Left out when a caller's byte was already taken above: a second one would overwrite it in
    // `c` before it is shown.
    if (!caller_taken && comm_.ComCharReady() && door_info_.LOCALONLY() == 0) {
      const uint8_t k = WaitRawKey();
      side_sysop = false;
      if (Typed(k)) {
        typed = true;
        c = k;
      } else {
        typed = false;
      }
    }
    if (side_sysop != sysop) {
      sysop = side_sysop;
      colour = ChatColour(sysop);
    }
    if (!typed) continue;

    if (column > kWrapColumn && c != kCr && c != kBs && c != ' ') {
      // The last word moves down only if something stays behind. A single word that fills the row
      // would fill the next one just the same, and after a trailing blank there is no begun word
      // to move; in both cases the row just ends here.
      if ((WordCount(line) > 1 || (!line.empty() && line[0] == ' ')) && !EndsInBlank(line)) {
        const Text w = LastWord(line);
        EraseBack(uint8_t(w.size()));
        DoorWriteLn("");
        line = w;
        WriteTyped(Text(), w);
        column = int(w.size()) + 1;
      } else {
        DoorWriteLn("");
        line = Text();
        column = 1;
      }
    }
    if (c == kBs) {
      if (column > 1) {
        EraseBack(1);
        if (!line.empty()) line.Delete(int(line.size()), 1);
        --column;
      }
    } else if (c == kCr) {
      DoorWriteLn("");
      column = 1;
      line = Text();
    } else {
      DoorWrite(colour + char(c));
      line += char(c);
      ++column;
      // Tried after every printable character, in file order and without stopping at a match, so
      // text put in by one entry can complete a later one. The end of the row is compared, not
      // whole words.
      for (const Replacement& r : replacements) {
        const size_t n = r.abbreviation.size();
        if (line.size() < n || UpperText(std::string_view(line).substr(line.size() - n)) != r.abbreviation) continue;
        EraseBack(uint8_t(n));
        line = WithoutTail(line, n);
        column -= int(n);
        // Example: "btw" typed at the start of a row leaves column 4; erasing it gives 1, and a
        // replacement of 10 characters fits and gives 11. From column 69 the same text would make
        // 79, past 78, and goes whole to a new row.
        if (int(r.replacement.size()) + column > kWrapColumn) {
          DoorWriteLn("");
          DoorWrite(colour + r.replacement);
          line = r.replacement;
          column = int(r.replacement.size()) + 1;
        } else {
          DoorWrite(colour + r.replacement);
          line += r.replacement;
          column += int(r.replacement.size());
        }
      }
    }
  }

  DisplayFile(dir + "\\CHATEND");
  EndChat(start);
  WriteLog("Sysop ended linechat.");
}

void Kit::EndChat(const Text& start) {
  session().PAUSEON = 1;
  const int64_t s = SecondsBetween(start, TimeText());
  // Added in 64 bits and capped, so a total near the top of int32_t does not overflow.
  door_info_.set_CHATTIME(int32_t(std::min<int64_t>(int64_t(door_info_.CHATTIME()) + s, int64_t(INT32_MAX))));
  if (s > door_info_.CHATLONGEST()) door_info_.set_CHATLONGEST(int32_t(s));
}

namespace {

// One side's window. `line` is the row being typed and `previous` the one above it, kept since a
// scroll writes both again; `column` is a screen column, 2 being the start of a row.
struct SplitSide {
  Text line, previous;
  int column = 2;
  int row;
  int first, last;  // the window's rows
};

}  // namespace

// Both windows share one screen cursor, so their places are kept in `sides` and the cursor is set
// before a character or an erase. The sysop's keys are read straight from the local keyboard; Esc
// or F1 ends the chat.
void Kit::SplitChat() {
  WriteLog("Sysop started splitchat.");
  const Text start = TimeText();
  WriteNodeStatus(kChatActivity, "");
  door_info_.set_PAGED(0);
  DrawStatusBar();
  session().PAUSEON = 0;

  const Text dir = ChatDirectory();
  const Text frame = dir + "\\SPLIT";
  DisplayFile(frame);
  CursorTo(60, 11);
  DoorWrite(FitText(node_config_.SYSOP(), 13, Pad::kYes));
  // The caller's name comes from the caller: written as typed text is, so
  // that a name such as "@HANGUP@" is only shown.
  CursorTo(60, 22);
  WriteTyped(Text(), FitText(door_info_.USERNAME(), 13, Pad::kYes));

  SplitSide sides[2];  // 0 the sysop, 1 the caller
  sides[0].row = sides[0].first = 2;
  sides[0].last = 10;
  sides[1].row = sides[1].first = 12;
  sides[1].last = 21;
  bool sysop = false;
  Text colour = ChatColour(false);

  // Clears the window, puts its last two rows at the top and goes on in the third: the sysop's
  // window, rows 2 to 10, continues at row 4. It must run before `previous` and `line` are moved
  // on, as it writes them as they stand.
  const auto scroll = [&](SplitSide& w) {
    for (int row = w.first; row <= w.last; ++row) {
      CursorTo(2, row);
      DoorWrite(Text(77, ' '));
    }
    CursorTo(2, w.first);
    WriteTyped(colour, w.previous);
    CursorTo(2, w.first + 1);
    WriteTyped(colour, w.line);
    w.column = 2;
    w.row = w.first + 2;
  };

  pc::Crt& crt = m_.crt();
  bool ended = false;
  while (!ended) {
    bool typed = false;
    uint8_t c = 0;
    bool side_sysop = sysop;
    if (PollSession()) {
      const uint8_t k = uint8_t(crt.ReadKey());
      if (k == kEsc) {
        ended = true;
      } else if (k == 0) {
        // A zero stands for a key without a character; its scan code is the next read and must be
        // taken now, or it could pass for typing.
        const uint8_t s = uint8_t(crt.ReadKey());
        if (s == kF1) ended = true;
        if (s == kAltV) ViewLocalFile();
        if (s == kAltV || s == kAltR) DisplayFile(frame);
        if (s == kAltQ) {
          ToggleCapture();
          DrawStatusBar();
        }
      } else if (Typed(k)) {
        typed = true;
        c = k;
        side_sysop = true;
      }
    }
    if (comm_.ComCharReady() && door_info_.LOCALONLY() == 0) {
      const uint8_t k = WaitRawKey();
      side_sysop = false;
      typed = Typed(k);
      c = k;
    }
    if (side_sysop != sysop) {
      sysop = side_sysop;
      colour = ChatColour(sysop);
    }
    if (!typed) continue;

    SplitSide& w = sides[sysop ? 0 : 1];
    if (c == kBs) {
      if (w.column > 2) {
        CursorTo(w.column, w.row);
        EraseBack(1);
        --w.column;
        if (!w.line.empty()) w.line.Delete(int(w.line.size()), 1);
      }
    } else if (c == kCr) {
      w.column = 2;
      ++w.row;
      CursorTo(2, w.row);
    } else {
      if (w.column > kWrapColumn) {
        Text moved;
        // `moved` stays empty when the row is one word, ends in a blank or is followed by one;
        // then the next row starts empty.
        if (WordCount(w.line) > 1 && c != ' ' && !EndsInBlank(w.line)) {
          moved = LastWord(w.line);
          CursorTo(w.column, w.row);
          EraseBack(uint8_t(moved.size()));
          w.line = WithoutTail(w.line, moved.size());
        }
        w.column = 2;
        ++w.row;
        // The finished row is still in `line` here, with the begun word cut off, so the scroll
        // shows it as the second row; the word is written below it afterwards.
        if (w.row > w.last) scroll(w);
        w.previous = w.line;
        w.line = moved;
        CursorTo(w.column, w.row);
        WriteTyped(colour, moved);
        w.column = int(moved.size()) + 2;
      }
      CursorTo(w.column, w.row);
      ++w.column;
      if (w.line.size() < kSplitLineMax) w.line += char(c);
      DoorWrite(colour + char(c));
    }
    // Reached with a row past the window after a return; a wrap has already scrolled above.
    if (w.row > w.last) scroll(w);
    if (c == kCr) {
      w.previous = w.line;
      w.line = Text();
      const SplitSide& other = sides[sysop ? 1 : 0];
      CursorTo(other.column, other.row);
    }
  }

  DoorWriteLn("@CLS@");
  EndChat(start);
  WriteLog("Sysop ended splitchat.");
}

}  // namespace kit_a
