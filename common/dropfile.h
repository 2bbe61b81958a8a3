// Drop files of today's BBS software (DOOR32.SYS, DOOR.SYS) and the records a
// door kit reads at start-up built from them: plain text in, records out.
//
// DOOR32.SYS has 11 lines, DOOR.SYS 52 (an older form stops after line 31);
// both are one field a line, read with CRLF or LF line ends, blank lines at
// the end and lines past the last one known. DOOR.SYS's password (line 14)
// is never read into anything.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/records.h"

namespace common {

enum class DropFormat : uint8_t { kDoor32, kDoorSys };
enum class DropLine : uint8_t { kLocal, kSerial, kTelnet };

// What a drop file says about the call. Texts are the file's bytes, trimmed.
struct DropFile {
  DropFormat format = DropFormat::kDoor32;
  DropLine line = DropLine::kLocal;
  int handle = 0;            // DOOR32.SYS line 2: the socket's descriptor (telnet) or the port's handle
  int com_port = 0;          // the COM number of the line (DOOR.SYS COMn:; 1 on DOOR32.SYS); 0 local
  int32_t baud = 0;          // the caller's rate; 0 local
  int32_t port_speed = 0;    // the port's rate: DOOR.SYS's locked DTE rate when given, else `baud`
  std::string bbs_software;  // DOOR32.SYS line 4
  std::string real_name;
  std::string alias;
  std::string location;
  std::string phone;
  std::string sysop;
  std::string last_call;  // DOOR.SYS line 17, mm/dd/yy
  int security = 0;
  int32_t seconds_left = 0;
  bool ansi = false;
  int node = 0;
  int page_length = 0;  // 0: not given
  int32_t calls = 0;
  int32_t uploads = 0;
  int32_t downloads = 0;
  int32_t download_k_today = 0;
  int32_t download_k_limit = 0;
  int32_t upload_k_total = 0;
  int32_t download_k_total = 0;
  int32_t messages_left = 0;

  bool operator==(const DropFile&) const = default;
};

// The file, or what is wrong with it as one line: "line 8 (security level):
// a number 0..255 expected, got "300"", "9 lines; a DOOR32.SYS has 11".
struct DropParse {
  std::optional<DropFile> file;
  std::string error;
};

// `name` is the file's name (a path will do): DOOR32.SYS and DOOR.SYS, in
// any case, are read as that format; any other name by its first line.
DropParse ParseDropFile(std::string_view name, std::string_view text);

// The door kit whose records are built: kit A (HOPKOR) reads CONFIG.<node>
// and KORDOOR.<node> in the KORVEN directory, kit B (HOPQZ) CONFIG.<node> and
// QZDOOR.<node> in the SYSTEM directory.
enum class DropKit : uint8_t { kKorven, kQuarry };

// What the host adds to the drop file.
struct DropSettings {
  // The DOS directory of the records and of everything the kit reads or
  // writes besides them (node status, log, capture, text screens), as "D:".
  std::string dir = "C:";
  std::string logon_time = "00:00:00";  // HH:MM:SS, the door's start: kit A counts the caller's time from it
  bool fossil = false;                  // the node talks to int 14h instead of the UART
  bool mono = false;                    // a monochrome adapter
};

struct DropRecords {
  NodeConfig config;
  DoorInfo door;
  std::string config_name;  // "CONFIG.<node>"
  std::string door_name;    // "KORDOOR.<node>" or "QZDOOR.<node>"
  std::string env_name;     // "KORVEN" or "SYSTEM"
  std::string env_value;    // the settings' dir
};

// The records for `node` (the door's node parameter, which names the
// files). A remote caller whose file gives no rate gets 38400 bit/s, so the
// kits do not take the call for a local logon.
DropRecords BuildDropRecords(DropKit kit, const DropFile& drop, int node, const DropSettings& settings);

// "hopkor" and "hopqz"; empty for any other name.
std::optional<DropKit> DropKitOf(std::string_view program);

}  // namespace common
