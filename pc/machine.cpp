/*
 * Builds the model PC and keeps its devices going while the program runs. Port accesses end in
 * InterruptPoint, which enters PointSlow when its count runs out or an interrupt is banked; waits
 * go through WaitEvent. Both reach ServiceDevices, which may raise interrupts for the CPU to
 * deliver. A ProgramEnd thrown by a device is parked in held_end_ and thrown again where the
 * program can be stopped, so these calls may leave by exception.
 */
#include "pc/machine.h"

#include <algorithm>
#include <cassert>
#include <exception>
#include <limits>

#include "pc/bios.h"
#include "pc/console_device.h"
#include "pc/crt.h"
#include "pc/dos.h"
#include "pc/fossil.h"
#include "pc/keyboard.h"
#include "pc/pic.h"
#include "pc/ports.h"
#include "pc/uart.h"
#include "pc/video.h"

namespace pc {

// clock_ is built from config_, not from the moved-from parameter, so config_ must stay declared
// before it, and the clock pointer must not be null.
Machine::Machine(MachineConfig config) : config_(std::move(config)), clock_(*config_.clock), cpu_(*this), idle_(*this) {
  pic_ = std::make_unique<Pic>(*this, config_.reference);
  io_.Map(0x20, 2, pic_.get());
  io_.Map(0xA0, 2, pic_.get());
  io_.SetTrace(config_.trace);
  pic_->SetTrace(config_.trace);
  bios_ = std::make_unique<Bios>(*this);
  keyboard_ = std::make_unique<Keyboard>(*this);
  video_ = std::make_unique<Video>(*this, config_.adapter);
  crt_ = std::make_unique<Crt>(*this);
  dos_ = std::make_unique<Dos>(*this, config_.disk, std::move(config_.program_path), std::move(config_.command_tail),
                               std::move(config_.environment));
  runner_ = std::make_unique<Runner>(*this, config_.heap_bytes);
  for (size_t i = 0; i < 8; ++i) {
    if (!config_.com[i]) continue;
    UartOptions options{config_.uart, config_.pace ? Pacing::kLineRate : Pacing::kOff, config_.reference};
    uarts_[i] = std::make_unique<Uart>(*this, kComPorts[i].base, kComPorts[i].irq, options, config_.com[i]);
    io_.Map(kComPorts[i].base, 8, uarts_[i].get());
    AddServiced(uarts_[i].get());
  }
  // Only the first attached UART gets the fast port path: with lines on COM2 and COM3 alone, 0x2F8
  // is hot and 0x3E8 goes through the lookup.
  for (const std::unique_ptr<Uart>& u : uarts_) {
    if (!u || config_.reference) continue;
    io_.SetHot(u->base(), u.get());
    break;
  }
  if (!config_.reference) io_.SetHotPic(pic_.get());
  bios_serial_ = std::make_unique<BiosSerial>(*this);
  if (config_.fossil) fossil_ = std::make_unique<Fossil>(*this);
  // Idle-hint interrupts: int 28h (DOS idle) and int 2Fh AX=1680h (release time slice).
  cpu_.SetVector(0x28, MakeVector([this](Regs&) { idle_.Hint(); }));
  cpu_.SetVector(0x2F, MakeVector([this](Regs& r) {
                   if (r.ax == 0x1680) {
                     r.set_al(0);
                     idle_.Hint();
                   }
                 }));
  cpu_.SetVector(0x10, MakeVector([this](Regs& r) { video_->Int10(r); }));
}

Machine::~Machine() = default;

void Machine::PointSlow() {
  if (held_end_) [[unlikely]]
    TakeHeldEndIfAllowed();
  // The points counted so far, with what a pending interrupt banked.
  int32_t left = budget_ + banked_;
  banked_ = 0;
  // An interrupt arriving with budget_ at 100 banks 100 and leaves 0; the next point makes that
  // -1, so left is 99 and counting resumes without a service. The count is stored before
  // ServiceDevices because an IRQ raised there may bank it again.
  budget_ = left > 0 ? left : kServiceEvery;
  if (left <= 0) ServiceDevices();
  if (irq_pending_) cpu_.DeliverPending();
  // Still pending with interrupts on (a broken handler's nesting): the next
  // point looks again. With interrupts off, Sti does.
  if (irq_pending_ && cpu_.InterruptsEnabled()) Bank();
  // The reference looks for interrupts at every point.
  if (config_.reference) [[unlikely]]
    Bank();
}

// The value was read before the point, so a handler run in PointSlow cannot change what the caller
// gets.
uint8_t Machine::PointAfter(uint8_t v) {
  PointSlow();
  return v;
}

uint8_t Machine::InUart(Uart* u, uint16_t port) {
  const uint8_t v = u->In(port);
  InterruptPoint();
  return v;
}

void Machine::OutUart(Uart* u, uint16_t port, uint8_t value) {
  u->Out(port, value);
  InterruptPoint();
}

uint8_t Machine::InOther(uint16_t port) {
  IoDevice* d = io_.Device(port);
  if (!d) [[unlikely]]
    NoDeviceAt(port);
  uint8_t v;
  if (d && d->kind() == IoDevice::Kind::kUart && !io_.trace()) {
    v = static_cast<Uart*>(d)->In(port);
  } else if (d && d->kind() == IoDevice::Kind::kPic && !io_.trace()) {
    v = static_cast<Pic*>(d)->Pic::In(port);
  } else {
    v = io_.In(port);
  }
  InterruptPoint();
  return v;
}

void Machine::OutOther(uint16_t port, uint8_t value) {
  IoDevice* d = io_.Device(port);
  if (!d) [[unlikely]]
    NoDeviceAt(port);
  if (d && d->kind() == IoDevice::Kind::kUart && !io_.trace()) {
    static_cast<Uart*>(d)->Out(port, value);
  } else if (d && d->kind() == IoDevice::Kind::kPic && !io_.trace()) {
    static_cast<Pic*>(d)->Pic::Out(port, value);
  } else {
    io_.Out(port, value);
  }
  InterruptPoint();
}

void Machine::ServiceDevices() {
  int64_t now = clock_.NowUs();
  for (Serviced* s : serviced_) {
    try {
      s->Service(now);
    } catch (const ProgramEnd& end) {
      // The first end stands; the devices after this one are still served.
      if (!held_end_) held_end_ = end;
    }
  }
  PollConsole();
  if (config_.console && now - last_present_us_ >= config_.console->PresentIntervalUs()) PresentConsole();
  if (held_end_) [[unlikely]]
    TakeHeldEndIfAllowed();
}

void Machine::TakeHeldEndIfAllowed() {
  // A throw from a destructor during another exception's unwinding would end the process through
  // std::terminate, so the end stays held then.
  if (hold_ends_ > 0 || !runner_->InProgram() || std::uncaught_exceptions() > 0) return;
  ProgramEnd end = *held_end_;
  held_end_.reset();
  throw end;
}

void Machine::PollConsole() {
  if (config_.console) config_.console->Pump(*keyboard_);
}

void Machine::PresentConsole() {
  if (!config_.console) return;
  last_present_us_ = clock_.NowUs();
  config_.console->Present(*video_);
}

void Machine::WaitEvent(int64_t deadline_us) {
  for (Serviced* s : serviced_) {
    s->BeforeWait();
    deadline_us = std::min(deadline_us, s->Deadline());
  }
  // A paced transmitter's next moment first: nothing else is due before it,
  // so the machine's time moves on to it at once while the lead allows.
  // Input that comes meanwhile is taken at the next sleep, or sooner where
  // a line looks at the host by itself, and the lines are flushed there.
  int64_t paced = std::numeric_limits<int64_t>::max();
  if (config_.pace && config_.pace_lead_us > 0)
    for (const std::unique_ptr<Uart>& u : uarts_)
      if (u) paced = std::min(paced, u->PacedDeadline());
  // With a lead of 100000 us and the host at 500, a deadline of 100400 is 99900 ahead, so time
  // moves there without sleeping; 101000 would be 100500 ahead, so RunAhead refuses and the host
  // wait follows.
  const bool ahead = paced <= deadline_us && clock_.RunAhead(deadline_us, config_.pace_lead_us);
  if (!ahead && deadline_us > clock_.NowUs()) {
    for (Serviced* s : serviced_) s->BeforeSleep();
    PresentConsole();
    clock_.WaitUntil(deadline_us);
  }
  ServiceDevices();
  if (irq_pending_) cpu_.DeliverPending();
}

void Machine::Sleep(int64_t us) {
  // The deadline is fixed before the first service, so time spent there counts. WaitEvent may
  // return early for a device, hence the loop; a zero or negative wait still services once.
  int64_t deadline = clock_.NowUs() + us;
  ServiceDevices();
  while (clock_.NowUs() < deadline) WaitEvent(deadline);
}

void Machine::NoDeviceAt(uint16_t port) {
  // The 16-bit wrap tests both bounds at once: 0x3FD - 0x3F8 is 5 and matches COM1, while 0x3F7
  // gives 0xFFFF and does not.
  for (size_t i = 0; i < kComPorts.size(); ++i)
    if (!uarts_[i] && uint16_t(port - kComPorts[i].base) < 8) NoteUnattachedCom(int(i) + 1);
}

void Machine::NoteUnattachedCom(int com) {
  if (com < 1 || com > 8 || uarts_[size_t(com - 1)]) return;
  const uint8_t bit = uint8_t(1u << (com - 1));
  if (unattached_told_ & bit) return;
  // Marked before the callback runs, so a port access made from inside it cannot report the same
  // COM again.
  unattached_told_ |= bit;
  if (config_.unattached_com) config_.unattached_com(com);
}

void Machine::ProgramEnded() {
  for (const std::unique_ptr<Uart>& u : uarts_)
    if (u) u->FinishSending();
  // These hooks run after FinishSending, in the order WaitEvent uses before a sleep, and the
  // console is told last.
  for (Serviced* s : serviced_) {
    s->BeforeWait();
    s->BeforeSleep();
  }
  if (config_.console) config_.console->ProgramEnded(*video_);
}

}  // namespace pc
