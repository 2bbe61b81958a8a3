/*
 * Checks a recorder that sits in front of a serial line, hands bytes and control signals on to it,
 * and writes what was sent as an asciinema recording. The tests drive it with a clock they move by
 * hand and a line held in memory. They read the recording back only after the recorder has gone
 * out of scope, because its destructor writes the output it still holds back. The last test plays
 * a recording with the real asciinema.
 */
#include "host/dumps/dump_cast.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/rig/memory_line.h"
#include "tests/rig/temp_dir.h"

namespace host {
namespace {

// The first line of a recording is the header object, and each later one an event array of time in
// seconds, kind and text. Output joins the texts, so it does not depend on how the recorder
// grouped them into events.
struct Recording {
  nlohmann::json header;
  std::vector<nlohmann::json> events;
  std::string Output() const {
    std::string s;
    for (const auto& e : events) s += e[2].get<std::string>();
    return s;
  }
};

Recording Read(const std::string& path) {
  Recording r;
  std::ifstream f(path);
  std::string line;
  bool first = true;
  while (std::getline(f, line)) {
    nlohmann::json j = nlohmann::json::parse(line);  // throws on a line that is not JSON
    if (first)
      r.header = j;
    else
      r.events.push_back(j);
    first = false;
  }
  return r;
}

void Send(pc::Line& line, const std::string& bytes) {
  line.Transmit(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

TEST(CastRecorder, PassesThroughAndRecordsUtf8WithTimes) {
  rig::TempDir dir;
  rig::MemoryLine inner;
  int64_t now_us = 5000000;
  std::string path = (dir / "session.cast").string();
  {
    // The clock is captured by reference, so adding to `now_us` moves the recorder's time. Times
    // count from the opening: 5000000 µs is 0.0.
    CastRecorder rec(inner, [&] { return now_us; });
    ASSERT_EQ(rec.Open(path), "");
    Send(rec, "\x1b[2J\x1b[1;31m\xfe Hello");
    now_us += 2000;  // within the merge window: same event
    Send(rec, " \xc4\xc4\r\n");
    now_us += 500000;
    Send(rec, "more");
    rec.Flush();
    now_us += 250000;
    Send(rec, "\xff!");
    inner.SetReceiveChunk(1);
    inner.Send("yn");
    uint8_t b = 0;
    EXPECT_EQ(rec.Receive(&b, 1), 1u);
    EXPECT_EQ(b, 'y');
    rec.SetControl(false, true);
    EXPECT_EQ(inner.Controls(), (std::vector<std::pair<bool, bool>>{{false, true}}));
  }  // closing writes the held-back output
  EXPECT_EQ(inner.Output(), "\x1b[2J\x1b[1;31m\xfe Hello \xc4\xc4\r\nmore\xff!");
  EXPECT_GE(inner.Flushes(), 1);

  Recording r = Read(path);
  EXPECT_EQ(r.header["version"], 2);
  EXPECT_EQ(r.header["width"], 80);
  EXPECT_EQ(r.header["height"], 25);
  // Four sends give three events, since the second came 2000 µs after the first and was merged
  // into it. The others follow at 2000 + 500000 µs = 0.502 s and another 250000 µs later, 0.752 s.
  ASSERT_EQ(r.events.size(), 3u);
  EXPECT_DOUBLE_EQ(r.events[0][0].get<double>(), 0.0);
  EXPECT_DOUBLE_EQ(r.events[1][0].get<double>(), 0.502);
  EXPECT_DOUBLE_EQ(r.events[2][0].get<double>(), 0.752);
  // The 'y' received from the other side leaves no event; the recording holds output only.
  for (const auto& e : r.events) EXPECT_EQ(e[1], "o");
  EXPECT_EQ(r.Output(), "\x1b[2J\x1b[1;31m■ Hello ──\r\nmore\u00a0!");
}

TEST(CastRecorder, RecordsOnlyWhatTheLineTook) {
  rig::TempDir dir;
  rig::MemoryLine inner;
  // The line accepts three of the six bytes, and the recording must not show more than the caller
  // got.
  inner.SetTransmitRoom(3);
  std::string path = (dir / "short.cast").string();
  {
    CastRecorder rec(inner, [] { return int64_t(0); });
    ASSERT_EQ(rec.Open(path), "");
    Send(rec, "abcdef");
  }
  EXPECT_EQ(Read(path).Output(), "abc");
}

TEST(CastRecorder, OpenFailsWithOneLine) {
  rig::MemoryLine inner;
  CastRecorder rec(inner, [] { return int64_t(0); });
  std::string err = rec.Open("/nonexistent-dir/x.cast");
  EXPECT_NE(err.find("cannot write the recording"), std::string::npos) << err;
  // A failed open costs only the recording: the line behind it keeps working.
  Send(rec, "still passes through");
  EXPECT_EQ(inner.Output(), "still passes through");
}

TEST(CastRecorder, AsciinemaCatPrintsTheText) {
  if (std::system("command -v asciinema >/dev/null 2>&1 && command -v script >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "asciinema or script is not installed";
  }
  rig::TempDir dir;
  rig::MemoryLine inner;
  int64_t now_us = 0;
  std::string path = (dir / "cat.cast").string();
  {
    CastRecorder rec(inner, [&] { return now_us; });
    ASSERT_EQ(rec.Open(path), "");
    Send(rec, "\x1b[1;33mWelcome \xfe caller\x1b[0m\r\n");
    now_us += 100000;
    Send(rec, "Fast logon? ");
  }
  // asciinema wants a terminal; script(1) gives it a pty even under CI.
  std::string cmd = "LC_ALL=C.UTF-8 script -qec \"asciinema cat '" + path + "'\" /dev/null </dev/null 2>&1";
  // The -e flag makes script return the exit status of asciinema, so pclose below reports a
  // failure to play the file.
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[512];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  EXPECT_EQ(pclose(p), 0) << out;
  EXPECT_NE(out.find("Welcome ■ caller"), std::string::npos) << out;
  EXPECT_NE(out.find("Fast logon? "), std::string::npos) << out;
}

}  // namespace
}  // namespace host
