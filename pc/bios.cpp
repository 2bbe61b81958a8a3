#include "pc/bios.h"

#include <algorithm>

#include "pc/machine.h"

namespace pc {

namespace {

// The int 15h C0h table: length, model, submodel, BIOS revision, then the
// feature bytes: bit 6 = second 8259 present, bit 5 = real-time clock,
// bit 4 = int 15h 4Fh keyboard intercept.
constexpr uint8_t kConfigTable[] = {8, 0, Bios::kModel, 0x01, 0x00, 0x70, 0x00, 0x00, 0x00, 0x00};
constexpr uint8_t kSubmodel = 0x01;

// The last two pages of the ROM as this BIOS fills them (the table and the
// model bytes, zeros elsewhere), page-aligned in the program's constant
// data, so that they can be mapped in place of the writes (see Memory).
constexpr uint32_t kRomTop = 0xFE000;
struct alignas(4096) RomTop {
  uint8_t bytes[0x100000 - kRomTop];
};
constexpr RomTop MakeRomTop() {
  RomTop rom{};
  const uint32_t table = Linear(Bios::kConfigSeg, Bios::kConfigOff) - kRomTop;
  for (size_t i = 0; i < sizeof kConfigTable; ++i) rom.bytes[table + i] = kConfigTable[i];
  rom.bytes[kModelByte - kRomTop] = Bios::kModel;
  rom.bytes[kModelByte + 1 - kRomTop] = kSubmodel;
  return rom;
}
constexpr RomTop kRomTopImage = MakeRomTop();

}  // namespace

Bios::Bios(Machine& m) : m_(m) {
  Memory& mem = m_.mem();
  if (!mem.ShareImageOverZeros(kRomTop, kRomTopImage.bytes, sizeof kRomTopImage.bytes)) {
    mem.Write8(kModelByte, kModel);
    mem.Write8(kModelByte + 1, kSubmodel);
    uint32_t at = Linear(kConfigSeg, kConfigOff);
    for (uint8_t b : kConfigTable) mem.Write8(at++, b);
  }
  mem.OnTickRead([this] { SyncTicks(); });
  m_.cpu().SetVector(0x15, MakeVector([this](Regs& r) { Int15(r); }));
  SyncTicks();
}

void Bios::SyncTicks() {
  uint8_t* raw = m_.mem().Raw(Linear(bda::kSeg, bda::kTicks));
  const int64_t now = m_.clock().NowUs();
  if (now != synced_us_) {
    synced_us_ = now;
    DateTime t = m_.clock().LocalTime();
    int64_t centis = ((t.hour * 60 + t.minute) * 60 + t.second) * 100 + t.hundredths;
    ticks_ = uint32_t(centis * int64_t(kTicksPerDay) / 8640000);
    int day = t.year * 400 + t.month * 32 + t.day;
    if (last_day_ >= 0 && day != last_day_) raw[4] = 1;  // midnight passed
    last_day_ = day;
  }
  raw[0] = uint8_t(ticks_);
  raw[1] = uint8_t(ticks_ >> 8);
  raw[2] = uint8_t(ticks_ >> 16);
  raw[3] = uint8_t(ticks_ >> 24);
  m_.idle().NoteFineTime();
}

uint32_t Bios::Ticks() { return m_.mem().Read32(Linear(bda::kSeg, bda::kTicks)); }

int64_t Bios::TickDueUs(int64_t tick) {
  constexpr int64_t kCentisPerDay = 8640000;
  const int64_t now_us = m_.clock().NowUs();
  const DateTime t = m_.clock().LocalTime();
  const int64_t centis = ((t.hour * 60 + t.minute) * 60 + t.second) * 100 + t.hundredths;
  // The first hundredth whose count (as SyncTicks rounds it) is `tick`.
  const int64_t due = tick >= int64_t(kTicksPerDay)
                          ? kCentisPerDay
                          : (std::max<int64_t>(tick, 0) * kCentisPerDay + kTicksPerDay - 1) / kTicksPerDay;
  return due <= centis ? now_us : now_us + (due - centis) * 10000;
}

void Bios::Int15(Regs& r) {
  if (r.ah() == 0xC0) {
    r.es = kConfigSeg;
    r.bx = kConfigOff;
    r.set_ah(0);
    r.set_cf(false);
    return;
  }
  r.set_ah(0x86);  // function not supported
  r.set_cf(true);
}

}  // namespace pc
