// The in-process test machine: a Machine on the simulated clock with an
// in-memory line and console and a temporary drive C: (behind a FaultDisk
// that fails nothing until told to), a script of caller
// bytes, local keys and carrier changes at virtual times, and the results a
// test looks at (exit code, caller's bytes, local screen, files).
#pragma once
#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pc/machine.h"
#include "tests/rig/caller_screen.h"
#include "tests/rig/disk.h"
#include "tests/rig/memory_console.h"
#include "tests/rig/memory_line.h"
#include "tests/rig/sim_clock.h"
#include "tests/rig/temp_dir.h"

namespace rig {

struct RigOptions {
  std::string command_tail;
  std::vector<std::pair<std::string, std::string>> environment;
  bool line = true;  // a caller on COM1
  int com = 1;       // which COM port the caller is on
  bool fossil = false;
  pc::UartType uart = pc::UartType::k16550A;
  bool pace = false;  // the UART sends at its line rate on the simulated clock
  pc::Adapter adapter = pc::Adapter::kVga;
  size_t heap_bytes = 512 * 1024;
  pc::DateTime start{2026, 12, 22, 2, 10, 0, 0, 0};
  // Where drive C:'s temporary directory is made; empty = the system's
  // temporary directory.
  std::filesystem::path drive_parent;
};

class Rig {
 public:
  explicit Rig(RigOptions options = {});
  ~Rig();

  // Script: at `seconds` of virtual time after the start, run `f`.
  void At(double seconds, std::function<void()> f);
  void CallerTypes(double seconds, std::string bytes) {
    At(seconds, [this, b = std::move(bytes)] { line.Send(b); });
  }
  void SysopPresses(double seconds, uint16_t key) {
    At(seconds, [this, key] { console.Press(key); });
  }
  void CallerHangsUp(double seconds) {
    At(seconds, [this] { line.SetCarrier(false); });
  }

  // Runs `program` on the machine; returns the exit code.
  int Run(const std::function<void(pc::Machine&)>& program);

  pc::Machine& machine() { return *machine_; }
  double Seconds() { return double(clock.NowUs()) / 1e6; }

  // The local screen: row `row` (0-based) as bytes, trailing blanks removed.
  std::string ScreenRow(int row);
  // The whole local screen, rows joined with '\n', trailing empty rows removed.
  std::string ScreenText();
  uint8_t ScreenAttr(int row, int col);
  // The caller's screen after everything the door sent so far.
  std::unique_ptr<CallerScreen> Caller();
  // The keys left in the BIOS buffer, characters only.
  std::string KeysLeft();

  // The DOS file operations the program makes, and the failures to inject.
  FaultDisk& disk() { return *faults_; }

  SimClock clock;
  TempDir drive_c;
  MemoryLine line{&clock};
  MemoryConsole console;

 private:
  RigOptions options_;
  std::unique_ptr<pc::Disk> drives_;
  std::unique_ptr<FaultDisk> faults_;
  std::unique_ptr<pc::Machine> machine_;
};

}  // namespace rig
