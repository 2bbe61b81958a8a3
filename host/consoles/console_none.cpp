/*
 * Ignores keyboard and video and passes on only sysop lines: SysopMessage has SysopLineUtf8 clean
 * and convert each line, then writes and flushes it at once, or drops it when there is no stream.
 */
#include "host/consoles/console_none.h"

#include "common/ascii.h"
#include "common/text.h"

namespace host {

void HeadlessConsole::Pump(pc::Keyboard&) {}
void HeadlessConsole::Present(pc::Video&) {}

void HeadlessConsole::SysopMessage(std::string_view cp437_line) {
  if (!out_) return;
  std::string line = SysopLineUtf8(cp437_line) + "\n";
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fflush(out_);
}

std::string SysopLineUtf8(std::string_view cp437_line) {
  std::string plain;
  for (size_t i = 0; i < cp437_line.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(cp437_line[i]);
    if (c == common::ascii::kEsc && i + 1 < cp437_line.size() && cp437_line[i + 1] == '[') {
      // A control sequence: parameters and intermediates up to the final byte.
      i += 2;
      while (i < cp437_line.size() && !(cp437_line[i] >= 0x40 && cp437_line[i] <= 0x7E)) ++i;
      // i now rests on the final byte, which the loop's own ++i skips: ESC[1;31mStop leaves Stop.
      continue;
    }
    if (c < 0x20 || c == 0x7F) continue;
    plain.push_back(char(c));
  }
  return common::Cp437ToUtf8(plain, common::Cp437Controls::kPassThrough);
}

}  // namespace host
