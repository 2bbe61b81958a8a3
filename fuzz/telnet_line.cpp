// A telnet socket line end to end: the caller's bytes written to one end of
// a socket pair, the line on the other end (fd:) read the way the UART reads
// it, a few bytes at a time as its FIFO has room.
//
// Input: one byte that sets the UART's read size (bits 0-5: 1..64) and how
// the caller writes (bits 6-7: all at once, or pieces of 1, 7 or 100 bytes
// with the line read in between), then the caller's bytes. The door gets
// exactly the caller's data as the protocol model says, none lost or added,
// whatever the split.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "fuzz/telnet_model.h"
#include "host/lines/line.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "telnet_line fuzz: %s\n", what);
  std::abort();
}

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Reads what the line has for the UART into `got`, waiting on the line
// between reads, until `want` bytes have come or nothing more comes.
void Drain(host::HostLine& line, size_t read_size, std::string& got, size_t want, int quiet_ms) {
  int64_t last = NowMs();
  line.Flush();
  line.PollEvents();  // as before every wait: the line looks at its fds again
  while (got.size() < want || quiet_ms == 0) {
    uint8_t buf[64];
    const size_t n = line.Receive(buf, read_size);
    if (n > read_size) Fail("a read returns more than asked");
    if (n > 0) {
      got.append(reinterpret_cast<char*>(buf), n);
      last = NowMs();
      continue;
    }
    if (NowMs() - last >= quiet_ms) return;
    line.Flush();
    pollfd p{line.PollFd(), line.PollEvents(), 0};
    poll(&p, p.events ? 1 : 0, std::min(quiet_ms, 5));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t read_size = 1 + (data[0] & 63);
  static constexpr size_t kPieces[] = {0, 1, 7, 100};
  const uint8_t* in = data + 1;
  const size_t n = size - 1;
  const size_t piece = kPieces[data[0] >> 6] == 0 ? n : kPieces[data[0] >> 6];
  const fuzz::Model m = fuzz::TelnetExpected(in, n);

  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
  fcntl(fds[1], F_SETFL, O_NONBLOCK);
  std::string got;
  {
    host::LineOptions opts;
    opts.telnet = host::Telnet::kOn;
    std::string error;
    std::unique_ptr<host::HostLine> line = host::OpenLine("fd:" + std::to_string(fds[0]), opts, error);
    if (!line) {
      std::fprintf(stderr, "%s\n", error.c_str());
      std::abort();
    }
    line->SetControl(true, true);
    for (size_t i = 0; i < n;) {
      const ssize_t w = write(fds[1], in + i, std::min(piece, n - i));
      if (w < 0 && errno != EAGAIN && errno != EINTR) std::abort();
      if (w > 0) i += size_t(w);
      // A wait of the machine, then whatever is ready: the next piece comes
      // in a later read. When the socket is full the door reads it empty.
      Drain(*line, read_size, got, m.data.size(), w > 0 ? 0 : 1);
    }
    Drain(*line, read_size, got, m.data.size(), 2000);
    if (got.size() < m.data.size()) Fail("the door gets fewer bytes than the caller sent");
    Drain(*line, read_size, got, m.data.size() + 1, 1);
    // The caller hangs up first, so the line's last drain has nobody to wait for.
    close(fds[1]);
  }
  if (got != m.data) Fail("the door gets other bytes than the caller's data");
  return 0;
}
