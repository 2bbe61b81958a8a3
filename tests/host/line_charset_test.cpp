// A UTF-8 caller's line: the door's bytes leave as UTF-8 also when the
// transport takes them a byte at a time or not at all, the caller's UTF-8
// reaches the UART as CP437 in reads of the UART's size, telnet's 0xFF
// handling stays below, and `auto` follows the terminal type the telnet
// caller reports.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include "host/lines/line_charset.h"
#include "host/options.h"
#include "tests/host/line_test_support.h"
#include "tests/rig/memory_host_line.h"
#include "tests/rig/memory_line.h"

namespace {

using linetest::Bytes;
using linetest::Offers;
using linetest::PeerRead;
using linetest::PeerWrite;

struct MemoryUtf8 {
  rig::MemoryLine memory;
  host::Utf8Line line{std::make_unique<rig::MemoryHostLine>(memory)};

  size_t Transmit(std::string_view s) { return line.Transmit(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }
  std::string Receive(size_t max) {
    std::string got(max, '\0');
    got.resize(line.Receive(reinterpret_cast<uint8_t*>(got.data()), max));
    return got;
  }
};

const std::string kDoorBytes = "A\xF7\xDB\x1B[1;31mB\xFF\r\n\xC9\xCD\xBB";
const std::string kCallerSees = "A\u2248\u2588\x1B[1;31mB\u00A0\r\n\u2554\u2550\u2557";

TEST(LineCharset, OutputOfAnySizeArrivesAsUtf8WhateverTheTransportTakes) {
  for (size_t room : {size_t(1), size_t(2), size_t(5), rig::MemoryLine::kUnlimited}) {
    MemoryUtf8 m;
    m.memory.SetTransmitRoom(room);
    // The door's bytes one by one (the THR) and all at once (a FIFO's worth).
    for (bool whole : {false, true}) {
      m.memory.ClearOutput();
      size_t sent = 0;
      for (int tries = 0; sent < kDoorBytes.size() && tries < 1000; ++tries) {
        const size_t n = whole ? kDoorBytes.size() - sent : 1;
        const size_t taken = m.Transmit(std::string_view(kDoorBytes).substr(sent, n));
        ASSERT_LE(taken, n);
        sent += taken;
      }
      m.line.Flush();
      EXPECT_EQ(m.memory.Output(), kCallerSees) << "room " << room << (whole ? " whole" : " by byte");
      EXPECT_EQ(m.line.QueuedOut(), 0u);
    }
  }
}

TEST(LineCharset, AFullTransportThrottlesTheDoorAndTheRestOfACharacterGoesFirst) {
  MemoryUtf8 m;
  m.memory.SetOutputBlocked(true);
  EXPECT_EQ(m.Transmit("\xF7"), 0u);
  EXPECT_FALSE(m.line.CanTransmit());
  // Room for one byte: the character counts as sent, two of its bytes wait.
  m.memory.SetTransmitRoom(1);
  EXPECT_EQ(m.Transmit("\xF7x"), 1u);
  EXPECT_EQ(m.line.QueuedOut(), 2u);
  m.memory.SetOutputBlocked(true);
  EXPECT_FALSE(m.line.CanTransmit());
  EXPECT_EQ(m.Transmit("x"), 0u);
  m.memory.SetTransmitRoom(1);
  EXPECT_TRUE(m.line.CanTransmit());  // the rest went first
  EXPECT_EQ(m.line.QueuedOut(), 0u);
  EXPECT_EQ(m.Transmit("x"), 1u);
  EXPECT_EQ(m.memory.Output(), "\u2248x");
  // Flush hands the held rest on before the transport's own flush.
  m.memory.SetTransmitRoom(2);
  EXPECT_EQ(m.Transmit("\xDB"), 1u);
  m.memory.SetTransmitRoom(rig::MemoryLine::kUnlimited);
  m.line.Flush();
  EXPECT_EQ(m.memory.Output(), "\u2248x\u2588");
  EXPECT_EQ(m.line.QueuedOut(), 0u);
}

TEST(LineCharset, CallersUtf8ReachesTheUartAsCp437InReadsOfItsSize) {
  MemoryUtf8 m;
  m.memory.SetReceiveChunk(1);
  m.memory.Send(
      "\xC3\xBF"
      "a\xE2\x89\x88\xFF\x80"
      "b");
  // A one-byte receiver gets whole characters: the read goes on until one is complete.
  EXPECT_EQ(m.Receive(1), "\x98");
  EXPECT_EQ(m.Receive(1), "a");
  EXPECT_EQ(m.Receive(1), "\xF7");
  EXPECT_EQ(m.Receive(1), "b");  // the invalid bytes went, the next valid one did not
  EXPECT_EQ(m.Receive(1), "");

  // A FIFO's read never gets more than it asked for.
  m.memory.SetReceiveChunk(rig::MemoryLine::kUnlimited);
  m.memory.Send(std::string(10, 'x') + "\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9");
  EXPECT_EQ(m.Receive(16), std::string(10, 'x') + std::string(6, '\x82'));
  EXPECT_EQ(m.Receive(16), std::string(2, '\x82'));
  // A character cut by the end of what came waits for its rest.
  m.memory.Send("\xE2\x96");
  EXPECT_EQ(m.Receive(16), "");
  EXPECT_EQ(m.line.QueuedIn(), 2u);
  m.memory.Send("\x88");
  EXPECT_EQ(m.Receive(16), "\xDB");
}

// A telnet fd: line with the character set of `charset`; what the caller
// wrote before it opened is read while it opens.
struct TelnetPair {
  std::unique_ptr<host::HostLine> line;
  int peer = -1;
  std::ostringstream notices;

  TelnetPair(host::Charset charset, const std::string& early = "", host::Telnet telnet = host::Telnet::kOn,
             int wait_ms = 1500) {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    peer = fds[1];
    if (!early.empty()) PeerWrite(peer, early);
    host::LineOptions opts;
    opts.telnet = telnet;
    opts.charset = charset;
    opts.notice = [&](const std::string& text) { notices << text << '\n'; };
    opts.terminal_type_wait_ms = wait_ms;
    std::string error;
    line = host::OpenLine("fd:" + std::to_string(fds[0]), opts, error);
    EXPECT_TRUE(line) << error;
  }
  ~TelnetPair() {
    line.reset();
    close(peer);
  }
  std::string PeerGets(size_t n) { return PeerRead(line.get(), peer, n, 2000); }
};

const std::string kDoTtype = Bytes({0xFF, 0xFD, 24});
const std::string kTtypeSend = Bytes({0xFF, 0xFA, 24, 1, 0xFF, 0xF0});
std::string TtypeIs(const std::string& name) { return Bytes({0xFF, 0xFA, 24, 0}) + name + Bytes({0xFF, 0xF0}); }

TEST(LineCharset, TelnetEscapingStaysBelowTheConversion) {
  TelnetPair p(host::Charset::kUtf8);
  ASSERT_TRUE(p.line);
  // The wire as before: the same offers, no terminal-type question.
  EXPECT_EQ(p.PeerGets(Offers().size()), Offers());
  linetest::Send(*p.line, "\xFF\xF7");
  EXPECT_EQ(p.PeerGets(5), "\u00A0\u2248");
  // IAC IAC is a data byte 0xFF, which no UTF-8 character holds: dropped.
  PeerWrite(p.peer, Bytes({0xFF, 0xFF}) + "\xC3\xBF\r\n");
  EXPECT_EQ(linetest::ReceiveBytes(*p.line, 2), "\x98\r");
}

TEST(LineCharset, AutoFollowsTheTerminalTypeTheCallerReports) {
  const std::string will = Bytes({0xFF, 0xFB, 24});
  const struct {
    const char* name;
    std::string caller_sends;
    bool utf8;
    bool agrees;  // a WILL, which gets a second SEND
  } cases[] = {
      {"xterm", will + TtypeIs("XTERM"), true, true},
      {"xterm-256color", will + TtypeIs("xterm-256color"), true, true},
      {"ansi-bbs", will + TtypeIs("ANSI-BBS"), false, true},
      {"syncterm", will + TtypeIs("SYNCTERM"), false, true},
      // Agreed with the BBS before: the first SEND is answered, the DO is not.
      {"agreed before", TtypeIs("XTERM"), true, false},
      {"refuses", Bytes({0xFF, 0xFC, 24}), false, false},
  };
  for (const auto& c : cases) {
    TelnetPair p(host::Charset::kAuto, c.caller_sends);
    ASSERT_TRUE(p.line) << c.name;
    const std::string asked = Offers() + kDoTtype + kTtypeSend + (c.agrees ? kTtypeSend : "");
    EXPECT_EQ(p.PeerGets(asked.size()), asked) << c.name;
    linetest::Send(*p.line, "\xF7");
    EXPECT_EQ(p.PeerGets(c.utf8 ? 3 : 1), c.utf8 ? "\u2248" : "\xF7") << c.name;
  }
}

// A terminal type is the caller's text: the log shows it as printable text
// on one line, whatever bytes it holds.
TEST(LineCharset, AHostileTerminalTypeIsLoggedAsPrintableText) {
  const struct {
    std::string type;
    std::string logged;
  } cases[] = {
      {"\x1b]0;owned\x07...\nhopkor: forged", "\\x1b]0;owned\\x07...\\x0ahopkor: forged"},
      {"ansi\r\nhopqz: stopped by Terminated", "ansi\\x0d\\x0ahopqz: stopped by Terminated"},
      {"bbs\x1b[2J\x1b[H", "bbs\\x1b[2J\\x1b[H"},
      {"vt100\", sending UTF-8", "vt100\\\", sending UTF-8"},
      {"C:\\BBS", "C:\\\\BBS"},
      {"\x9b"
       "31m\xc3\xa9\x7f",
       "\\x9b31m\\xc3\\xa9\\x7f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logged);
    TelnetPair p(host::Charset::kAuto, Bytes({0xFF, 0xFB, 24}) + TtypeIs(c.type));
    ASSERT_TRUE(p.line);
    const std::string notices = p.notices.str();
    EXPECT_EQ(notices, "caller's terminal: \"" + c.logged + "\", sending CP437\n");
    EXPECT_EQ(host::PrintableText(c.type), c.logged);
  }
}

TEST(LineCharset, AutoFallsBackToCp437WithoutAnAnswer) {
  {
    // Silence: CP437 once the wait is over.
    const int64_t start = linetest::NowMs();
    TelnetPair p(host::Charset::kAuto, "", host::Telnet::kOn, 200);
    EXPECT_GE(linetest::NowMs() - start, 200);
    linetest::Send(*p.line, "\xF7");
    EXPECT_EQ(p.PeerGets(Offers().size() + 10), Offers() + kDoTtype + kTtypeSend + "\xF7");
    EXPECT_NE(p.notices.str().find("no answer, sending CP437"), std::string::npos) << p.notices.str();
  }
  {
    // The caller typed first: CP437 at once, and the typing reaches the door.
    TelnetPair p(host::Charset::kAuto, "y");
    EXPECT_EQ(linetest::ReceiveBytes(*p.line, 1), "y");
    linetest::Send(*p.line, "\xF7");
    EXPECT_EQ(p.PeerGets(Offers().size() + 10), Offers() + kDoTtype + kTtypeSend + "\xF7");
  }
  {
    // No telnet: nothing to ask, nothing said on the line.
    TelnetPair p(host::Charset::kAuto, "", host::Telnet::kOff);
    linetest::Send(*p.line, "\xF7");
    EXPECT_EQ(p.PeerGets(1), "\xF7");
    EXPECT_EQ(p.notices.str(), "");
  }
}

TEST(LineCharset, TheOptionAndItsVariable) {
  const char* args[] = {"hopkor", "--charset", "utf8", "1"};
  host::ParseResult r = host::ParseHostOptions("hopkor", 4, args);
  ASSERT_TRUE(r.options) << r.message;
  EXPECT_EQ(r.options->charset, host::Charset::kUtf8);
  const char* plain[] = {"hopkor", "1"};
  setenv("HOPGATE_CHARSET", "auto", 1);
  r = host::ParseHostOptions("hopkor", 2, plain);
  unsetenv("HOPGATE_CHARSET");
  ASSERT_TRUE(r.options) << r.message;
  EXPECT_EQ(r.options->charset, host::Charset::kAuto);
  r = host::ParseHostOptions("hopkor", 2, plain);
  EXPECT_EQ(r.options->charset, host::Charset::kCp437);
  const char* bad[] = {"hopkor", "--charset", "latin1", "1"};
  r = host::ParseHostOptions("hopkor", 4, bad);
  EXPECT_FALSE(r.options);
  EXPECT_EQ(r.exit_code, host::kUsageError);
  EXPECT_NE(r.message.find("--charset"), std::string::npos);
}

}  // namespace
