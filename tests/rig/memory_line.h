// The in-memory far side of a COM port, for every test that needs one: the
// test scripts what the caller sends, sets the modem signals and how much
// output the line takes, and reads back everything the UART told it.
//
// Defaults are a connected caller on an unlimited line: DCD, CTS and DSR up,
// every byte taken at once, output discarded (but still taken) while the
// carrier is down, as the host's lines do.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pc/clock.h"
#include "pc/line.h"

namespace rig {

class MemoryLine : public pc::Line {
 public:
  static constexpr size_t kUnlimited = std::numeric_limits<size_t>::max();

  // With a clock, DTR changes are stamped with its time.
  explicit MemoryLine(pc::Clock* clock = nullptr) : clock_(clock) {}
  void SetClock(pc::Clock* clock) { clock_ = clock; }

  size_t Receive(uint8_t* buf, size_t max) override;
  size_t Transmit(const uint8_t* buf, size_t n) override;
  bool CanTransmit() override { return transmit_room_ > 0; }
  void Flush() override { ++flushes_; }
  pc::ModemSignals Signals() override;
  void SetControl(bool dtr, bool rts) override;
  void SetFormat(const pc::LineFormat& f) override { format_ = f; }
  void WantReceive(bool want) override { want_receive_ = want; }

  // --- what the caller does ---
  // The caller types `bytes`.
  void Send(std::string_view bytes) { input_.insert(input_.end(), bytes.begin(), bytes.end()); }
  // At most this many bytes come out of one Receive (kUnlimited by default).
  void SetReceiveChunk(size_t n) { receive_chunk_ = n; }
  size_t Pending() const { return input_.size(); }

  // --- the modem signals ---
  void SetCarrier(bool on) { signals_.dcd = on; }
  void SetRing(bool on) { signals_.ri = on; }
  void SetCts(bool on) { signals_.cts = on; }
  void SetDsr(bool on) { signals_.dsr = on; }
  void SetSignals(const pc::ModemSignals& s) { signals_ = s; }
  // CTS reads high once the caller is gone, whatever SetCts said, as on the
  // host's lines (off by default: the signals read as set).
  void SetCtsWithoutCarrier(bool on) { cts_without_carrier_ = on; }

  // --- output ---
  // At most this many bytes are taken by one Transmit; 0 makes the line
  // refuse output (a full host buffer). kUnlimited by default.
  void SetTransmitRoom(size_t n) { transmit_room_ = n; }
  void SetOutputBlocked(bool blocked) { transmit_room_ = blocked ? 0 : kUnlimited; }
  // Keep output written while the carrier is down (discarded by default).
  void SetRecordWithoutCarrier(bool on) { record_without_carrier_ = on; }
  // Everything the door has sent so far (that the line recorded).
  const std::string& Output() const { return output_; }
  void ClearOutput() { output_.clear(); }
  int Flushes() const { return flushes_; }

  // --- what the UART told the line ---
  bool Dtr() const { return dtr_; }
  bool Rts() const { return rts_; }
  // Every SetControl call, in order, as (DTR, RTS).
  const std::vector<std::pair<bool, bool>>& Controls() const { return controls_; }
  // Each change of DTR, in order, and the clock's time of each (0 without a clock).
  const std::vector<bool>& DtrHistory() const { return dtr_history_; }
  const std::vector<int64_t>& DtrTimesUs() const { return dtr_times_us_; }
  const pc::LineFormat& Format() const { return format_; }
  bool WantsReceive() const { return want_receive_; }

 private:
  pc::Clock* clock_;
  std::deque<uint8_t> input_;
  size_t receive_chunk_ = kUnlimited;
  pc::ModemSignals signals_{true, true, true, false};
  bool cts_without_carrier_ = false;
  size_t transmit_room_ = kUnlimited;
  bool record_without_carrier_ = false;
  std::string output_;
  int flushes_ = 0;
  bool dtr_ = false, rts_ = false;
  std::vector<std::pair<bool, bool>> controls_;
  std::vector<bool> dtr_history_;
  std::vector<int64_t> dtr_times_us_;
  pc::LineFormat format_;
  bool want_receive_ = false;
};

}  // namespace rig
