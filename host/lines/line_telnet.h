// The telnet protocol between a socket line and its caller: TelnetFilter
// over libtelnet offers binary both ways, suppress-go-ahead and will-echo
// (the door echoes) and refuses everything else; strips every command the
// caller sends (two-byte commands, negotiation, SB ... IAC SE of any length,
// also split across reads); turns CR LF and CR NUL from the caller into one
// CR. Asked to, it learns the caller's terminal type (TTYPE), the one
// subnegotiation whose payload it reads. TelnetLine wraps the transport with
// it and doubles the door's 0xFF bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/lines/line.h"

struct telnet_t;
union telnet_event_t;

namespace host {

// Where the filter delivers: the caller's data for the door, and bytes to send.
class TelnetSink {
 public:
  virtual ~TelnetSink() = default;
  virtual void TelnetData(const uint8_t* data, size_t n) = 0;
  virtual void TelnetSend(const uint8_t* data, size_t n) = 0;
};

class TelnetFilter {
 public:
  explicit TelnetFilter(TelnetSink& sink);
  ~TelnetFilter();
  TelnetFilter(const TelnetFilter&) = delete;
  TelnetFilter& operator=(const TelnetFilter&) = delete;

  // Sends the option offers; once, when the caller is connected.
  void Start();
  // Bytes from the caller.
  void Receive(const uint8_t* data, size_t n);
  // Asks the caller for its terminal type (DO TTYPE and SEND, and SEND again
  // once it agrees).
  void AskTerminalType();
  // The answer: empty while it has not come, "" when the caller refused.
  std::optional<std::string> TerminalType() const;

 private:
  // Where the caller's stream is, as far as the start of a subnegotiation
  // needs telling apart from data.
  enum class Parse { kData, kIac, kOption, kSbOption, kSb, kSbIac };

  static void OnEvent(telnet_t* t, telnet_event_t* ev, void* self);
  void Data(const uint8_t* data, size_t n);
  // Adds what libtelnet is to see of the caller's byte `b` to to_telnet_.
  void Filter(uint8_t b);

  TelnetSink& sink_;
  telnet_t* telnet_;
  Parse parse_ = Parse::kData;
  std::vector<uint8_t> to_telnet_;  // the caller's bytes of one Receive, as libtelnet gets them
  bool after_cr_ = false;           // the last data byte was CR: a following LF or NUL belongs to it
  enum class Ttype { kNotAsked, kAsked, kRefused, kNamed };
  Ttype ttype_ = Ttype::kNotAsked;
  std::string terminal_type_;
  bool sb_keep_ = false;   // the payload now parsed is the terminal type's
  bool refusing_ = false;  // the negotiation now parsed is a WONT
  size_t sb_kept_ = 0;
};

// The line that speaks telnet to the caller over the transport it wraps. The
// option offers are made once the transport has its caller, and go out in
// front of the first other output or when the program first waits on the
// host; a run that sends nothing (a restore run) sends none. The room the
// transport lends TransmitByte is lent on as it is (none while the offers
// wait), and the bytes stored there are taken over, with every 0xFF from the
// first one on sent again doubled, before a call that can move output or
// read the signals reaches the transport; its promised signal reads are
// passed on the same way.
class TelnetLine : public HostLine, private TelnetSink {
 public:
  // The caller's bytes parsed at a time: what the transport holds for the UART.
  static constexpr size_t kInCap = 4 * 1024;

  explicit TelnetLine(std::unique_ptr<HostLine> inner);
  ~TelnetLine() override;

  size_t Receive(uint8_t* buf, size_t max) override;
  size_t Transmit(const uint8_t* buf, size_t n) override;
  bool CanTransmit() override;
  void Flush() override;
  pc::ModemSignals Signals() override;
  void SetControl(bool dtr, bool rts) override;
  void SetFormat(const pc::LineFormat& format) override { inner_->SetFormat(format); }
  void WantReceive(bool room) override {
    want_ = room;
    inner_->WantReceive(room);
  }

  int PollFd() override { return inner_->PollFd(); }
  short PollEvents() override;
  void Polled(short revents) override { inner_->Polled(revents); }

  std::string Where() const override { return inner_->Where(); }
  LineCounters Counters() const override { return inner_->Counters(); }
  size_t QueuedOut() const override;
  size_t QueuedIn() const override { return inner_->QueuedIn() + (in_end_ - in_begin_); }
  bool AskTerminalType() override;
  std::optional<std::string> TerminalType() const override { return filter_.TerminalType(); }
  bool Connected() const override { return inner_->Connected(); }
  void TransmitAll(const uint8_t* data, size_t n) override;

 private:
  // Brackets every call that reaches the transport: Settle before, Relend after.
  class Call;
  enum class Take { kRoom, kAll };

  // The transport takes over the bytes stored in the room it lent and the
  // promised reads left.
  void Settle();
  // The transport's room and promise become this line's; the offers are made
  // once it has a caller.
  void Relend();
  void TakeDoubled(size_t at);
  void StartOnceConnected();
  // Hands bytes to the transport with every 0xFF doubled: as many as
  // Transmit takes (kRoom), or all of them (kAll). Returns how many it took.
  size_t SendDoubled(const uint8_t* buf, size_t n, Take take);
  void ReleaseOffers();
  void TelnetData(const uint8_t* data, size_t n) override;
  void TelnetSend(const uint8_t* data, size_t n) override;

  std::unique_ptr<HostLine> inner_;
  TelnetFilter filter_;
  size_t lent_begin_ = 0;           // the stores in the lent room begin here
  bool want_ = true;                // the UART has room
  bool started_ = false;            // the offers are made
  bool starting_ = false;           // what the filter sends now is the offers
  std::vector<uint8_t> offers_;     // the offers while they wait
  std::vector<uint8_t> tail_;       // lent bytes from a 0xFF on, while they are sent again
  std::unique_ptr<uint8_t[]> raw_;  // a read of the caller's bytes before parsing
  std::unique_ptr<uint8_t[]> in_;   // [in_begin_, in_end_) waits for the UART
  size_t in_begin_ = 0;
  size_t in_end_ = 0;
};

}  // namespace host
