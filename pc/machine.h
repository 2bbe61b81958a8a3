// One program run on the model PC: its memory, devices and services. Passed
// by reference to all door code; a run never touches another's.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pc/adapter.h"
#include "pc/clock.h"
#include "pc/cpu.h"
#include "pc/idle.h"
#include "pc/io_bus.h"
#include "pc/machine_clock.h"
#include "pc/memory.h"
#include "pc/runner.h"
#include "pc/service.h"
#include "pc/uart_regs.h"

namespace pc {

class Bios;
class BiosSerial;
class ConsoleDevice;
class Crt;
class Disk;
class Dos;
class Fossil;
class Keyboard;
class Line;
class Pic;
class TraceSink;
class Uart;
class Video;

// The COM port table of the PC: base address and IRQ of COM1..COM8.
struct ComPort {
  uint16_t base;
  int irq;
};
constexpr std::array<ComPort, 8> kComPorts = {
    {{0x3F8, 4}, {0x2F8, 3}, {0x3E8, 4}, {0x2E8, 3}, {0x4220, 3}, {0x4228, 3}, {0x5220, 3}, {0x5228, 3}}};

struct MachineConfig {
  Clock* clock = nullptr;            // required
  Disk* disk = nullptr;              // DOS drives; null = no drives
  ConsoleDevice* console = nullptr;  // the sysop's screen and keyboard; null = headless
  std::array<Line*, 8> com{};        // far ends of COM1..COM8; null = no UART there
  UartType uart = UartType::k16550A;
  bool pace = false;  // the UARTs transmit at the line rate on the clock
  // How far the machine's time may run ahead of the host's while a paced
  // transmitter is all the program waits for (0: never). The line gets the
  // characters of that much line time in one write, and the machine sleeps
  // on the host once per such batch. Part of the model's timing, not a
  // shortcut: the reference runs ahead as well.
  int64_t pace_lead_us = kPaceLeadUs;
  static constexpr int64_t kPaceLeadUs = 100000;
  bool fossil = false;  // install the FOSSIL driver at int 14h
  // The model on its plain paths everywhere (UartOptions::reference, the bus
  // lookup for every port, the PIC's full recompute, interrupts looked for
  // at every point): slow, and what the differential tests hold the fast
  // paths to.
  bool reference = false;
  Adapter adapter = Adapter::kVga;
  // The program's path, command tail and environment go to DOS when the
  // machine is built; config() no longer holds them.
  std::string program_path = "C:\\HOPGATE.EXE";
  std::string command_tail;  // as DOS passes it, without the program name
  std::vector<std::pair<std::string, std::string>> environment;
  size_t heap_bytes = 512 * 1024;
  TraceSink* trace = nullptr;  // port and IRQ trace; null = off
  // Told once for each COM port (1-8) the program reaches while no line is
  // attached there: its registers, or the BIOS or FOSSIL serial functions
  // for it. Null = nobody is told.
  std::function<void(int com)> unattached_com;
};

class Machine {
 public:
  explicit Machine(MachineConfig config);
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // The machine's time (MachineClock: the host's, or a bounded lead ahead).
  MachineClock& clock() { return clock_; }
  Memory& mem() { return mem_; }
  IoBus& io() { return io_; }
  Cpu& cpu() { return cpu_; }
  Pic& pic() { return *pic_; }
  Idle& idle() { return idle_; }
  Bios& bios() { return *bios_; }
  Keyboard& keyboard() { return *keyboard_; }
  Video& video() { return *video_; }
  Crt& crt() { return *crt_; }
  Dos& dos() { return *dos_; }
  Runner& runner() { return *runner_; }
  // The UART of COM1..COM8 (1-based), or null where no line is attached.
  Uart* uart(int com) { return com >= 1 && com <= 8 ? uarts_[size_t(com - 1)].get() : nullptr; }
  const MachineConfig& config() const { return config_; }

  // Port I/O; each access is an interrupt point. The first UART's ports
  // and the master PIC's end of interrupt skip the lookup, and what they
  // answer without a call (Uart::InQuick, Uart::OutQuick, Pic::MasterEoi)
  // is answered inline; every other access, and any that calls further,
  // goes on in a function of its own, so the inline path is a leaf. A UART
  // or the PIC is called without the virtual call unless the bus traces.
  // Defined inline in pc/ports.h, which a file that does port I/O includes:
  // the deduced return type makes a call without it a compile error, so no
  // call is ever out of line.
  [[gnu::always_inline]] inline auto In(uint16_t port);
  [[gnu::always_inline]] inline auto Out(uint16_t port, uint8_t value);
  // The program reached COM `com` (1-8), which has no line: told once.
  void NoteUnattachedCom(int com);
  // Software interrupt through the vector table.
  void Intr(uint8_t n, Regs& r) { cpu_.Intr(n, r); }

  // Takes pending hardware interrupts; every kServiceEvery points lets the
  // devices exchange data with their host ends. One count and one test: an
  // interrupt pending while interrupts are enabled banks the count and zeroes
  // it, so the next point takes the slow path.
  void InterruptPoint() {
    if (--budget_ <= 0) [[unlikely]]
      PointSlow();
  }
  // Set by the PIC when its output line changes.
  [[gnu::always_inline]] void SetIrqPending(bool pending) {
    irq_pending_ = pending;
    if (pending && cpu_.InterruptsEnabled()) Bank();
  }
  static constexpr int32_t kServiceEvery = 256;

  // A device may end the program from its Service (a stop signal: Halt).
  // Where the program cannot be stopped, the end is held and taken at the
  // next point that can: a flag restore (RestoreInterrupts, the last step of
  // a scope's cleanup, often a destructor), a hardware interrupt handler, the
  // unwinding of another end, or outside the program's body and its exit
  // procedures. One the program never reaches a point for is taken by the
  // runner when the body or the exit procedure ends.
  void ServiceDevices();
  void AddServiced(Serviced* s) { serviced_.push_back(s); }
  // The held end, taken (the runner's).
  std::optional<ProgramEnd> TakeHeldEnd() { return std::exchange(held_end_, std::nullopt); }
  // Takes keys from the sysop's console into the BIOS buffer.
  void PollConsole();
  // Shows the screen on the console now.
  void PresentConsole();

  // Waits on the host until `deadline_us`, an event, or the next device
  // deadline, then services the devices and takes interrupts. When that
  // deadline is a paced transmitter's and within the lead, the machine's
  // time moves on to it without a wait on the host.
  void WaitEvent(int64_t deadline_us);
  // Waits `us` microseconds of the clock while devices go on working (Delay).
  void Sleep(int64_t us);

  // Runs a program on this machine; returns the DOS exit code.
  int Run(const std::function<void()>& program) { return runner_->Run(program); }
  // Called by the runner when the program has ended.
  void ProgramEnded();

 private:
  MachineConfig config_;
  MachineClock clock_;
  Memory mem_;
  IoBus io_;
  Cpu cpu_;
  Idle idle_;
  std::unique_ptr<Pic> pic_;
  std::unique_ptr<Bios> bios_;
  std::unique_ptr<Keyboard> keyboard_;
  std::unique_ptr<Video> video_;
  std::unique_ptr<Crt> crt_;
  std::unique_ptr<Dos> dos_;
  std::unique_ptr<Runner> runner_;
  std::array<std::unique_ptr<Uart>, 8> uarts_;
  std::unique_ptr<BiosSerial> bios_serial_;
  std::unique_ptr<Fossil> fossil_;
  std::vector<Serviced*> serviced_;
  // Points left until the next service: budget_ counts down at every point,
  // banked_ holds the rest while an interrupt is pending.
  int32_t budget_ = kServiceEvery;
  int32_t banked_ = 0;
  bool irq_pending_ = false;
  // A device's end of the program waiting for a point that may take it, and
  // how many scopes that may not take one are open.
  std::optional<ProgramEnd> held_end_;
  int32_t hold_ends_ = 0;
  void PointSlow();
  // The port path's ways beyond its inline answers, each ending in the
  // access's interrupt point.
  uint8_t PointAfter(uint8_t v);
  uint8_t InUart(Uart* u, uint16_t port);
  void OutUart(Uart* u, uint16_t port, uint8_t value);
  uint8_t InOther(uint16_t port);
  void OutOther(uint16_t port, uint8_t value);
  void TakeHeldEndIfAllowed();
  // A port access that found no device: a COM port's without a line is told.
  void NoDeviceAt(uint16_t port);
  uint8_t unattached_told_ = 0;  // bit n: COM n+1 told
  // The scope of a step that a device's end must not cut short. An end held
  // in it is taken at the first point after it.
  struct HoldEnds {
    explicit HoldEnds(Machine& m) : m_(m) { ++m_.hold_ends_; }
    ~HoldEnds() {
      if (--m_.hold_ends_ == 0 && m_.held_end_) m_.Bank();
    }
    HoldEnds(const HoldEnds&) = delete;
    HoldEnds& operator=(const HoldEnds&) = delete;
    Machine& m_;
  };
  // Moves the count to the bank: the next point takes the slow path.
  void Bank() {
    if (budget_ > 0) {
      banked_ += budget_;
      budget_ = 0;
    }
  }
  friend class Cpu;
  int64_t last_present_us_ = 0;
};

inline void Cpu::Sti() {
  if_ = true;
  // An interrupt that came while interrupts were off is taken here.
  if (m_.irq_pending_) m_.Bank();
  m_.InterruptPoint();
}
inline void Cpu::RestoreInterrupts(bool enabled) {
  if (!enabled) return Cli();
  // Pending interrupts are taken as at Sti, but a device's end waits for the
  // next point: this is the cleanup of a scope, where nothing may throw.
  // A point that stays on its count with no end held changes nothing the
  // hold would.
  if_ = true;
  if (m_.irq_pending_) m_.Bank();
  if (--m_.budget_ > 0 && !m_.held_end_) [[likely]]
    return;
  Machine::HoldEnds hold(m_);
  if (m_.budget_ <= 0) m_.PointSlow();
}

}  // namespace pc
