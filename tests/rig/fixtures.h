// Test fixtures from readable record tables: a Korven BBS laid out on the
// rig's drive C:, its records given as field-name/value lists.
#pragma once
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "common/records.h"
#include "tests/rig/temp_dir.h"

namespace rig {

using FieldList = std::vector<std::pair<std::string, common::FieldValue>>;

template <typename Record>
Record MakeRecord(const FieldList& fields) {
  Record r;
  for (const auto& [name, value] : fields) common::SetField(r, name, value);
  return r;
}

template <typename Record>
void WriteRecord(const TempDir& dir, std::string_view rel, const Record& r) {
  dir.Write(rel, std::string_view(reinterpret_cast<const char*>(r.bytes().data()), r.bytes().size()));
}

template <typename Record>
Record ReadRecord(const TempDir& dir, std::string_view rel) {
  Record r;
  std::string bytes = dir.Read(rel);
  std::copy_n(bytes.begin(), std::min(bytes.size(), r.bytes().size()), r.bytes().begin());
  return r;
}

// A Korven BBS on drive C: (host directory `dir`):
//   C:\KORVEN\CONFIG.<node>           the node configuration
//   C:\KORVEN\DOORS\KORDOOR.<node>    the caller's door record, NODE.<node>
//   C:\KORVEN\STRS1.<node>            the string table
//   C:\KORVEN\LOGS\                   capture and log
// `config` and `door` override or add fields to the defaults: a local
// logon (BAUD 0) of a caller "John Caller" with an ANSI terminal, 60 minutes
// left, logged on at 10:00:00.
struct KorvenBbs {
  int node = 1;
  FieldList config;
  FieldList door;
  // String table entries 1..200 (index 0 = string 1); missing ones are empty.
  std::vector<std::string> strings;
  bool write_strings = true;

  common::NodeConfig Config() const;
  common::DoorInfo Door() const;
  void Install(const TempDir& dir) const;
  std::string Tail(const std::string& selector, const std::string& logon = "C:\\BBS\\LOGON.BBS",
                   const std::string& temp = "C:\\BBS\\LOGON.TMP") const;
};

// The settings of a caller on COM1 through the UART at 19200 bit/s.
FieldList UartCaller(int com = 1, int baud = 19200);

// A Quarry/Z BBS on drive C: (host directory `dir`), found through
// SYSTEM=C:\QZ:
//   C:\QZ\CONFIG.<node>          the node configuration
//   C:\QZ\DOORS\QZDOOR.<node>    the caller's door record
//   C:\QZ\CAP\                   the capture file
// `config` and `door` override or add fields to the defaults: a local
// logon of a caller "Jane Caller" with an ANSI terminal, 60 minutes left,
// no status bar.
struct QuarryBbs {
  int node = 1;
  FieldList config;
  FieldList door;

  common::NodeConfig Config() const;
  common::DoorInfo Door() const;
  void Install(const TempDir& dir) const;
  std::string Tail(const std::string& selector, const std::string& logon = "C:\\BBS\\LOGON.BBS",
                   const std::string& temp = "C:\\BBS\\LOGON.TMP") const;
};

// The door record of a Quarry/Z caller on the line at `speed` bit/s.
FieldList QuarryCaller(int speed = 19200);

}  // namespace rig
