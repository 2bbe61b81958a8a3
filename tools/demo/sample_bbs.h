// A small Korven BBS for trying the door: node 1's configuration, a caller's
// door record, a string table, text screens, an EVENTS file and a logon
// file, laid out under one host directory that becomes drive C:.
#pragma once
#include <string>

namespace demo {

struct SampleBbs {
  int node = 1;
  int baud = 0;  // 0 = local logon; otherwise the caller is on COM1 through the UART
  bool status_bar = true;
};

// Writes the BBS under `root`; "" or a one-line error. A logon file hidden
// by an earlier run stays hidden.
std::string WriteSampleBbs(const std::string& root, const SampleBbs& bbs);

// A Quarry/Z BBS for HOPQZ under `root`, found through SYSTEM=C:\QZ:
// QZ\CONFIG.<node>, the caller's QZ\DOORS\QZDOOR.<node>, the capture
// directory QZ\CAP and the same logon file; "" or a one-line error.
std::string WriteSampleQuarryBbs(const std::string& root, const SampleBbs& bbs);

enum class Bbs { kKorven, kQuarry };

// A new call on a sample BBS written earlier under `root`: the caller's door
// record gets seven minutes from now (the logon time too, which Korven counts
// from), nothing else changes; "" or a one-line error.
std::string StartNewCall(const std::string& root, Bbs kind, int node = 1);

// DOS names of the logon file and its temporary name.
constexpr const char* kLogonFile = "C:\\BBS\\WELCOME.BBS";
constexpr const char* kTempFile = "C:\\BBS\\WELCOME.TMP";

}  // namespace demo
