// The CPU as the door code sees it: the interrupt flag, the vector table, and
// software interrupts with a register block. Hardware interrupts are taken at
// interrupt points (after port I/O, at Sti, in idle waits).
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace pc {

class Machine;

struct Regs {
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0, bp = 0, ds = 0, es = 0, flags = 0;

  static constexpr uint16_t kCarry = 0x0001, kZero = 0x0040, kInterrupt = 0x0200;

  uint8_t al() const { return uint8_t(ax); }
  uint8_t ah() const { return uint8_t(ax >> 8); }
  uint8_t bl() const { return uint8_t(bx); }
  uint8_t bh() const { return uint8_t(bx >> 8); }
  uint8_t cl() const { return uint8_t(cx); }
  uint8_t ch() const { return uint8_t(cx >> 8); }
  uint8_t dl() const { return uint8_t(dx); }
  uint8_t dh() const { return uint8_t(dx >> 8); }
  void set_al(uint8_t v) { ax = uint16_t((ax & 0xFF00) | v); }
  void set_ah(uint8_t v) { ax = uint16_t((ax & 0x00FF) | (v << 8)); }
  void set_bl(uint8_t v) { bx = uint16_t((bx & 0xFF00) | v); }
  void set_bh(uint8_t v) { bx = uint16_t((bx & 0x00FF) | (v << 8)); }
  void set_cl(uint8_t v) { cx = uint16_t((cx & 0xFF00) | v); }
  void set_ch(uint8_t v) { cx = uint16_t((cx & 0x00FF) | (v << 8)); }
  void set_dl(uint8_t v) { dx = uint16_t((dx & 0xFF00) | v); }
  void set_dh(uint8_t v) { dx = uint16_t((dx & 0x00FF) | (v << 8)); }
  bool zf() const { return flags & kZero; }
  bool cf() const { return flags & kCarry; }
  void set_zf(bool v) { flags = uint16_t(v ? flags | kZero : flags & ~kZero); }
  void set_cf(bool v) { flags = uint16_t(v ? flags | kCarry : flags & ~kCarry); }
};

// An interrupt handler: the code and what it runs on, called through one
// plain function pointer. The vector table holds these as opaque values:
// door code saves one with GetVector, installs its own, and restores the
// saved one.
class HandlerFn {
 public:
  void operator()(Regs& r) const { call_(this, r); }

 protected:
  using Call = void (*)(const HandlerFn*, Regs&);
  explicit HandlerFn(Call call) : call_(call) {}
  ~HandlerFn() = default;

 private:
  Call call_;
};
template <typename F>
class HandlerOf final : public HandlerFn {
 public:
  explicit HandlerOf(F f) : HandlerFn(&Run), f_(std::move(f)) {}

 private:
  static void Run(const HandlerFn* h, Regs& r) { static_cast<const HandlerOf*>(h)->f_(r); }
  mutable F f_;
};
using Vector = std::shared_ptr<const HandlerFn>;
template <typename F>
Vector MakeVector(F f) {
  return std::make_shared<const HandlerOf<F>>(std::move(f));
}

class Cpu {
 public:
  explicit Cpu(Machine& m) : m_(m) {}

  bool InterruptsEnabled() const { return if_; }
  void Cli() { if_ = false; }
  // Enables and takes pending hardware interrupts at once: an interrupt
  // point. Defined in pc/machine.h, inline.
  inline void Sti();
  // Restores a flag state saved with InterruptsEnabled() (pushf/popf).
  inline void RestoreInterrupts(bool enabled);

  Vector GetVector(uint8_t n) const { return vectors_[n]; }
  void SetVector(uint8_t n, Vector v);

  // Software interrupt: calls the handler in the vector table; an empty vector
  // behaves as an IRET (registers unchanged).
  void Intr(uint8_t n, Regs& r);

  // Takes every pending, unmasked hardware interrupt while IF is set. Called
  // at interrupt points; a handler that enables interrupts may be nested by a
  // higher-priority IRQ, never by its own before its EOI.
  void DeliverPending();

 private:
  Machine& m_;
  bool if_ = true;
  int depth_ = 0;
  std::array<Vector, 256> vectors_{};
  // Handlers run without a reference of their own (no atomic count per
  // call); one replaced while handlers run is kept until they have returned.
  int calls_ = 0;
  std::vector<Vector> retired_;
  // Intr's body, inline where the CPU takes a hardware interrupt.
  void Invoke(uint8_t n, Regs& r);
};

}  // namespace pc
