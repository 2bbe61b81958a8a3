// Door kit B's writes: texts with X-codes, code words, "@CLS@", control-A
// pauses and backspaces written to a caller on the UART, to the capture file
// and to the local screen.
//
// Input: one byte of flags (bit 0 an ANSI caller, bit 1 capture on, bit 2
// the status bar shown, bit 3 the texts written with DoorWriteLn), then
// texts separated by LF, each written in turn. No crash; the kit's cursor
// and the screen's stay on the screen, below the status bar; the capture
// file holds exactly what was queued for the caller (its backspaces not
// expanded); and without pauses the caller receives the translation of the
// texts as the kit's tables give it, worked out here character by character.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/ascii.h"
#include "fuzz/kit_harness.h"

namespace {

constexpr const char* kTarget = "qz_codes";
constexpr const char* kCapture = "QZ/CAP/QZCAP1.CAP";

constexpr std::array<std::string_view, 8> kBackground = {"\x1b[0m",       "\x1b[0;34;44m", "\x1b[0;34;42m",
                                                         "\x1b[0;34;46m", "\x1b[0;34;41m", "\x1b[0;34;45m",
                                                         "\x1b[0;34;43m", "\x1b[0;34;47m"};
constexpr std::array<std::string_view, 16> kForeground = {
    "\x1b[30m",   "\x1b[34m",   "\x1b[32m",   "\x1b[36m",   "\x1b[31m",   "\x1b[35m",   "\x1b[33m",   "\x1b[37m",
    "\x1b[1;30m", "\x1b[1;34m", "\x1b[1;32m", "\x1b[1;36m", "\x1b[1;31m", "\x1b[1;35m", "\x1b[1;33m", "\x1b[0;1m"};

// What one DoorWrite of `text` (without control-A) queues for the caller,
// position by position: an X-code's two sequences, a code word upper-cased
// up to its "@" or blank, "@CLS@" as the clear-screen sequence, anything
// else as it is. `background` is the last background sent (0 = none).
std::string Translated(std::string_view text, bool ansi, char& background) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    if (text[i] != '@' || i + 1 == text.size()) {
      out += text[i++];
      continue;
    }
    if (common::ascii::ToUpper(text[i + 1]) == 'X') {
      if (ansi && i + 3 < text.size()) {
        const char b = text[i + 2], f = text[i + 3];
        if (b != background && b >= '0' && b <= '7') {
          out += kBackground[size_t(b - '0')];
          background = b;
        }
        const int index = f >= '0' && f <= '9' ? f - '0' : f >= 'A' && f <= 'F' ? f - 'A' + 10 : -1;
        if (index >= 0) {
          out += kForeground[size_t(index)];
          if (index >= 10) background = ' ';
        }
      }
      i += 4;
      continue;
    }
    std::string word = "@";
    for (++i; i < text.size();) {
      const char c = text[i++];
      word += common::ascii::ToUpper(c);
      if (c == '@' || c == ' ') break;
    }
    if (word.find(":A") != std::string::npos || word.find(":B") != std::string::npos)
      word = word.substr(0, word.find(':')) + "@";
    out += word == "@CLS@" ? std::string("\x1b[2J") : word;
  }
  return out;
}

// The line's copy of queued bytes: each backspace goes out as BS, blank, BS.
std::string OnTheLine(std::string_view queued) {
  std::string out;
  for (char c : queued) out += c == '\b' ? std::string_view("\b \b") : std::string_view(&c, 1);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  const bool ansi = flags & 1, capture = flags & 2, status = flags & 4, lines = flags & 8;
  std::vector<std::string> texts = fuzz::Texts(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));

  rig::QuarryBbs bbs;
  bbs.door = {{"GRAPHICS", ansi ? "ANS" : "ASC"}, {"CAPTURE", int64_t(capture)}, {"STATUSBAR", int64_t(status)}};
  fuzz::QzDoor door(true, bbs);
  std::string expected;
  bool finished = false, paused = false;
  char background = 0;
  door.Run(
      [&](kit_b::Kit& kit) {
        door.rig->line.ClearOutput();
        for (const std::string& t : texts) {
          const std::string text = lines ? t + "\r\n" : t;
          if (text.find('\x01') != std::string::npos) paused = true;
          expected += Translated(text, ansi, background);
          if (lines) {
            kit.DoorWriteLn(t);
          } else {
            kit.DoorWrite(t);
          }
          fuzz::ExpectCursorOnScreen(kit.machine(), kTarget);
          const int top = status ? 3 : 1;
          if (kit.CursorX() < 1 || kit.CursorX() > 80 || kit.CursorY() < top || kit.CursorY() > kit.ScreenBottom())
            fuzz::Fail(kTarget, "the kit's cursor is off its window");
        }
        kit_b::PortWaitDrained(kit.serial(), kit.port(), 1000);
        finished = true;
      },
      kTarget);
  // A run-time error (a full capture drive) or an idle pause ends the run early.
  if (!finished) return 0;
  const std::string& sent = door.rig->line.Output();
  if (capture && OnTheLine(door.rig->drive_c.Read(kCapture)) != sent)
    fuzz::Fail(kTarget, "the capture file holds other bytes than the caller received");
  if (!paused && sent != OnTheLine(expected))
    fuzz::Fail(kTarget, "the caller receives other bytes than the texts' translation");
  return 0;
}
