// A small program for the terminal end-to-end test (tests/e2e/console_tmux.sh):
// a machine on the real clock with the ncurses console on /dev/tty draws a
// known screen, then shows every key the sysop presses until Alt-X.
#include <cstdio>
#include <string>

#include "host/clock.h"
#include "host/consoles/console_tty.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "pc/video.h"

namespace {

void Put(pc::Video& v, int row, int col, const std::string& text, uint8_t attr) {
  uint8_t* cells = v.Text();
  for (unsigned char c : text) {
    cells[(row * 80 + col) * 2] = c;
    cells[(row * 80 + col) * 2 + 1] = attr;
    ++col;
  }
}

}  // namespace

int main() {
  host::RealClock clock;
  host::TtyConsole console;
  std::string err = console.Open();
  if (!err.empty()) {
    std::fprintf(stderr, "console_demo: %s\n", err.c_str());
    return 1;
  }
  clock.Watch(&console);
  pc::MachineConfig cfg;
  cfg.clock = &clock;
  cfg.console = &console;
  pc::Machine m(cfg);
  pc::Video& v = m.video();
  Put(v, 0, 0, "\xfe Hello \xc4\xc4", 0x1E);
  Put(v, 1, 0, "\x01\xdb\xb0", 0x4F);
  Put(v, 3, 0, "Press keys; Alt-X ends.", 0x07);
  Put(v, 24, 70, "bottom", 0x70);
  int count = 0;
  for (;;) {
    uint16_t key = m.keyboard().Read();
    char line[40];
    std::snprintf(line, sizeof line, "key %04X count %-4d", key, ++count);
    Put(v, 5, 0, line, 0x0A);
    if (key == 0x2D00) break;  // Alt-X
  }
  Put(v, 7, 0, "Ended.", 0x0F);
  m.ProgramEnded();
  clock.Unwatch(&console);
  return 0;
}
