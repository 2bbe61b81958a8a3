/*
 * Turns console messages into byte frames and back. An Append function builds a payload and hands
 * it to AppendFrame, which puts the type byte and length in front; on receipt FrameReader::Feed
 * cuts the stream into frames, and the Parse function for the type checks a payload before its
 * values are used. AppendScreen and AppendLocks force values into the ranges their parsers accept,
 * so a limit or field offset must change on both sides together. Only FrameReader keeps state
 * between calls.
 */
#include "host/consoles/console_wire.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "pc/keyboard.h"

namespace host::wire {

namespace {

// Five single bytes (rows, columns, cursor row and column, flags), the cursor shape in two, the
// border in one, then tone and tone count in two each: 5 + 2 + 1 + 4 = 12.
constexpr size_t kScreenHeader = 12;
constexpr size_t kMaxWho = 200;
constexpr uint8_t kLockBits = pc::shift::kCapsLock | pc::shift::kNumLock | pc::shift::kScrollLock;

namespace screen_flag {
constexpr uint8_t kCursorVisible = 0x01, kBlink = 0x02, kMono = 0x04, kRefreshOn = 0x08;
}  // namespace screen_flag

void Put16(std::string& out, uint16_t v) {
  out += char(v & 0xFF);
  out += char(v >> 8);
}

// Does not check bounds, so callers test the size first. The casts keep a byte such as 0x80 from
// being sign-extended where char is signed.
uint16_t Get16(std::string_view s, size_t at) { return uint16_t(uint8_t(s[at]) | uint8_t(s[at + 1]) << 8); }

}  // namespace

bool FromAttach(Type t) { return t == Type::kHello || t == Type::kKeys || t == Type::kLocks || t == Type::kDetach; }

bool FromNode(Type t) { return t == Type::kHello || t == Type::kScreen || t == Type::kEnded || t == Type::kTaken; }

bool TrustedUser(uid_t uid) { return uid == 0 || uid == geteuid(); }

bool PeerUser(int fd, uid_t& uid) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
  uid = cred.uid;
  return true;
}

std::string Printable(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (char c : text) {
    auto b = uint8_t(c);
    // Doubling the backslash keeps a typed "\x0a" distinct from an escaped newline byte.
    if (b == '\\') {
      out += "\\\\";
    } else if (b >= 0x20 && b < 0x7F) {
      out += c;
    } else {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    }
  }
  return out;
}

void AppendFrame(std::string& out, Type type, std::string_view payload) {
  out += char(type);
  // The largest payload built here is a 50 by 132 screen, 12 + 13200 = 13212 bytes, which fits
  // both the 16-bit length and kMaxPayload.
  Put16(out, uint16_t(payload.size()));
  out += payload;
}

void AppendHello(std::string& out, const Hello& hello) {
  std::string p(kMagic);
  p += char(hello.version);
  p += hello.who.substr(0, kMaxWho);
  AppendFrame(out, Type::kHello, p);
}

void AppendScreen(std::string& out, const Screen& screen) {
  const ScreenSnapshot& s = screen.snapshot;
  int rows = std::clamp(s.rows, 1, kMaxRows), cols = std::clamp(s.columns, 1, kMaxColumns);
  size_t cells = size_t(rows * cols) * 2;
  std::string p;
  p.reserve(kScreenHeader + cells);
  p += char(rows);
  p += char(cols);
  p += char(std::clamp(s.cursor_row, 0, 255));
  p += char(std::clamp(s.cursor_col, 0, 255));
  uint8_t flags = (s.cursor_visible ? screen_flag::kCursorVisible : 0) | (s.blink_enabled ? screen_flag::kBlink : 0) |
                  (s.mono ? screen_flag::kMono : 0) | (s.refresh_on ? screen_flag::kRefreshOn : 0);
  p += char(flags);
  Put16(p, s.cursor_shape);
  p += char(s.border);
  Put16(p, screen.tone_hz);
  Put16(p, screen.tones);
  size_t have = std::min(cells, s.cells.size());
  p.append(reinterpret_cast<const char*>(s.cells.data()), have);
  // ParseScreen demands the exact size, so a short cell buffer is filled up with zeros.
  p.append(cells - have, '\0');
  AppendFrame(out, Type::kScreen, p);
}

void AppendKeys(std::string& out, const uint16_t* keys, size_t n) {
  // 600 keys go out as frames of 256, 256 and 88; none at all gives no frame, since ParseKeys
  // refuses an empty one.
  for (size_t done = 0; done < n;) {
    size_t take = std::min(n - done, kMaxKeysPerFrame);
    std::string p;
    for (size_t i = 0; i < take; ++i) Put16(p, keys[done + i]);
    AppendFrame(out, Type::kKeys, p);
    done += take;
  }
}

void AppendLocks(std::string& out, uint8_t locks) {
  AppendFrame(out, Type::kLocks, std::string(1, char(locks & kLockBits)));
}

bool ParseHello(std::string_view payload, Hello& hello) {
  if (payload.size() < kMagic.size() + 1 || payload.substr(0, kMagic.size()) != kMagic) return false;
  hello.version = uint8_t(payload[kMagic.size()]);
  hello.who = std::string(payload.substr(kMagic.size() + 1, kMaxWho));
  return true;
}

bool ParseScreen(std::string_view payload, Screen& screen) {
  if (payload.size() < kScreenHeader) return false;
  int rows = uint8_t(payload[0]), cols = uint8_t(payload[1]);
  if (rows < 1 || rows > kMaxRows || cols < 1 || cols > kMaxColumns) return false;
  size_t cells = size_t(rows * cols) * 2;
  // An 80 by 25 screen must be exactly 12 + 4000 bytes. Nothing is written to the result before
  // this last check, so a refused payload leaves it as it was.
  if (payload.size() != kScreenHeader + cells) return false;
  ScreenSnapshot& s = screen.snapshot;
  s.rows = rows;
  s.columns = cols;
  s.cursor_row = uint8_t(payload[2]);
  s.cursor_col = uint8_t(payload[3]);
  uint8_t flags = uint8_t(payload[4]);
  s.cursor_visible = flags & screen_flag::kCursorVisible;
  s.blink_enabled = flags & screen_flag::kBlink;
  s.mono = flags & screen_flag::kMono;
  s.refresh_on = flags & screen_flag::kRefreshOn;
  s.cursor_shape = Get16(payload, 5);
  s.border = uint8_t(payload[7]);
  screen.tone_hz = Get16(payload, 8);
  screen.tones = Get16(payload, 10);
  s.cells.assign(payload.begin() + kScreenHeader, payload.end());
  return true;
}

bool ParseKeys(std::string_view payload, std::vector<uint16_t>& keys) {
  if (payload.empty() || payload.size() % 2 != 0 || payload.size() / 2 > kMaxKeysPerFrame) return false;
  size_t first = keys.size();
  for (size_t i = 0; i < payload.size(); i += 2) {
    uint16_t k = Get16(payload, i);
    if (k == 0) {
      // Takes back the keys this call added, so a frame counts whole or not at all; 0 is no key.
      keys.resize(first);
      return false;
    }
    keys.push_back(k);
  }
  return true;
}

bool ParseLocks(std::string_view payload, uint8_t& locks) {
  if (payload.size() != 1 || (uint8_t(payload[0]) & ~kLockBits) != 0) return false;
  locks = uint8_t(payload[0]);
  return true;
}

bool FrameReader::Feed(const uint8_t* data, size_t n, std::vector<Frame>& out) {
  if (failed_) return false;
  buffer_.append(reinterpret_cast<const char*>(data), n);
  size_t at = 0;
  while (buffer_.size() - at >= kHeaderBytes) {
    Type type = Type(uint8_t(buffer_[at]));
    size_t len = Get16(buffer_, at + 1);
    // Checked once the three header bytes are in, so a refused frame's payload is never waited
    // for. Frames completed earlier in the same call stay in the output.
    if (!accepts_(type) || len > kMaxPayload) {
      failed_ = true;
      buffer_.clear();
      return false;
    }
    if (buffer_.size() - at < kHeaderBytes + len) break;
    out.push_back({type, buffer_.substr(at + kHeaderBytes, len)});
    at += kHeaderBytes + len;
  }
  // What remains is empty or starts at a frame's type byte, which the next call and Pending rely
  // on.
  buffer_.erase(0, at);
  return true;
}

}  // namespace host::wire
