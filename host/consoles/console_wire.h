// What a node's console socket and hopgate-attach say to each other. Every
// message is a frame: a type byte, a 16-bit little-endian payload length and
// the payload. Each side's first frame is a hello carrying the magic
// "HOPGATE" and the version; a peer whose first frame is anything else, or
// whose frames are unknown or too long, is dropped.
//
// Node to attach: hello (program name and node number), screens (the whole
// picture the adapter shows, sent again whenever it changes; only the latest
// counts), the end of the program and the notice that another attach took
// over. Attach to node: hello, BIOS keystrokes as the terminal console's
// decoder gives them, the lock states, detach.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/dumps/dump.h"

namespace host::wire {

constexpr uint8_t kVersion = 1;
constexpr std::string_view kMagic = "HOPGATE";
// No frame is longer: a screen of 50 rows of 132 columns fits.
constexpr size_t kMaxPayload = 16384;
constexpr size_t kHeaderBytes = 3;
constexpr int kMaxRows = 50, kMaxColumns = 132;
// Keys in one frame; more go in further frames.
constexpr size_t kMaxKeysPerFrame = 256;

enum class Type : uint8_t {
  kHello = 'H',
  // Node to attach.
  kScreen = 'S',
  kEnded = 'E',  // the program has ended; the last screen came before
  kTaken = 'T',  // another attach took over
  // Attach to node.
  kKeys = 'K',
  kLocks = 'L',
  kDetach = 'Q',
};

struct Frame {
  Type type = Type::kHello;
  std::string payload;
};

// The screen as the node sends it, with the speaker: `tone_hz` is the tone
// now, `tones` counts the tones begun since the attach came, so a short one
// is heard even when the screen that carried it was never sent.
struct Screen {
  ScreenSnapshot snapshot;
  uint16_t tone_hz = 0;
  uint16_t tones = 0;
};

struct Hello {
  uint8_t version = kVersion;
  std::string who;  // node: "hopkor node 3"; attach: "hopgate-attach"
};

// Encoders append one whole frame to `out`.
void AppendFrame(std::string& out, Type type, std::string_view payload);
void AppendHello(std::string& out, const Hello& hello);
void AppendScreen(std::string& out, const Screen& screen);
// At most kMaxKeysPerFrame keys per frame; more make several frames.
void AppendKeys(std::string& out, const uint16_t* keys, size_t n);
void AppendLocks(std::string& out, uint8_t locks);

// Decoders of a payload: false when it does not fit its type.
bool ParseHello(std::string_view payload, Hello& hello);
bool ParseScreen(std::string_view payload, Screen& screen);
bool ParseKeys(std::string_view payload, std::vector<uint16_t>& keys);
bool ParseLocks(std::string_view payload, uint8_t& locks);

// Cuts a byte stream into frames. Bytes may arrive in any pieces; it holds
// at most one frame's worth. After an error it takes nothing more.
class FrameReader {
 public:
  // `accepts` says which frame types this side takes (FromAttach, FromNode).
  explicit FrameReader(bool (*accepts)(Type)) : accepts_(accepts) {}
  // Appends the frames completed by `data`; false on a frame of unknown type
  // or over kMaxPayload (the peer is then to be dropped).
  bool Feed(const uint8_t* data, size_t n, std::vector<Frame>& out);
  bool Failed() const { return failed_; }
  // A frame has begun and waits for its rest.
  bool Pending() const { return !buffer_.empty(); }

 private:
  bool (*accepts_)(Type);
  std::string buffer_;
  bool failed_ = false;
};

// A frame type a node takes from an attach, or an attach from a node.
bool FromAttach(Type t);
bool FromNode(Type t);

// The users a node takes an attach from and an attach trusts a node of: the
// process's own (effective) user and root.
bool TrustedUser(uid_t uid);
// The user of the process at the other end of a connected Unix socket (the
// one that connected, or the one that listened); false when unknown.
bool PeerUser(int fd, uid_t& uid);

// Text a peer chose (a hello's name, a socket's file name) as printable
// ASCII for a terminal or a log: a backslash as "\\", every other byte outside
// 0x20..0x7E as "\xNN", so no such text can move a cursor, set a title or
// fake a line.
std::string Printable(std::string_view text);

}  // namespace host::wire
