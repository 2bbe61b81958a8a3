/*
 * Sets up two bulletin board installations in a temporary directory for doors to run against.
 * Config and Door merge built-in defaults with the fixture's own field lists, Install writes the
 * resulting records and creates the directories, and Tail builds the matching command line. The
 * node number runs through file names and command line alike, so it has to be set before any of
 * them is called.
 */
#include "tests/rig/fixtures.h"

#include <filesystem>

namespace rig {

namespace {

template <typename Record>
Record WithDefaults(const FieldList& defaults, const FieldList& overrides) {
  Record r = MakeRecord<Record>(defaults);
  // Applied after the defaults and in list order, so an override replaces a default of the same
  // name.
  for (const auto& [name, value] : overrides) common::SetField(r, name, value);
  return r;
}

}  // namespace

common::NodeConfig KorvenBbs::Config() const {
  return WithDefaults<common::NodeConfig>(
      {
          {"BOARDNAME", "Hopgate Test BBS"},
          {"SYSOP", "Sam Sysop"},
          {"LOCATED", "Testville"},
          {"SYSTEMPATH", "C:\\KORVEN"},
          {"DOORPATH", "C:\\KORVEN\\DOORS"},
          {"CONFPATH", "C:\\KORVEN\\CONF"},
          {"CAPTUREPATH", "C:\\KORVEN\\LOGS"},
          {"COMMTYPE", int64_t(2)},
          {"COMPORT", int64_t(1)},
          {"BAUD", int64_t(0)},
          {"PARITY", "N"},
          {"DATABITS", int64_t(8)},
          {"STOPBITS", int64_t(1)},
          {"STATUSFG", int64_t(15)},
          {"STATUSBG", int64_t(1)},
          {"LINES25", int64_t(1)},
      },
      config);
}

common::DoorInfo KorvenBbs::Door() const {
  return WithDefaults<common::DoorInfo>(
      {
          {"USERNAME", "John Caller"},
          {"LOCATION", "Elsewhere"},
          {"GRAPHICS", "ANS"},
          {"PAGELINES", int64_t(24)},
          {"SECURITY", int64_t(20)},
          {"TIMELEFT", int64_t(3600)},
          {"LOGONTIME", "10:00:00"},
          {"NODE", int64_t(node)},
          {"LANGUAGE", int64_t(1)},
      },
      door);
}

void KorvenBbs::Install(const TempDir& dir) const {
  // Used as the file extension: node 2 gets CONFIG.2, KORDOOR.2 and STRS1.2.
  std::string n = std::to_string(node);
  WriteRecord(dir, "KORVEN/CONFIG." + n, Config());
  WriteRecord(dir, "KORVEN/DOORS/KORDOOR." + n, Door());
  std::filesystem::create_directories(dir / "KORVEN/LOGS");
  std::filesystem::create_directories(dir / "KORVEN/CONF");
  std::filesystem::create_directories(dir / "BBS");
  if (write_strings) {
    // 200 slots of 256 bytes, each a length byte followed by up to 255 characters. The zero fill
    // makes slots without a string empty; strings after the 200th are dropped.
    std::string table(200 * 256, '\0');
    for (size_t i = 0; i < strings.size() && i < 200; ++i) {
      // The length must fit in one byte, so a string of 300 characters is cut to 255.
      size_t len = std::min<size_t>(strings[i].size(), 255);
      table[i * 256] = char(len);
      // Replaces exactly len bytes with len bytes, so the table keeps its size and later slots
      // stay in place. Slot 2 has its length at 512 and its text from 513.
      table.replace(i * 256 + 1, len, strings[i].substr(0, len));
    }
    dir.Write("KORVEN/STRS1." + n, table);
  }
}

std::string KorvenBbs::Tail(const std::string& selector, const std::string& logon, const std::string& temp) const {
  return std::to_string(node) + " " + selector + " " + logon + " " + temp;
}

// These fields belong in the fixture's config list, where they override the port defaults.
FieldList UartCaller(int com, int baud) {
  return {{"COMMTYPE", int64_t(2)}, {"COMPORT", int64_t(com)}, {"BAUD", int64_t(baud)}, {"COMIRQ", int64_t(0)}};
}

common::NodeConfig QuarryBbs::Config() const {
  return WithDefaults<common::NodeConfig>(
      {
          {"BOARDNAME", "Quarry Test BBS"},
          {"DOORPATH", "C:\\QZ\\DOORS"},
          {"CAPTUREPATH", "C:\\QZ\\CAP"},
          {"COMPORT", int64_t(1)},
          {"STATUSFG", int64_t(14)},
          {"STATUSBG", int64_t(1)},
      },
      config);
}

common::DoorInfo QuarryBbs::Door() const {
  return WithDefaults<common::DoorInfo>(
      {
          {"USERNAME", "Jane Caller"},
          {"LOCATION", "Quarrytown"},
          {"GRAPHICS", "ANS"},
          {"SECURITY", int64_t(30)},
          {"TIMELEFT", int64_t(3600)},
          {"LOCALONLY", int64_t(1)},
      },
      door);
}

void QuarryBbs::Install(const TempDir& dir) const {
  std::string n = std::to_string(node);
  WriteRecord(dir, "QZ/CONFIG." + n, Config());
  WriteRecord(dir, "QZ/DOORS/QZDOOR." + n, Door());
  std::filesystem::create_directories(dir / "QZ/CAP");
  std::filesystem::create_directories(dir / "BBS");
}

std::string QuarryBbs::Tail(const std::string& selector, const std::string& logon, const std::string& temp) const {
  return std::to_string(node) + " " + selector + " " + logon + " " + temp;
}

// Meant for the door list rather than config: it turns off the LOCALONLY default that
// QuarryBbs::Door sets to 1.
FieldList QuarryCaller(int speed) { return {{"LOCALONLY", int64_t(0)}, {"PORTSPEED", int64_t(speed)}}; }

}  // namespace rig
