// The telnet protocol between a socket line and its caller, over libtelnet:
// offers binary both ways, suppress-go-ahead and will-echo (the door echoes)
// and refuses everything else; strips every command the caller sends
// (two-byte commands, negotiation, SB ... IAC SE of any length, also split
// across reads); turns CR LF and CR NUL from the caller into one CR; doubles
// the door's 0xFF bytes. Asked to, it learns the caller's terminal type
// (TTYPE), the one subnegotiation whose payload it reads.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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
  // Bytes from the door, escaped for the caller.
  void Send(const uint8_t* data, size_t n);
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

}  // namespace host
