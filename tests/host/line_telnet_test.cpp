// The telnet layer of socket lines, over a socket pair: what the caller sends
// is stripped of every command, also when a command is split across reads;
// the door's 0xFF is doubled; unknown options are refused.
#include <sys/ioctl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/host/line_test_support.h"

namespace {

using linetest::Bytes;
using linetest::MakePair;
using linetest::Offers;
using linetest::PeerRead;
using linetest::PeerWrite;

// Feeds the pieces one read at a time and returns what the door receives.
std::string FeedPieces(linetest::Pair& p, int line_fd, const std::vector<std::string>& pieces) {
  std::string got;
  auto collect = [&] {
    uint8_t buf[256];
    size_t n;
    while ((n = p.line->Receive(buf, sizeof buf)) > 0) got.append(reinterpret_cast<char*>(buf), n);
  };
  for (const std::string& piece : pieces) {
    PeerWrite(p.peer, piece);
    // Until the line has read the piece: the next one is a separate read.
    linetest::DriveUntil(*p.line, [&] {
      collect();
      int pending = 0;
      ioctl(line_fd, FIONREAD, &pending);
      return pending == 0;
    });
  }
  linetest::DriveUntil(
      *p.line,
      [&] {
        collect();
        return false;
      },
      30);
  return got;
}

struct InputCase {
  const char* name;
  std::vector<std::string> pieces;
  std::string door_gets;
};

TEST(LineTelnet, CallerCommandsAreStrippedAndLineEndsFolded) {
  const std::string iac = "\xFF";
  const std::vector<InputCase> cases = {
      {"escaped 0xFF",
       {"a" + iac + iac + "b"},
       "a\xFF"
       "b"},
      {"escaped 0xFF split",
       {"a" + iac, iac + "b"},
       "a\xFF"
       "b"},
      {"two-byte commands", {"x" + iac + "\xF1y" + iac + "\xF6z"}, "xyz"},
      {"two-byte command split", {"x" + iac, "\xF1y"}, "xy"},
      {"negotiation split", {iac, "\xFD", Bytes({24}) + "q"}, "q"},
      {"subnegotiation split", {"x" + iac + "\xFA" + Bytes({24}), Bytes({0}) + "VT1", "00" + iac, "\xF0y"}, "xy"},
      // Longer than libtelnet's 16 KiB buffer: still nothing of it is typing.
      {"oversized subnegotiation", {iac + "\xFA" + Bytes({24}) + std::string(16400, 'y') + iac + "\xF0n"}, "n"},
      {"oversized subnegotiation split",
       {iac + "\xFA" + Bytes({24}) + std::string(9000, 'y'), std::string(9000, 'y') + iac + iac + "y" + iac, "\xF0n"},
       "n"},
      {"subnegotiation with escaped IAC", {iac + "\xFA" + Bytes({31, 0, 0xFF, 0xFF, 0, 25}) + iac + "\xF0k"}, "k"},
      // Compression is the server's to start and we never offer it: the
      // caller's marker is one more subnegotiation, not a switch of its stream.
      {"compression marker from the caller", {"x" + iac + "\xFA" + Bytes({86}) + iac + "\xF0yz"}, "xyz"},
      {"compression marker split", {"x" + iac, "\xFA", Bytes({86}) + iac, "\xF0yz"}, "xyz"},
      {"compression marker ended by a command", {iac + "\xFA" + Bytes({86}) + iac + "\xF1yz"}, "yz"},
      {"option 86 in data and negotiation", {"V" + iac + "\xFB" + Bytes({86}) + "V"}, "VV"},
      {"CR NUL", {Bytes({'a', 13, 0, 'b'})}, "a\rb"},
      {"CR LF", {"a\r\nb"}, "a\rb"},
      {"CR | LF", {"a\r", "\nb"}, "a\rb"},
      {"CR | NUL", {"a\r", Bytes({0, 'b'})}, "a\rb"},
      {"CR CR LF", {"\r\r\n"}, "\r\r"},
      {"CR NUL LF", {Bytes({13, 0, 10})}, "\r\n"},
      {"LF alone", {"\n"}, "\n"},
      {"NUL alone", {Bytes({0})}, Bytes({0})},
  };
  for (const InputCase& c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    linetest::Pair p;
    std::string error;
    p.line = host::OpenLine("fd:" + std::to_string(fds[0]), {}, error);
    ASSERT_TRUE(p.line) << error;
    p.peer = fds[1];
    ASSERT_EQ(PeerRead(p.line.get(), p.peer, Offers().size()), Offers());
    EXPECT_EQ(FeedPieces(p, fds[0], c.pieces), c.door_gets);
  }
}

TEST(LineTelnet, OffersOnConnectAndDoorIacDoubled) {
  auto p = MakePair(host::Telnet::kOn);
  EXPECT_EQ(PeerRead(p->line.get(), p->peer, Offers().size()), Offers());
  linetest::Send(*p->line,
                 "a\xFF"
                 "b");
  uint8_t ff = 0xFF;
  EXPECT_EQ(p->line->Transmit(&ff, 1), 1u);  // the one-byte path of THR writes
  p->line->Flush();
  EXPECT_EQ(PeerRead(p->line.get(), p->peer, 6),
            "a\xFF\xFF"
            "b\xFF\xFF");
}

// The offers go out with the door's first output, in front of it; a run that
// sends nothing and never waits (a restore run) sends the caller nothing.
TEST(LineTelnet, OffersWaitForTheFirstOutputAndAreDroppedWithoutAny) {
  auto quiet = MakePair(host::Telnet::kOn);
  quiet->line->Flush();  // the program's end pushes its output: there is none
  quiet->line.reset();
  EXPECT_EQ(PeerRead(nullptr, quiet->peer, 1, 100), "");

  auto p = MakePair(host::Telnet::kOn);
  p->line->Flush();
  EXPECT_EQ(PeerRead(nullptr, p->peer, 1, 100), "");
  linetest::Send(*p->line, "hi");
  p->line->Flush();
  EXPECT_EQ(PeerRead(nullptr, p->peer, Offers().size() + 2), Offers() + "hi");
}

TEST(LineTelnet, RefusesUnknownOptionsAndAcceptsItsOwn) {
  auto p = MakePair(host::Telnet::kOn);
  ASSERT_EQ(PeerRead(p->line.get(), p->peer, Offers().size()), Offers());
  // The caller agrees to everything offered: nothing to answer.
  PeerWrite(p->peer, Bytes({0xFF, 0xFD, 0, 0xFF, 0xFD, 3, 0xFF, 0xFD, 1, 0xFF, 0xFB, 0, 0xFF, 0xFB, 3}));
  linetest::ReceiveBytes(*p->line, 1, 100);
  EXPECT_EQ(PeerRead(p->line.get(), p->peer, 1, 100), "");
  // Terminal type, window size, and the caller echoing: refused.
  PeerWrite(p->peer, Bytes({0xFF, 0xFB, 24, 0xFF, 0xFD, 31, 0xFF, 0xFB, 1}));
  EXPECT_EQ(linetest::ReceiveBytes(*p->line, 1, 100), "");
  EXPECT_EQ(PeerRead(p->line.get(), p->peer, 9), Bytes({0xFF, 0xFE, 24, 0xFF, 0xFC, 31, 0xFF, 0xFE, 1}));
}

TEST(LineTelnet, RawLinePassesEveryByteBothWays) {
  auto p = MakePair(host::Telnet::kOff);
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(char(i));
  linetest::Send(*p->line, all);
  p->line->Flush();
  EXPECT_EQ(PeerRead(p->line.get(), p->peer, 256), all);
  PeerWrite(p->peer, all + "\r\n");
  EXPECT_EQ(linetest::ReceiveBytes(*p->line, 258), all + "\r\n");
}

}  // namespace
