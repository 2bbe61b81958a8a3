#include "host/lines/line_telnet.h"

#include <libtelnet.h>

#include <cassert>

#include "common/ascii.h"

namespace host {

namespace {

using common::ascii::kCr;
using common::ascii::kLf;
using common::ascii::kNul;
constexpr uint8_t kIac = 0xFF;
// An option that libtelnet passes on as a plain subnegotiation; it stands in
// for COMPRESS2 when the caller names that one.
constexpr uint8_t kPlainOption = TELNET_TELOPT_EXOPL;
// The longest terminal-type answer read; a longer one is cut there.
constexpr size_t kMaxTerminalType = 64;

// What we agree to: we will do binary, SGA and echo; we ask the caller for
// binary and SGA. libtelnet refuses every option not listed here.
constexpr telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {-1, 0, 0},
};

}  // namespace

TelnetFilter::TelnetFilter(TelnetSink& sink) : sink_(sink), telnet_(telnet_init(kOptions, OnEvent, 0, this)) {
  assert(telnet_);
}

TelnetFilter::~TelnetFilter() { telnet_free(telnet_); }

void TelnetFilter::Start() {
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
  telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
  telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_SGA);
}

void TelnetFilter::Receive(const uint8_t* data, size_t n) {
  to_telnet_.clear();
  for (size_t i = 0; i < n; ++i) Filter(data[i]);
  if (!to_telnet_.empty()) telnet_recv(telnet_, reinterpret_cast<const char*>(to_telnet_.data()), to_telnet_.size());
}

// Hands the caller's bytes on to libtelnet, all but the payload of
// subnegotiations. libtelnet keeps a payload in a buffer of at most 16 KiB;
// past that it warns (TELNET_EOVERFLOW), goes back to data and would pass the
// rest of the payload on as the caller's typing. Nothing of a payload is of
// use to the door, so libtelnet only ever sees IAC SB <option> IAC SE.
void TelnetFilter::Filter(uint8_t b) {
  switch (parse_) {
    case Parse::kData:
      if (b == kIac) parse_ = Parse::kIac;
      break;
    case Parse::kIac:
      if (b == TELNET_SB) {
        parse_ = Parse::kSbOption;
      } else if (b == TELNET_WILL || b == TELNET_WONT || b == TELNET_DO || b == TELNET_DONT) {
        parse_ = Parse::kOption;
        refusing_ = b == TELNET_WONT;
      } else {
        parse_ = Parse::kData;  // IAC IAC or a two-byte command
      }
      break;
    case Parse::kOption:
      parse_ = Parse::kData;
      // libtelnet tells nothing of a refusal of what we asked for.
      if (refusing_ && b == TELNET_TELOPT_TTYPE && ttype_ == Ttype::kAsked) ttype_ = Ttype::kRefused;
      break;
    case Parse::kSbOption:
      parse_ = Parse::kSb;
      sb_keep_ = ttype_ == Ttype::kAsked && b == TELNET_TELOPT_TTYPE;
      sb_kept_ = 0;
      // libtelnet inflates everything after a subnegotiation of COMPRESS2,
      // even one nobody asked for; compression runs from the server to the
      // caller and we never offer it, so the caller's marker is handed on as
      // a plain subnegotiation and its stream stays as it is.
      if (b == TELNET_TELOPT_COMPRESS2) b = kPlainOption;
      break;
    case Parse::kSb:
      // The payload is dropped, all but the answer to our terminal-type
      // question; an IAC waits for the byte that tells what it is.
      if (b == kIac) {
        parse_ = Parse::kSbIac;
        return;
      }
      if (!sb_keep_ || sb_kept_ >= kMaxTerminalType) return;
      ++sb_kept_;
      break;
    case Parse::kSbIac:
      if (b == kIac) {
        parse_ = Parse::kSb;  // an escaped 0xFF of the payload
        return;
      }
      to_telnet_.push_back(kIac);
      if (b == TELNET_SE) {
        parse_ = Parse::kData;
        break;
      }
      // libtelnet ends the subnegotiation here and takes the byte as a command.
      parse_ = Parse::kIac;
      Filter(b);
      return;
  }
  to_telnet_.push_back(b);
}

void TelnetFilter::Send(const uint8_t* data, size_t n) { telnet_send(telnet_, reinterpret_cast<const char*>(data), n); }

void TelnetFilter::AskTerminalType() {
  if (ttype_ != Ttype::kNotAsked) return;
  ttype_ = Ttype::kAsked;
  telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_TTYPE);
  // A client that agreed to TTYPE with the BBS before us does not answer the
  // DO again; it answers SEND at once. The others ignore it and get a SEND
  // once they agree.
  telnet_ttype_send(telnet_);
}

std::optional<std::string> TelnetFilter::TerminalType() const {
  if (ttype_ == Ttype::kNamed) return terminal_type_;
  if (ttype_ == Ttype::kAsked) return std::nullopt;
  return std::string();
}

void TelnetFilter::OnEvent(telnet_t*, telnet_event_t* ev, void* self) {
  auto* f = static_cast<TelnetFilter*>(self);
  switch (ev->type) {
    case TELNET_EV_DATA: f->Data(reinterpret_cast<const uint8_t*>(ev->data.buffer), ev->data.size); break;
    case TELNET_EV_SEND: f->sink_.TelnetSend(reinterpret_cast<const uint8_t*>(ev->data.buffer), ev->data.size); break;
    case TELNET_EV_WILL:
      if (ev->neg.telopt == TELNET_TELOPT_TTYPE && f->ttype_ == Ttype::kAsked) telnet_ttype_send(f->telnet_);
      break;
    case TELNET_EV_TTYPE:
      if (ev->ttype.cmd == TELNET_TTYPE_IS && f->ttype_ == Ttype::kAsked) {
        f->terminal_type_ = ev->ttype.name ? ev->ttype.name : "";
        f->ttype_ = Ttype::kNamed;
      }
      break;
    default:
      // Commands, negotiation results, subnegotiations and protocol errors
      // from the caller: nothing of them reaches the door.
      break;
  }
}

void TelnetFilter::Data(const uint8_t* data, size_t n) {
  size_t start = 0;
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = data[i];
    if (after_cr_ && (b == kLf || b == kNul)) {
      if (i > start) sink_.TelnetData(data + start, i - start);
      start = i + 1;
      after_cr_ = false;
      continue;
    }
    after_cr_ = b == kCr;
  }
  if (n > start) sink_.TelnetData(data + start, n - start);
}

}  // namespace host
