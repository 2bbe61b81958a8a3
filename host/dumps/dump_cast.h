// Records the caller's stream as an asciicast v2 file (asciinema): a line
// that wraps the COM port's real line, passes everything through, and writes
// what the door sends, converted from CP437 to UTF-8 (controls and ESC
// sequences as they are), with the times of a clock function.
#pragma once
#include <cstdint>
#include <fstream>
#include <functional>
#include <string>

#include "pc/line.h"

namespace host {

class CastRecorder : public pc::Line {
 public:
  // Output closer together than this goes into one event.
  static constexpr int64_t kMergeUs = 10000;

  CastRecorder(pc::Line& inner, std::function<int64_t()> now_us);
  ~CastRecorder() override;
  CastRecorder(const CastRecorder&) = delete;
  CastRecorder& operator=(const CastRecorder&) = delete;

  // Creates the file and writes the header; "" or a one-line error.
  std::string Open(const std::string& path, int width = 80, int height = 25);
  // Writes what is still held back and closes the file.
  void Close();

  size_t Receive(uint8_t* buf, size_t max) override { return inner_.Receive(buf, max); }
  size_t Transmit(const uint8_t* buf, size_t n) override;
  bool CanTransmit() override { return inner_.CanTransmit(); }
  void Flush() override;
  pc::ModemSignals Signals() override { return inner_.Signals(); }
  void SetControl(bool dtr, bool rts) override { inner_.SetControl(dtr, rts); }
  void SetFormat(const pc::LineFormat& format) override { inner_.SetFormat(format); }
  void WantReceive(bool room) override { inner_.WantReceive(room); }

 private:
  void WriteEvent();

  pc::Line& inner_;
  std::function<int64_t()> now_us_;
  std::ofstream file_;
  int64_t start_us_ = 0;
  std::string pending_;  // CP437 bytes not yet in an event
  int64_t pending_us_ = 0;
};

}  // namespace host
