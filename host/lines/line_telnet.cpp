#include "host/lines/line_telnet.h"

#include <libtelnet.h>

#include <algorithm>
#include <cassert>
#include <cstring>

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

// ---- the line --------------------------------------------------------------

class TelnetLine::Call {
 public:
  explicit Call(TelnetLine& line) : line_(line) { line_.Settle(); }
  ~Call() { line_.Relend(); }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

 private:
  TelnetLine& line_;
};

TelnetLine::TelnetLine(std::unique_ptr<HostLine> inner)
    : inner_(std::move(inner)), filter_(*this), raw_(new uint8_t[kInCap]), in_(new uint8_t[kInCap]) {
  Relend();
}

// Offers still waiting are dropped; the bytes stored in the lent room go out
// with the transport's last output.
TelnetLine::~TelnetLine() { Settle(); }

inline void TelnetLine::Settle() {
  const size_t end = tx_end_;
  if (end != lent_begin_) {
    const auto* lent = reinterpret_cast<const uint8_t*>(tx_buf_);
    if (const void* iac = std::memchr(lent + lent_begin_, kIac, end - lent_begin_)) [[unlikely]] {
      TakeDoubled(size_t(static_cast<const uint8_t*>(iac) - lent));
      return;
    }
  }
  GiveBack(*inner_, end);
  signal_reads_ = 0;
  lent_begin_ = end;
}

// The transport keeps the stores before the first 0xFF, at `at`, where they
// are; from there on they are sent again, doubled.
void TelnetLine::TakeDoubled(size_t at) {
  const auto* lent = reinterpret_cast<const uint8_t*>(tx_buf_);
  tail_.assign(lent + at, lent + tx_end_);
  GiveBack(*inner_, at);
  signal_reads_ = 0;
  lent_begin_ = tx_end_ = at;
  SendDoubled(tail_.data(), tail_.size(), Take::kAll);
}

inline void TelnetLine::Relend() {
  if (!started_) [[unlikely]]
    StartOnceConnected();
  Borrow(*inner_);
  lent_begin_ = tx_end_;
  // The door's first byte takes the call that puts the offers in front of it.
  if (!offers_.empty()) [[unlikely]]
    tx_limit_ = 0;
}

void TelnetLine::StartOnceConnected() {
  if (!inner_->Connected()) return;
  started_ = starting_ = true;
  filter_.Start();
  starting_ = false;
}

size_t TelnetLine::SendDoubled(const uint8_t* buf, size_t n, Take take) {
  size_t done = 0;
  while (done < n) {
    const auto* iac = static_cast<const uint8_t*>(std::memchr(buf + done, kIac, n - done));
    const size_t run = iac ? size_t(iac - buf) + 1 - done : n - done;
    size_t taken = run;
    if (take == Take::kRoom) {
      taken = inner_->Transmit(buf + done, run);
    } else {
      inner_->TransmitAll(buf + done, run);
    }
    done += taken;
    if (taken < run) break;
    if (iac) inner_->TransmitAll(&kIac, 1);
  }
  return done;
}

void TelnetLine::ReleaseOffers() {
  if (offers_.empty()) return;
  inner_->TransmitAll(offers_.data(), offers_.size());
  offers_.clear();
}

void TelnetLine::TelnetSend(const uint8_t* data, size_t n) {
  if (starting_) {
    offers_.insert(offers_.end(), data, data + n);
    return;
  }
  ReleaseOffers();
  inner_->TransmitAll(data, n);
}

void TelnetLine::TelnetData(const uint8_t* data, size_t n) {
  // Reads are no larger than the free room, and parsing only shrinks them.
  assert(in_end_ + n <= kInCap);
  n = std::min(n, kInCap - in_end_);
  std::memcpy(in_.get() + in_end_, data, n);
  in_end_ += n;
}

size_t TelnetLine::Receive(uint8_t* buf, size_t max) {
  Call call(*this);
  if (in_begin_ == in_end_) {
    in_begin_ = in_end_ = 0;
    // A read of only telnet commands gives the UART nothing; try a few more.
    for (int tries = 0; tries < 4 && in_end_ == 0; ++tries) {
      const size_t r = inner_->Receive(raw_.get(), kInCap);
      if (r == 0) break;
      filter_.Receive(raw_.get(), r);
    }
  }
  const size_t n = std::min(max, in_end_ - in_begin_);
  std::memcpy(buf, in_.get() + in_begin_, n);
  in_begin_ += n;
  return n;
}

size_t TelnetLine::Transmit(const uint8_t* buf, size_t n) {
  Call call(*this);
  ReleaseOffers();
  return SendDoubled(buf, n, Take::kRoom);
}

void TelnetLine::TransmitAll(const uint8_t* data, size_t n) {
  Call call(*this);
  ReleaseOffers();
  SendDoubled(data, n, Take::kAll);
}

bool TelnetLine::CanTransmit() {
  Call call(*this);
  return inner_->CanTransmit();
}

void TelnetLine::Flush() {
  Call call(*this);
  inner_->Flush();
}

pc::ModemSignals TelnetLine::Signals() {
  Call call(*this);
  return Promise(inner_->Signals());
}

void TelnetLine::SetControl(bool dtr, bool rts) {
  Call call(*this);
  inner_->SetControl(dtr, rts);
}

short TelnetLine::PollEvents() {
  Call call(*this);
  if (!offers_.empty() && inner_->Connected()) {
    // The program waits on the host: the caller gets the offers first.
    ReleaseOffers();
    inner_->Flush();
  }
  const short events = inner_->PollEvents();
  if (want_ && in_begin_ != in_end_) inner_->WakeNow();
  return events;
}

size_t TelnetLine::QueuedOut() const {
  const auto* lent = reinterpret_cast<const uint8_t*>(tx_buf_);
  const size_t doubled = size_t(std::count(lent + lent_begin_, lent + tx_end_, kIac));
  return inner_->QueuedOut() + offers_.size() + (tx_end_ - lent_begin_) + doubled;
}

bool TelnetLine::AskTerminalType() {
  Call call(*this);
  if (!inner_->Connected()) return false;
  filter_.AskTerminalType();
  inner_->Flush();
  return true;
}

}  // namespace host
