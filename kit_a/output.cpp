// The write operations: every text goes to the local screen, the caller and,
// while capture is on, the capture file, with X-codes and the clear-screen
// code translated on the way.
#include <bit>
#include <cstring>

#include "common/ascii.h"
#include "kit_a/kit.h"
#include "pc/crt.h"
#include "pc/machine.h"

namespace kit_a {

namespace {

using common::ascii::kCtrlA;
using common::ascii::kEsc;
using common::ascii::kFf;
using common::ascii::ToUpper;
constexpr size_t kPieceLimit = 254;  // pieces 1 and 2 hold up to this many
constexpr size_t kStripLimit = 79;
constexpr size_t kLocalWriteLimit = 254;

// PC colour number (0..7) -> ANSI colour number.
constexpr char kAnsiColour[8] = {'0', '4', '2', '6', '1', '5', '3', '7'};

int HexDigit(char c, bool lower_case_letters) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (lower_case_letters && c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool IsXCode(std::string_view text, size_t i) {
  return text[i] == '@' && i + 1 < text.size() && ToUpper(text[i + 1]) == 'X';
}

char At(const Text& text, size_t position) { return position >= 1 && position <= text.size() ? text[position - 1] : 0; }

// The SGR sequence of an X-code into `out` (room for 12 bytes); returns its
// length.
size_t XCodeInto(char background, char foreground, char* out) {
  size_t n = 0;
  auto put = [&](std::string_view part) {
    for (char c : part) out[n++] = c;
  };
  out[n++] = kEsc;
  const int fg = HexDigit(foreground, false);
  if (fg < 0) {
    put("[1;30");
  } else {
    put(fg >= 8 ? "[1;3" : "[0;3");
    out[n++] = kAnsiColour[fg & 7];
  }
  const int bg = HexDigit(background, true);
  if (bg < 0) {
    put(";47");
  } else {
    put(";4");
    out[n++] = kAnsiColour[bg & 7];
    if (bg >= 8) put(";5");
  }
  out[n++] = 'm';
  return n;
}

// The four characters after the "@" at 1-based `position` read "CLS@" in
// any case.
bool ClearScreenCode(const Text& text, size_t position) {
  if (position + 4 > text.size()) return false;
  const char* p = text.data() + position;
  return ToUpper(p[0]) == 'C' && ToUpper(p[1]) == 'L' && ToUpper(p[2]) == 'S' && p[3] == '@';
}

// Characters the scanner takes as they are, without a second look: all but
// "@", ":" (a width code may start there) and control-A.
bool Ordinary(char c) { return c != '@' && c != ':' && c != kCtrlA; }

// The first character from `p` on that is not ordinary, or `end`. Eight at a
// time: a byte of the word that matches one of the three has the top bit of
// its lane set in `hit`, and the lowest such lane (in memory order on a
// little-endian machine) is the first match; lanes above it may be marked
// falsely by a borrow, which does not matter.
const char* NextCode(const char* p, const char* end) {
  if constexpr (std::endian::native == std::endian::little) {
    constexpr uint64_t kOnes = 0x0101010101010101, kTops = 0x8080808080808080;
    auto zero_lanes = [](uint64_t x) { return (x - kOnes) & ~x & kTops; };
    for (; end - p >= 8; p += 8) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      const uint64_t hit = zero_lanes(w ^ (kOnes * '@')) | zero_lanes(w ^ (kOnes * ':')) | zero_lanes(w ^ kOnes);
      if (hit) return p + std::countr_zero(hit) / 8;
    }
  }
  while (p != end && Ordinary(*p)) ++p;
  return p;
}

}  // namespace

bool Kit::Ansi() const {
  const Text graphics = door_info_.GRAPHICS();
  return graphics.size() == 3 && ToUpper(graphics[0]) == 'A' && ToUpper(graphics[1]) == 'N' &&
         ToUpper(graphics[2]) == 'S';
}

Text Kit::XCodeSequence(char background, char foreground) {
  char seq[12];
  return Text(std::string_view(seq, XCodeInto(background, foreground, seq)));
}

void Kit::Append(ScanState& s, std::string_view element) {
  if (s.current < 2 && s.out.piece[size_t(s.current)].size() + element.size() > kPieceLimit) ++s.current;
  s.out.piece[size_t(s.current)] += element;  // the third piece keeps what fits
}

void Kit::AppendChars(ScanState& s, std::string_view chars) {
  // Each character is an element of its own: a piece fills up to its limit
  // and the rest goes on in the next.
  while (s.current < 2 && !chars.empty()) {
    Text& piece = s.out.piece[size_t(s.current)];
    const size_t n = std::min(kPieceLimit - piece.size(), chars.size());
    if (n == 0) {
      ++s.current;
      continue;
    }
    piece += chars.substr(0, n);
    chars.remove_prefix(n);
  }
  if (!chars.empty()) s.out.piece[2] += chars;  // the third piece keeps what fits
}

Pieces Kit::ExpandCodes(const Text& text, Pass pass) {
  Pieces out;
  ScanState s(out);
  s.pass = pass;
  // The graphics mode, read again after every step that can run other code
  // (a pause, an MCI code), since the sysop may switch it there.
  bool ansi = Ansi();
  while (s.position <= text.size()) {
    const char c = At(text, s.position);
    if (Ordinary(c)) {
      // A run of ordinary characters in one go.
      const char* start = text.data() + s.position - 1;
      const char* end = NextCode(start, text.end());
      s.after_code = false;
      s.last_value_length = 0;
      AppendChars(s, std::string_view(start, size_t(end - start)));
      s.position += size_t(end - start);
      continue;
    }
    const char next = At(text, s.position + 1);
    const bool width_code = c == ':' && (ToUpper(next) == 'A' || ToUpper(next) == 'B');
    if (c != '@' && !width_code) {
      s.after_code = false;
      if (c == kCtrlA) {
        if (pass == Pass::kLive) {
          DoorPause();
          ansi = Ansi();
        }
      } else {
        s.last_value_length = 0;
        Append(s, std::string_view(&c, 1));
      }
      ++s.position;
      continue;
    }
    if (c == '@' && ClearScreenCode(text, s.position)) {
      Append(s, ansi ? std::string_view("\x1b[2J") : std::string_view(&kFf, 1));
      session().LINECOUNT = 1;
      s.position += 5;
      continue;
    }
    if (c == '@' && ToUpper(next) == 'X') {
      if (ansi) {
        char seq[12];
        Append(s, std::string_view(seq, XCodeInto(At(text, s.position + 2), At(text, s.position + 3), seq)));
      }
      s.position += 4;
      continue;
    }
    if (c == '@') s.after_code = true;
    const bool recognised = MciStep(text, s);
    ansi = Ansi();
    if (recognised) continue;
    // Nothing recognised: the character stands for itself.
    if (c == ':') {
      s.after_code = false;
      s.last_value_length = 0;
    }
    Append(s, std::string_view(&c, 1));
    ++s.position;
  }
  return out;
}

Text Kit::StripXCodes(std::string_view text) {
  Text out;
  size_t i = 0;
  while (i < text.size() && out.size() < kStripLimit) {
    if (IsXCode(text, i)) {
      i += 4;
      continue;
    }
    out += text[i++];
  }
  return out;
}

void Kit::LocalShowLn(std::string_view piece) {
  LocalShow(piece);
  m_.crt().WriteLn();
}

void Kit::CaptureWrite(std::string_view piece) { pc::IoCheck(capture_.Write(piece)); }

void Kit::CaptureWriteLn(std::string_view piece) { pc::IoCheck(capture_.WriteLn(piece)); }

void Kit::WriteCaptured(const Text& text, bool line_end) {
  const Pieces p = ExpandCodes(StripXCodes(text), Pass::kCapture);
  for (const Text& piece : p.piece) CaptureWrite(piece);
  if (line_end) CaptureWriteLn("");
}

void Kit::SendPieces(std::span<const std::string_view, 3> p) {
  comm_.ComSend(p[0]);
  if (!p[1].empty()) comm_.ComSend(p[1]);
  if (!p[2].empty()) comm_.ComSend(p[2]);
}

void Kit::SendPieces(const Pieces& p) {
  const std::array<std::string_view, 3> views = {p.piece[0], p.piece[1], p.piece[2]};
  SendPieces(views);
}

void Kit::DoorWrite(const Text& text) {
  const Pieces p = ExpandCodes(text, Pass::kLive);
  for (const Text& piece : p.piece) LocalShow(piece);
  if (door_info_.CAPTURE()) WriteCaptured(text, false);
  if (!door_info_.LOCALONLY()) SendPieces(p);
}

void Kit::DoorWriteLn(const Text& text) {
  const Pieces p = ExpandCodes(text, Pass::kLive);
  for (const Text& piece : p.piece) LocalShow(piece);
  LocalShowLn("\r");
  if (door_info_.CAPTURE()) WriteCaptured(text, true);
  if (!door_info_.LOCALONLY()) {
    SendPieces(p);
    comm_.ComSendLn("");
  }
  SessionState& s = session();
  ++s.LINECOUNT;
  if (s.LINECOUNT >= door_info_.PAGELINES() && s.PAUSEON) {
    s.LINECOUNT = 1;
    MorePrompt();
  }
}

void Kit::DoorWriteRaw(const Text& text) {
  if (door_info_.CAPTURE()) CaptureWrite(text);
  m_.crt().Write(text);
  if (!door_info_.LOCALONLY()) comm_.ComSend(text);
}

void Kit::DoorWriteRawLn(const Text& text) {
  if (door_info_.CAPTURE()) CaptureWriteLn(text);
  m_.crt().WriteLn(text);
  ++session().LINECOUNT;
  if (!door_info_.LOCALONLY()) comm_.ComSendLn(text);
}

void Kit::DoorWriteBuffer(const Text& buffer) {
  // The pieces of a file line are heap blocks for as long as they are written.
  pc::Heap& heap = m_.runner().heap();
  std::array<uint8_t*, 3> blocks{};
  for (uint8_t*& b : blocks) b = heap.GetMem(kStringBytes);
  const Pieces p = ExpandCodes(buffer, Pass::kLive);
  for (size_t i = 0; i < 3; ++i) common::WriteStringField({blocks[i], kStringBytes}, 0, 255, p.piece[i]);
  // The pieces as the blocks hold them: a length byte and the characters.
  std::array<std::string_view, 3> held;
  for (size_t i = 0; i < 3; ++i) held[i] = {reinterpret_cast<const char*>(blocks[i] + 1), blocks[i][0]};
  for (std::string_view piece : held) LocalShow(piece);
  if (door_info_.CAPTURE()) WriteCaptured(buffer, false);
  if (!door_info_.LOCALONLY()) SendPieces(held);
  for (uint8_t* b : blocks) heap.FreeMem(b, kStringBytes);
}

void Kit::CursorLeft(uint8_t n) { DoorWrite(Text(1, kEsc) + "[" + LongText(n) + "D"); }

void Kit::CursorTo(int x, int y) { DoorWrite(Text(1, kEsc) + "[" + LongText(y) + ";" + LongText(x) + "H"); }

void Kit::LocalWrite(std::string_view text) {
  pc::Crt& crt = m_.crt();
  int background = (crt.TextAttr() >> 4) & 0x0F;
  int foreground = crt.TextAttr() & 0x0F;
  const size_t end = std::min(text.size(), kLocalWriteLimit);
  size_t i = 0;
  while (i < end) {
    if (text[i] == '@' && text.substr(i + 1, 4) == "CLS@") {
      ClearLocalScreen();
      i += 5;
      continue;
    }
    if (text[i] == '@' && i + 1 < text.size() && text[i + 1] == 'X') {
      const int bg = i + 2 < text.size() ? HexDigit(text[i + 2], false) : -1;
      const int fg = i + 3 < text.size() ? HexDigit(text[i + 3], false) : -1;
      background = bg < 0 ? 7 : bg;
      foreground = fg < 0 ? 3 : fg;
      i += 4;
      continue;
    }
    crt.SetTextAttr(uint8_t((background * 16 + foreground) & 0x7F));
    crt.Write(text[i]);
    ++i;
  }
}

}  // namespace kit_a
