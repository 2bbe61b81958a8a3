/*
 * Wires an emulated PC to a simulated clock, an in-memory line and console, and a temporary drive
 * C:, then reads the local screen, the caller's screen and the key buffer back for a test to
 * compare. The machine is handed bare pointers to these parts, so each is a member declared before
 * machine_ and outlives it. Events queued with At run out of the clock's waits and advances, on
 * the same thread as the program.
 */
#include "tests/rig/rig.h"

#include "host/drives.h"
#include "pc/keyboard.h"
#include "pc/video.h"

namespace rig {

// options_ is declared after clock and drive_c, so both read `options` before it is moved from.
Rig::Rig(RigOptions options) : clock(options.start), drive_c(options.drive_parent), options_(std::move(options)) {
  auto drives = std::make_unique<host::Drives>();
  drives->Map('C', drive_c.path().string());
  drives_ = std::move(drives);
  faults_ = std::make_unique<FaultDisk>(*drives_);
  pc::MachineConfig cfg;
  cfg.clock = &clock;
  cfg.disk = faults_.get();
  cfg.console = &console;
  // Ports count from 1 and slots from 0: com = 2 fills com[1].
  if (options_.line) cfg.com[size_t(options_.com - 1)] = &line;
  cfg.uart = options_.uart;
  cfg.fossil = options_.fossil;
  cfg.pace = options_.pace;
  cfg.adapter = options_.adapter;
  cfg.command_tail = options_.command_tail;
  cfg.environment = options_.environment;
  cfg.heap_bytes = options_.heap_bytes;
  machine_ = std::make_unique<pc::Machine>(cfg);
  // The caller's bytes wake a wait as soon as the UART has room for them.
  if (options_.line) clock.SetInputWaiting([this] { return line.Pending() > 0 && line.WantsReceive(); });
}

Rig::~Rig() = default;

void Rig::At(double seconds, std::function<void()> f) { clock.At(int64_t(seconds * 1e6), std::move(f)); }

int Rig::Run(const std::function<void(pc::Machine&)>& program) {
  return machine_->Run([&] { program(*machine_); });
}

std::string Rig::ScreenRow(int row) {
  pc::Video& v = machine_->video();
  // A cell is a character byte and an attribute byte: row 2 of 80 columns starts at byte 320.
  const uint8_t* cells = v.Text() + row * v.Columns() * 2;
  std::string out;
  for (int c = 0; c < v.Columns(); ++c) out += char(cells[c * 2]);
  while (!out.empty() && (out.back() == ' ' || out.back() == '\0')) out.pop_back();
  return out;
}

std::string Rig::ScreenText() {
  std::string out;
  int rows = machine_->video().Rows();
  for (int r = 0; r < rows; ++r) out += ScreenRow(r) + "\n";
  while (out.size() >= 2 && out[out.size() - 1] == '\n' && out[out.size() - 2] == '\n') out.pop_back();
  return out;
}

uint8_t Rig::ScreenAttr(int row, int col) {
  pc::Video& v = machine_->video();
  return v.Text()[(row * v.Columns() + col) * 2 + 1];
}

std::unique_ptr<CallerScreen> Rig::Caller() {
  auto screen = std::make_unique<CallerScreen>();
  screen->Feed(line.Output());
  return screen;
}

std::string Rig::KeysLeft() {
  std::string out;
  for (uint16_t k : machine_->keyboard().Contents()) out += char(k & 0xFF);
  return out;
}

}  // namespace rig
