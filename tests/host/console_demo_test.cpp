// A small program for the terminal end-to-end test (tests/e2e/console_tmux.sh):
// a machine on the real clock with the ncurses console on /dev/tty draws a
// known screen, then shows every key the sysop presses until Alt-X. Disabled
// in the unit run; the script runs it inside tmux with
//   test_host --gtest_also_run_disabled_tests --gtest_filter=ConsoleDemo.DISABLED_Run
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "host/clock.h"
#include "host/console_tty.h"
#include "pc/machine.h"

namespace host {
namespace {

void Put(pc::Video& v, int row, int col, const std::string& text, uint8_t attr) {
  uint8_t* cells = v.Text();
  for (unsigned char c : text) {
    cells[(row * 80 + col) * 2] = c;
    cells[(row * 80 + col) * 2 + 1] = attr;
    ++col;
  }
}

TEST(ConsoleDemo, DISABLED_Run) {
  RealClock clock;
  TtyConsole console;
  std::string err = console.Open();
  ASSERT_EQ(err, "") << err;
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
}

}  // namespace
}  // namespace host
