// Socket lines: carrier from the connection, output batched and bounded,
// input read only while the UART has room, the DTR hang-up, the listening
// line and its caller.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/host/line_test_support.h"

namespace {

using linetest::DriveUntil;
using linetest::MakePair;
using linetest::NowMs;
using linetest::PeerRead;
using linetest::PeerWrite;

// Upper limits the tests hold the line's output and input queues to. kOutCap also explains the
// write count further down: 1 MiB / 64 KiB = 16 full buffers.
constexpr size_t kOutCap = 64 * 1024;
constexpr size_t kInCap = 4 * 1024;

// Byte i is i * 7 + seed + i / 251, modulo 256. Without the last term the data would repeat every
// 256 bytes and a lost block of that size would go unseen; with it, byte 0 is 0 and byte 256 is 1.
// The whole pattern repeats after 64256 bytes, not 65536, so a lost 64 KiB buffer shows too. The
// value 0xFF occurs in it, which matters on a telnet line.
std::string Pattern(size_t n, size_t seed = 0) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char((i * 7 + seed + i / 251) & 0xFF);
  return s;
}

TEST(LineSocket, CarrierDropsPromptlyWhenTheCallerCloses) {
  // Whether or not the UART is taking input (a full receiver reads nothing).
  for (bool receiver_has_room : {true, false}) {
    SCOPED_TRACE(receiver_has_room ? "receiver has room" : "receiver full");
    auto p = MakePair(host::Telnet::kOff);
    p->line->WantReceive(receiver_has_room);
    // Leaves input in front of the hang-up: with the receiver full, the line has to notice the
    // close without first reading these bytes.
    PeerWrite(p->peer, "last words");
    linetest::WaitOnce(*p->line, 0);
    ASSERT_TRUE(p->line->Signals().dcd);
    p->HangUpPeer();
    int64_t closed = NowMs();
    // Long waits: only the hang-up itself can end them early.
    while (p->line->Signals().dcd && NowMs() - closed < 1000) linetest::WaitOnce(*p->line, 1000);
    // A wait that missed the hang-up would run its full 1000 ms, so a limit of 100 tells the two
    // apart.
    EXPECT_LT(NowMs() - closed, 100);
    EXPECT_FALSE(p->line->Signals().dcd);
  }
}

// After the drop, output is accepted in full and thrown away: 1 MiB goes in with one call, 16
// times kOutCap, and nothing stays queued. CTS and DSR stay up, so a door that waits for them
// before sending cannot hang on a caller who has gone.
TEST(LineSocket, SendAfterTheDropNeverWaits) {
  auto p = MakePair(host::Telnet::kOn);
  p->HangUpPeer();
  ASSERT_TRUE(DriveUntil(*p->line, [&] { return !p->line->Signals().dcd; }));
  std::string mib = Pattern(1 << 20);
  EXPECT_EQ(p->line->Transmit(reinterpret_cast<const uint8_t*>(mib.data()), mib.size()), mib.size());
  pc::ModemSignals s = p->line->Signals();
  EXPECT_TRUE(s.cts);
  EXPECT_TRUE(s.dsr);
  EXPECT_TRUE(p->line->CanTransmit());
  EXPECT_EQ(p->line->QueuedOut(), 0u);
}

TEST(LineSocket, OutputHoldsAtItsBufferUntilTheCallerReads) {
  auto p = MakePair(host::Telnet::kOff);
  std::string data = Pattern(4 << 20);
  size_t sent = 0;
  // The caller reads nothing: the kernel's buffers fill, then the line's.
  while (sent < data.size()) {
    size_t n = p->line->Transmit(reinterpret_cast<const uint8_t*>(data.data()) + sent, 1);
    if (n == 0) break;
    sent += n;
  }
  // The 4 MiB must exceed what the kernel's socket buffers and the line's queue hold together, or
  // the loop ends without ever meeting a full line.
  ASSERT_LT(sent, data.size());
  EXPECT_LE(p->line->QueuedOut(), kOutCap);
  EXPECT_FALSE(p->line->CanTransmit());
  pc::ModemSignals s = p->line->Signals();
  // A full line is not a lost one: carrier stays and only CTS falls to hold the door back.
  EXPECT_TRUE(s.dcd);
  EXPECT_FALSE(s.cts);
  // Once the caller reads, everything arrives in order.
  std::string got;
  // The thread gets only the peer's descriptor and passes nullptr for the line, which stays in the
  // hands of this thread.
  std::thread reader([&] { got = PeerRead(nullptr, p->peer, data.size(), 10000); });
  while (sent < data.size()) {
    size_t n = p->line->Transmit(reinterpret_cast<const uint8_t*>(data.data()) + sent, data.size() - sent);
    // Zero bytes taken means the queue is full; the wait lets the line write some out before the
    // next try.
    if (n == 0) linetest::WaitOnce(*p->line, 10);
    sent += n;
  }
  DriveUntil(*p->line, [&] { return p->line->QueuedOut() == 0; });
  reader.join();
  EXPECT_TRUE(got == data) << "got " << got.size() << " bytes of " << data.size();
}

TEST(LineSocket, OutputGoesOutInFewWrites) {
  auto p = MakePair(host::Telnet::kOn);
  // Takes the telnet offers off the wire first, so that neither their bytes nor their writes count
  // in what follows.
  ASSERT_EQ(PeerRead(p->line.get(), p->peer, linetest::Offers().size()), linetest::Offers());
  uint64_t writes_before = p->line->Counters().write_calls;
  std::string data = Pattern(1 << 20);
  // Telnet doubles a data byte 0xFF on the wire, so the peer would read more bytes than were sent
  // and the comparison would fail.
  for (size_t i = 0; i < data.size(); ++i) data[i] = char(data[i] == '\xFF' ? 0 : data[i]);
  std::string got;
  std::thread reader([&] { got = PeerRead(nullptr, p->peer, data.size(), 10000); });
  size_t sent = 0;
  while (sent < data.size()) {
    // One byte per call is the worst case for batching: a write for each would make 1,048,576 of
    // them.
    size_t n = p->line->Transmit(reinterpret_cast<const uint8_t*>(data.data()) + sent, 1);
    if (n == 0) linetest::WaitOnce(*p->line, 10);
    sent += n;
  }
  DriveUntil(*p->line, [&] { return p->line->QueuedOut() == 0; });
  reader.join();
  EXPECT_TRUE(got == data);
  // 16 full buffers; a few more when the reader lags behind.
  EXPECT_LE(p->line->Counters().write_calls - writes_before, 40u);
}

TEST(LineSocket, FloodWaitsInTheHostWhileTheReceiverIsFull) {
  auto p = MakePair(host::Telnet::kOff);
  const std::string flood = Pattern(10 << 20, 3);
  int peer = p->peer;
  // Writing from a second thread lets this one hold back and then drain the line while the flood
  // is still on its way.
  std::thread writer([&] { PeerWrite(peer, flood); });
  p->line->WantReceive(false);
  // The door reads nothing for a while: the waits sleep, the line holds nothing.
  int64_t start = NowMs();
  for (int i = 0; i < 5; ++i) linetest::WaitOnce(*p->line, 40);
  // Five waits of 40 ms should take 200; waits that woke for the pending input would be over
  // almost at once.
  EXPECT_GE(NowMs() - start, 150) << "the waits must not wake for input nobody takes";
  // The counter shows what the line took from the socket, so the rest of the flood must still be
  // on the sender's side of it.
  EXPECT_LE(p->line->Counters().bytes_in, kInCap);
  // Then it takes a FIFO's worth at a time, and everything arrives intact.
  std::string got;
  got.reserve(flood.size());
  size_t max_held = 0;
  // The deadline turns lost bytes into a failed comparison instead of an endless loop.
  int64_t until = NowMs() + 20000;
  while (got.size() < flood.size() && NowMs() < until) {
    p->line->WantReceive(true);
    uint8_t fifo[16];
    size_t n = p->line->Receive(fifo, sizeof fifo);
    max_held = std::max(max_held, p->line->QueuedIn());
    if (n == 0) linetest::WaitOnce(*p->line, 10);
    got.append(reinterpret_cast<char*>(fifo), n);
  }
  writer.join();
  EXPECT_LE(max_held, kInCap);
  EXPECT_TRUE(got == flood) << "got " << got.size() << " bytes of " << flood.size();
}

// The hang-up belongs to DTR going from up to down. Carrier falls at once, while the queued bytes
// still go out ahead of the close, and raising DTR again does not bring the caller back.
TEST(LineSocket, DtrDropSendsWhatIsQueuedThenHangsUp) {
  auto p = MakePair(host::Telnet::kOff);
  p->line->SetControl(false, false);  // before the door ever raised DTR: no hang-up
  EXPECT_TRUE(p->line->Signals().dcd);
  p->line->SetControl(true, true);
  linetest::Send(*p->line, "NO CARRIER\r\n");
  p->line->SetControl(false, false);
  EXPECT_FALSE(p->line->Signals().dcd);
  EXPECT_EQ(PeerRead(p->line.get(), p->peer, 100), "NO CARRIER\r\n");  // ends at the line's FIN
  p->line->SetControl(true, true);
  EXPECT_FALSE(p->line->Signals().dcd);
  linetest::Send(*p->line, "gone");  // discarded
}

TEST(LineSocket, HangUpWaitingForAStalledCallerSleepsThroughItsTyping) {
  auto p = MakePair(host::Telnet::kOff);
  p->line->SetControl(true, true);
  // The caller reads nothing: the output backs up.
  const std::string chunk = Pattern(4096);
  while (p->line->Transmit(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size()) > 0) {
  }
  PeerWrite(p->peer, "typed ahead");
  p->line->SetControl(false, false);
  // Only output still queued keeps the hang-up pending, which is the state the timed waits below
  // need.
  ASSERT_GT(p->line->QueuedOut(), 0u);
  int64_t start = NowMs();
  for (int i = 0; i < 3; ++i) linetest::WaitOnce(*p->line, 100);
  EXPECT_GE(NowMs() - start, 250) << "the waits must not wake for input after the hang-up";
}

TEST(LineSocket, BadSpecsAreOneLineErrors) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  // An open descriptor, so it has to be refused for not being a socket rather than for being
  // closed.
  const std::string not_socket = "fd:" + std::to_string(pipe_fds[0]);
  for (const std::string& name :
       {std::string("listen:"), std::string("listen:abc"), std::string("listen:70000"), std::string("listen:::1:23"),
        std::string("fd:x"), std::string("fd:987"), not_socket, std::string("tty:"),
        std::string("tty:/nonexistent/ttyS0"), std::string("modem"), std::string("")}) {
    SCOPED_TRACE(name);
    std::string error;
    EXPECT_EQ(host::OpenLine(name, {}, error), nullptr);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(error.find('\n'), std::string::npos);
  }
  close(pipe_fds[0]);
  close(pipe_fds[1]);
}

// Returns a connected socket that the caller must close, or -1 if refused. The failed socket is
// closed here, so repeated tries leak nothing.
int ConnectTo(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int PortOf(const std::string& notice) { return std::stoi(notice.substr(notice.rfind(':') + 1)); }

// A connected pair of TCP sockets on 127.0.0.1: the BBS's end and the caller's.
void TcpPair(int& bbs, int& caller) {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t len = sizeof a;
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  caller = ConnectTo(ntohs(a.sin_port));
  bbs = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  close(listener);
}

struct Option {
  const char* name;
  int level, option;
};
const Option kOptions[] = {
    {"TCP_NODELAY", IPPROTO_TCP, TCP_NODELAY},   {"SO_KEEPALIVE", SOL_SOCKET, SO_KEEPALIVE},
    {"TCP_KEEPIDLE", IPPROTO_TCP, TCP_KEEPIDLE}, {"TCP_KEEPINTVL", IPPROTO_TCP, TCP_KEEPINTVL},
    {"TCP_KEEPCNT", IPPROTO_TCP, TCP_KEEPCNT},   {"TCP_USER_TIMEOUT", IPPROTO_TCP, TCP_USER_TIMEOUT},
};

std::vector<int> Options(int fd) {
  std::vector<int> values;
  for (const Option& o : kOptions) {
    int v = -1;
    socklen_t len = sizeof v;
    getsockopt(fd, o.level, o.option, &v, &len);
    values.push_back(v);
  }
  return values;
}

// The BBS's socket finds the dead-peer detection on while the door runs and
// its own options back after it, whatever the BBS had set.
TEST(LineFd, TheBbsSocketHasItsOptionsBackAfterTheDoor) {
  const std::vector<std::vector<int>> bbs_settings = {
      {},                        // as the kernel makes a socket
      {0, 1, 300, 30, 3, 5000},  // the BBS's own keep-alive and timeout
      {1, 0, 7200, 75, 9, 0},    // no delay on, keep-alive off
  };
  for (const std::vector<int>& set : bbs_settings) {
    int bbs = -1, caller = -1;
    TcpPair(bbs, caller);
    ASSERT_GE(bbs, 0);
    for (size_t i = 0; i < set.size(); ++i)
      ASSERT_EQ(setsockopt(bbs, kOptions[i].level, kOptions[i].option, &set[i], sizeof set[i]), 0) << kOptions[i].name;
    const std::vector<int> before = Options(bbs);
    SCOPED_TRACE(::testing::PrintToString(before));
    std::string error;
    // The door's descriptor is a copy of the BBS's, as a child inherits it.
    auto line = host::OpenLine("fd:" + std::to_string(dup(bbs)), {}, error);
    ASSERT_TRUE(line) << error;
    // Tuned by the first output (or wait), not before: a run that sends
    // nothing leaves the socket as it was.
    line->Signals();
    EXPECT_EQ(Options(bbs), before);
    linetest::Send(*line, "x");
    EXPECT_EQ(Options(bbs), (std::vector<int>{1, 1, 60, 10, 6, 120000}));
    line.reset();
    const std::vector<int> after = Options(bbs);
    for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i], before[i]) << kOptions[i].name;
    close(bbs);
    close(caller);
  }
}

TEST(LineListen, AnswersOneCallerAndSaysWhere) {
  std::ostringstream notices;
  host::LineOptions opts;
  opts.notice = [&](const std::string& text) { notices << text << '\n'; };
  opts.answer_timeout_ms = 0;  // return at once; the caller comes later
  std::string error;
  // Port 0 lets the kernel pick a free port, which the test then reads from the notice.
  auto line = host::OpenLine("listen:127.0.0.1:0", opts, error);
  ASSERT_TRUE(line) << error;
  EXPECT_EQ(notices.str().rfind("waiting for a caller on 127.0.0.1:", 0), 0u) << notices.str();
  EXPECT_FALSE(line->Signals().dcd);
  // Sent without a caller, this is dropped: the first bytes the caller reads below are the telnet
  // offers.
  linetest::Send(*line, "nobody hears this");
  // The kernel completes the connection for a listening socket, so this returns before the line
  // has been driven to answer.
  int caller = ConnectTo(PortOf(notices.str()));
  ASSERT_GE(caller, 0);
  ASSERT_TRUE(DriveUntil(*line, [&] { return line->Signals().dcd; }));
  EXPECT_EQ(PeerRead(line.get(), caller, linetest::Offers().size()), linetest::Offers());
  PeerWrite(caller, "hi");
  EXPECT_EQ(linetest::ReceiveBytes(*line, 2), "hi");
  // One caller only: nobody else gets in.
  EXPECT_LT(ConnectTo(PortOf(notices.str())), 0);
  // The end of the run sends what is queued, then closes.
  linetest::Send(*line, "bye");
  line.reset();
  EXPECT_EQ(PeerRead(nullptr, caller, 100), "bye");
  close(caller);
}

TEST(LineListen, OpenWaitsForTheCallerUpToItsTimeout) {
  host::LineOptions opts;
  opts.answer_timeout_ms = 100;
  std::string error;
  int64_t start = NowMs();
  EXPECT_EQ(host::OpenLine("listen:127.0.0.1:0", opts, error), nullptr);
  EXPECT_GE(NowMs() - start, 90);
  EXPECT_EQ(error.rfind("no caller on 127.0.0.1:", 0), 0u) << error;

  // A free port, then a caller who dials it a little later.
  int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // Binding to port 0 and asking for the name yields a free port number; the probe is closed so
  // that the line can listen there.
  ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len), 0);
  int port = ntohs(a.sin_port);
  close(probe);
  std::atomic<int> caller{-1};
  std::thread dialer([&] {
    // Tries made before the line listens are refused, hence up to 300 of them, 10 ms apart, about
    // 3 seconds in all.
    for (int i = 0; i < 300 && caller < 0; ++i) {
      std::this_thread::sleep_for(linetest::Ms(10));
      caller = ConnectTo(port);
    }
  });
  opts.answer_timeout_ms = -1;
  auto line = host::OpenLine("listen:127.0.0.1:" + std::to_string(port), opts, error);
  dialer.join();
  ASSERT_TRUE(line) << error;
  // No drive comes before this check: the open itself must have answered the caller.
  EXPECT_TRUE(line->Signals().dcd);
  EXPECT_EQ(line->Where(), "127.0.0.1:" + std::to_string(port));
  close(caller);
}

}  // namespace
