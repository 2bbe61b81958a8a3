#include "common/ansi_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace common {
namespace {

// Kit A's local display: 50 bytes with ESC "[", two-digit parameters, a
// longer sequence given up.
constexpr AnsiLimits kKitA{48, AnsiLimits::Overflow::kAbort, 49, 2};

std::string Byte(char c) {
  if (uint8_t(c) >= 32 && uint8_t(c) < 127) return std::string(1, c);
  return "^" + std::to_string(uint8_t(c));
}

// One event as text: "a" (print), "^13" (control), "csi m 1,31" (empty
// parameters as "_", too long ones with "!"), "esc Q", "aborted".
std::string Describe(const AnsiEvent& e) {
  using Kind = AnsiEvent::Kind;
  switch (e.kind) {
    case Kind::kPrint: return Byte(e.byte);
    case Kind::kControl: return "^" + std::to_string(uint8_t(e.byte));
    case Kind::kEscape: return "esc " + Byte(e.byte);
    case Kind::kAborted: return "aborted";
    case Kind::kCsi: {
      std::string s = "csi " + Byte(e.byte) + " ";
      for (size_t i = 0; i < e.parameters.size(); ++i) {
        const AnsiParameter& p = e.parameters[i];
        if (i) s += ',';
        s += p.empty ? "_" : std::to_string(p.value) + (p.too_long ? "!" : "");
      }
      return s;
    }
  }
  return "?";
}

struct Result {
  std::vector<std::string> events;
  std::string bytes;  // the bytes of all events joined: what a screen can show
};

void Record(const AnsiEvent& e, Result& r) {
  r.events.push_back(Describe(e));
  const bool plain = e.kind == AnsiEvent::Kind::kPrint || e.kind == AnsiEvent::Kind::kControl;
  r.bytes += plain ? std::string(1, e.byte) : std::string(e.raw);
}

// A byte at a time, or as many bytes as the parser takes at once.
enum class Bytes { kOne, kMany };

void Feed(AnsiParser& parser, std::string_view piece, Result& r, Bytes bytes = Bytes::kOne) {
  while (!piece.empty()) {
    AnsiEvent e{AnsiEvent::Kind::kPrint};
    bool complete = false;
    if (bytes == Bytes::kOne) {
      complete = parser.Feed(piece[0], e);
      piece.remove_prefix(1);
    } else {
      const size_t taken = parser.Feed(piece, e, complete);
      ASSERT_TRUE(taken > 0 && taken <= piece.size());
      ASSERT_TRUE(complete || taken == piece.size());
      piece.remove_prefix(taken);
    }
    if (complete) Record(e, r);
  }
}

struct Case {
  std::string in;
  std::vector<std::string> events;
};

// Runs `c` cut into two pieces at every byte boundary, the parser moved to
// a new object between them, fed a byte at a time and in runs: the events
// must not depend on the cut or the way.
void Check(const AnsiLimits& limits, const Case& c, bool lossless) {
  for (Bytes bytes : {Bytes::kOne, Bytes::kMany}) {
    for (size_t cut = 0; cut <= c.in.size(); ++cut) {
      SCOPED_TRACE("cut at " + std::to_string(cut) + (bytes == Bytes::kMany ? ", in runs" : ""));
      Result r;
      AnsiParser first(limits);
      Feed(first, std::string_view(c.in).substr(0, cut), r, bytes);
      AnsiParser second = std::move(first);
      Feed(second, std::string_view(c.in).substr(cut), r, bytes);
      EXPECT_EQ(r.events, c.events);
      if (lossless) {
        EXPECT_EQ(r.bytes, c.in);
      }
    }
  }
}

TEST(AnsiParser, TextControlsAndSequences) {
  const Case cases[] = {
      {"ab\x7f\xe4", {"a", "b", "^127", "^228"}},
      {"\a\b\t\n\v\f\r\x01", {"^7", "^8", "^9", "^10", "^11", "^12", "^13", "^1"}},
      {"\x1b[1;31mx", {"csi m 1,31", "x"}},
      {"\x1b[0;37;44m", {"csi m 0,37,44"}},
      {"\x1b[m", {"csi m _"}},
      {"\x1b[5;m\x1b[;5m\x1b[;;m", {"csi m 5,_", "csi m _,5", "csi m _,_,_"}},
      {"\x1b[H\x1b[2;3H\x1b[10;20f", {"csi H _", "csi H 2,3", "csi f 10,20"}},
      {"\x1b[A\x1b[2B\x1b[99C\x1b[07D", {"csi A _", "csi B 2", "csi C 99", "csi D 7"}},
      {"\x1b[J\x1b[2J\x1b[K\x1b[s\x1b[u", {"csi J _", "csi J 2", "csi K _", "csi s _", "csi u _"}},
      // Any other byte ends a sequence as its final byte.
      {"\x1b[5Zq", {"csi Z 5", "q"}},
      {"\x1b[1[2", {"csi [ 1", "2"}},
      {"\x1b[\x1bm", {"csi ^27 _", "m"}},
      {"\x1b[1\r\n", {"csi ^13 1", "^10"}},
      {"\x1b[?25h", {"csi ? _", "2", "5", "h"}},
      // ESC and anything but "[".
      {"\x1bQ", {"esc Q"}},
      {"\x1b\x1b[A", {"esc ^27", "[", "A"}},
      {"\x1b\r", {"esc ^13"}},
      // Parameters of more than two digits are marked, at most 99.
      {"\x1b[123A", {"csi A 99!"}},
      {"\x1b[1;222mz", {"csi m 1,99!", "z"}},
      {"\x1b[099m", {"csi m 99!"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in.substr(1));
    Check(kKitA, c, true);
  }
}

TEST(AnsiParser, LengthLimit) {
  const std::string esc = "\x1b[";
  std::vector<std::string> ones;  // 24 parameters of "1" in 47 bytes
  std::string ones_text;
  for (int i = 0; i < 24; ++i) {
    ones.push_back("1");
    ones_text += i ? ";1" : "1";
  }
  std::vector<std::string> empty49(49, "_");
  std::string joined_empty;
  for (size_t i = 0; i < empty49.size(); ++i) joined_empty += i ? ",_" : "_";
  std::string joined_ones;
  for (size_t i = 0; i < ones.size(); ++i) joined_ones += i ? ",1" : "1";

  const Case cases[] = {
      // 48 parameter bytes (50 with ESC "[") are a sequence.
      {esc + std::string(48, ';') + "m", {"csi m " + joined_empty}},
      {esc + ones_text + ";m", {"csi m " + joined_ones + ",_"}},
      {esc + std::string(48, '7') + "m", {"csi m 99!"}},
      // The 49th is given up with it; what follows is text again.
      {esc + std::string(49, ';') + "m", {"aborted", "m"}},
      {esc + std::string(49, '7') + "7m", {"aborted", "7", "m"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in.size());
    Check(kKitA, c, true);
  }
}

TEST(AnsiParser, DroppedBytesAndParameters) {
  // At most ten parameter bytes, the rest dropped; at most three parameters.
  constexpr AnsiLimits kDropping{10, AnsiLimits::Overflow::kDrop, 3, 5};
  const Case cases[] = {
      {"\x1b[1;2;3;4;5;6;7mx", {"csi m 1,2,3", "x"}},
      {"\x1b[12345678901234m", {"csi m 99999!"}},
      {"\x1b[1234;5m", {"csi m 1234,5"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in.substr(1));
    Check(kDropping, c, false);
  }
  AnsiParser parser(kDropping);
  AnsiEvent e{AnsiEvent::Kind::kPrint};
  for (char c : std::string_view("\x1b[1;2;3;4;5;6;7")) EXPECT_FALSE(parser.Feed(c, e));
  ASSERT_TRUE(parser.Feed('m', e));
  EXPECT_EQ(e.raw, "\x1b[1;2;3;4;5;m");  // the raw bytes without the dropped ones
}

TEST(AnsiParser, ResetForgetsAPendingSequence) {
  AnsiParser parser(kKitA);
  AnsiEvent e{AnsiEvent::Kind::kPrint};
  EXPECT_FALSE(parser.Feed('\x1b', e));
  EXPECT_FALSE(parser.Feed('[', e));
  EXPECT_FALSE(parser.Feed('1', e));
  EXPECT_TRUE(parser.Pending());
  parser.Reset();
  EXPECT_FALSE(parser.Pending());
  ASSERT_TRUE(parser.Feed('m', e));
  EXPECT_EQ(Describe(e), "m");
}

}  // namespace
}  // namespace common
