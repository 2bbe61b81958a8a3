// The line with no caller ever: DCD low, output discarded.
#include "host/lines/line_kinds.h"

namespace host {

namespace {

class NoneLine : public HostLine {
 public:
  size_t Receive(uint8_t*, size_t) override { return 0; }
  size_t Transmit(const uint8_t*, size_t n) override { return n; }
  bool CanTransmit() override { return true; }
  void Flush() override {}
  pc::ModemSignals Signals() override {
    pc::ModemSignals s;
    s.cts = s.dsr = true;  // nobody there, so a send never waits
    return s;
  }
  void SetControl(bool, bool) override {}
  int PollFd() override { return -1; }
  short PollEvents() override { return 0; }
  std::string Where() const override { return "none"; }
};

}  // namespace

std::unique_ptr<HostLine> OpenNoneLine(std::string_view, const LineOptions&, std::string&) {
  return std::make_unique<NoneLine>();
}

}  // namespace host
