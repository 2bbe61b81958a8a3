/*
 * Turns the text of a drop file into a DropFile, and a DropFile into the records a door kit starts
 * from. ParseDropFile splits the text into Lines, picks a format and hands the lines to ReadDoor32
 * or ReadDoorSys. These check ranges as they read and throw BadField at the first field they
 * cannot use; ParseDropFile catches it and returns its message as the error. BuildDropRecords is a
 * separate second step that relies on those ranges when it narrows or multiplies numbers, so a
 * DropFile filled in by other means has to keep them too.
 */
#include "common/dropfile.h"

#include <climits>
#include <string>
#include <vector>

#include "common/ascii.h"

namespace common {

namespace {

using ascii::EqualsIgnoreCase;

constexpr int kDoor32Lines = 11;
constexpr int kDoorSysOldLines = 31;
constexpr int kMaxComPort = 8;
// The largest count of minutes whose seconds still fit an int32_t: 35791394 * 60 = 2147483640,
// just under INT32_MAX.
constexpr int64_t kMaxMinutes = INT32_MAX / 60;
constexpr int32_t kRemoteDefaultBaud = 38400;
constexpr int kDefaultPageLength = 24;

// A field the door cannot use; the message names its line.
struct BadField {
  std::string message;
};

// Strips blanks and tabs only, and returns a view into the same bytes, so the result lives no
// longer than the text behind `s`.
std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A value as an error message shows it: on one line, and short.
std::string Shown(std::string_view value) {
  constexpr size_t kMax = 40;
  std::string out = "\"";
  // Control bytes and bytes from 0x7F up become '?', so a stray byte cannot break the message's
  // single line. A value of 45 bytes shows its first 40 and then "...".
  for (size_t i = 0; i < value.size() && i < kMax; ++i) {
    const auto c = static_cast<unsigned char>(value[i]);
    out += c < 0x20 || c >= 0x7F ? '?' : char(c);
  }
  if (value.size() > kMax) out += "...";
  return out + "\"";
}

// A whole decimal number, optionally signed.
std::optional<int64_t> Decimal(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // Eighteen digits stay below 10^18, which an int64_t holds, so the loop below cannot overflow.
  // Leading zeros count towards the 18, and a lone sign is left empty here and refused.
  if (s.empty() || s.size() > 18) return std::nullopt;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return negative ? -v : v;
}

// The file's lines up to a DOS end-of-file mark (Ctrl-Z), each without its
// line end. A blank line is an empty field, also at the end: an older
// DOOR.SYS may end in blank ones; blank lines past the last field are lines
// past it like any other.
class Lines {
 public:
  explicit Lines(std::string_view text) {
    // Without a Ctrl-Z find gives npos, and substr then keeps the whole text.
    text = text.substr(0, text.find('\x1a'));
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find('\n', at);
      if (end == std::string_view::npos) end = text.size();
      std::string_view line = text.substr(at, end - at);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      lines_.push_back(line);
      // A line end closes a line and does not open another: "a\n" is one line, "a\n\n" is two, the
      // second blank. A last line without a line end still counts.
      at = end + 1;
    }
  }

  int count() const { return int(lines_.size()); }

  // Line n (from 1), trimmed; empty past the end.
  std::string_view Text(int n) const { return n <= count() ? Trimmed(lines_[size_t(n - 1)]) : std::string_view(); }

  // Line n as a number lo..hi; a blank line is 0 where `blank_is_zero`.
  int64_t Number(int n, std::string_view what, int64_t lo, int64_t hi, bool blank_is_zero = false) const {
    // A blank line without `blank_is_zero` reaches Decimal as an empty text and is an error. With
    // it the 0 is returned before the range check, so it comes back even where `lo` is above 0.
    const std::string_view text = Text(n);
    if (blank_is_zero && text.empty()) return 0;
    const std::optional<int64_t> v = Decimal(text);
    if (!v || *v < lo || *v > hi) {
      throw BadField{Where(n, what) + "a number " + std::to_string(lo) + ".." + std::to_string(hi) + " expected, got " +
                     Shown(text)};
    }
    return *v;
  }

  static std::string Where(int n, std::string_view what) {
    return "line " + std::to_string(n) + " (" + std::string(what) + "): ";
  }

 private:
  // Views into the text given to the constructor, which must outlive this object; DropFile's
  // strings take copies.
  std::vector<std::string_view> lines_;
};

std::string LineCount(int n) { return std::to_string(n) + (n == 1 ? " line" : " lines"); }

DropFile ReadDoor32(const Lines& in) {
  // Checked before any field, so a file cut short is reported by its line count and not as a blank
  // field.
  if (in.count() < kDoor32Lines) throw BadField{LineCount(in.count()) + "; a DOOR32.SYS has 11"};
  DropFile d;
  d.format = DropFormat::kDoor32;
  const int64_t type = in.Number(1, "comm type: 0 local, 1 serial, 2 telnet", 0, 2);
  d.line = type == 0 ? DropLine::kLocal : type == 1 ? DropLine::kSerial : DropLine::kTelnet;
  d.handle = int(in.Number(2, "comm or socket handle", 0, INT_MAX));
  d.baud = int32_t(in.Number(3, "baud rate", 0, INT32_MAX));
  d.port_speed = d.baud;
  d.com_port = d.line == DropLine::kLocal ? 0 : 1;
  d.bbs_software = in.Text(4);
  d.real_name = in.Text(6);
  d.alias = in.Text(7);
  d.security = int(in.Number(8, "security level", 0, 255));
  d.seconds_left = int32_t(in.Number(9, "minutes left", 0, kMaxMinutes) * 60);
  d.ansi = in.Number(10, "emulation: 0 ASCII, 1 ANSI, 2 Avatar, 3 RIP, 4 Max Graphics", 0, 4) != 0;
  d.node = int(in.Number(11, "node", 1, 255));
  return d;
}

DropFile ReadDoorSys(const Lines& in) {
  if (in.count() < kDoorSysOldLines) {
    throw BadField{LineCount(in.count()) + "; a DOOR.SYS has 52 (31 in its older form)"};
  }
  DropFile d;
  d.format = DropFormat::kDoorSys;
  // "COM0:" .. "COM8:", the colon optional.
  std::string_view port = in.Text(1);
  if (!port.empty() && port.back() == ':') port.remove_suffix(1);
  const std::optional<int64_t> com =
      port.size() > 3 && EqualsIgnoreCase(port.substr(0, 3), "COM") ? Decimal(port.substr(3)) : std::nullopt;
  // Decimal takes a sign, so "COM+1" would pass as 1 and "COM-0" as 0 without the last two tests.
  // port[3] exists there, since `com` holds a value only when the port is longer than three
  // characters.
  if (!com || *com < 0 || *com > kMaxComPort || port[3] == '-' || port[3] == '+')
    throw BadField{Lines::Where(1, "comm port") + "COM0: (local) to COM8: expected, got " + Shown(in.Text(1))};
  d.com_port = int(*com);
  d.line = d.com_port == 0 ? DropLine::kLocal : DropLine::kSerial;
  d.baud = int32_t(in.Number(2, "baud rate", 0, INT32_MAX));
  d.node = int(in.Number(4, "node", 1, 255));
  const int64_t dte = in.Number(5, "DTE rate", 0, INT32_MAX, true);
  // A blank or zero DTE rate means none was given: with baud 2400 and DTE 38400 the port speed is
  // 38400, with DTE blank it is 2400.
  d.port_speed = dte != 0 ? int32_t(dte) : d.baud;
  d.real_name = in.Text(10);
  d.location = in.Text(11);
  d.phone = in.Text(12);
  // Line 14 is the caller's password: never read.
  d.security = int(in.Number(15, "security level", 0, 255));
  d.calls = int32_t(in.Number(16, "times on", 0, INT32_MAX, true));
  d.last_call = in.Text(17);
  // The seconds left, or the minutes where a file leaves the seconds blank.
  if (in.Text(18).empty() && !in.Text(19).empty()) {
    d.seconds_left = int32_t(in.Number(19, "minutes left", 0, kMaxMinutes) * 60);
  } else {
    d.seconds_left = int32_t(in.Number(18, "seconds left", 0, INT32_MAX));
  }
  const std::string_view graphics = in.Text(20);
  if (EqualsIgnoreCase(graphics, "GR") || EqualsIgnoreCase(graphics, "RIP") || EqualsIgnoreCase(graphics, "ANSI")) {
    d.ansi = true;
  } else if (EqualsIgnoreCase(graphics, "NG") || EqualsIgnoreCase(graphics, "7E")) {
    d.ansi = false;
  } else {
    throw BadField{Lines::Where(20, "graphics") + "GR, NG, 7E or RIP expected, got " + Shown(graphics)};
  }
  d.page_length = int(in.Number(21, "page length", 0, 255, true));
  d.uploads = int32_t(in.Number(28, "total uploads", 0, INT32_MAX, true));
  d.downloads = int32_t(in.Number(29, "total downloads", 0, INT32_MAX, true));
  // The K figures of these two lines stop at INT32_MAX / 1024 = 2097151 because BuildDropRecords
  // multiplies them by 1024 in 32 bits.
  d.download_k_today = int32_t(in.Number(30, "today's download K", 0, INT32_MAX / 1024, true));
  d.download_k_limit = int32_t(in.Number(31, "daily download K limit", 0, INT32_MAX / 1024, true));
  // The newer form's lines; blank in the older one.
  d.sysop = in.Text(35);
  d.alias = in.Text(36);
  d.upload_k_total = int32_t(in.Number(48, "total K uploaded", 0, INT32_MAX, true));
  d.download_k_total = int32_t(in.Number(49, "total K downloaded", 0, INT32_MAX, true));
  d.messages_left = int32_t(in.Number(52, "messages left", 0, INT32_MAX, true));
  return d;
}

// Both separators count, so "C:\BBS\DOOR.SYS" and "/bbs/door.sys" each give the bare file name.
std::string_view BaseName(std::string_view path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

DropParse ParseDropFile(std::string_view name, std::string_view text) {
  const Lines lines(text);
  const std::string_view base = BaseName(name);
  bool door_sys = EqualsIgnoreCase(base, "DOOR.SYS");
  if (!door_sys && !EqualsIgnoreCase(base, "DOOR32.SYS")) {
    // Under another name, a first line that starts with "COM" in any case means DOOR.SYS; anything
    // else, a blank line included, is read as DOOR32.SYS.
    const std::string_view first = lines.Text(1);
    door_sys = first.size() >= 3 && EqualsIgnoreCase(first.substr(0, 3), "COM");
  }
  DropParse result;
  try {
    result.file = door_sys ? ReadDoorSys(lines) : ReadDoor32(lines);
  } catch (const BadField& bad) {
    // The reader threw before its result was assigned, so `file` stays empty whenever `error` is
    // set.
    result.error = bad.message;
  }
  return result;
}

DropRecords BuildDropRecords(DropKit kit, const DropFile& drop, int node, const DropSettings& settings) {
  DropRecords r;
  const std::string n = std::to_string(node);
  const bool local = drop.line == DropLine::kLocal;
  // Zero stands for a local call alone; a remote one with port speed 0 takes the default.
  const int32_t rate = local ? 0 : drop.port_speed != 0 ? drop.port_speed : kRemoteDefaultBaud;
  r.config_name = "CONFIG." + n;
  r.door_name = (kit == DropKit::kKorven ? "KORDOOR." : "QZDOOR.") + n;
  r.env_name = kit == DropKit::kKorven ? "KORVEN" : "SYSTEM";
  r.env_value = settings.dir;

  // Both records start as zero bytes, so a field not set here or below reads as zero or as an
  // empty text.
  NodeConfig& c = r.config;
  c.set_SYSOP(drop.sysop);
  c.set_SYSTEMPATH(settings.dir);
  c.set_DOORPATH(settings.dir);
  c.set_CONFPATH(settings.dir);
  c.set_CAPTUREPATH(settings.dir);
  for (int k = 1; k <= NodeConfig::TEXTPATH_COUNT; ++k) c.set_TEXTPATH(k, settings.dir);
  c.set_COMMTYPE(settings.fossil ? 1 : 2);
  c.set_COMPORT(uint8_t(drop.com_port != 0 ? drop.com_port : 1));
  c.set_BAUD(rate);
  c.set_PARITY('N');
  c.set_DATABITS(8);
  c.set_STOPBITS(1);
  c.set_STATUSFG(15);
  c.set_STATUSBG(1);
  c.set_PAGEDCOLOR(14);
  c.set_MONO(settings.mono ? 1 : 0);
  c.set_LINES25(1);

  DoorInfo& d = r.door;
  d.set_USERNAME(drop.real_name.empty() ? drop.alias : drop.real_name);
  d.set_REALNAME(drop.real_name);
  d.set_LOCATION(drop.location);
  d.set_PHONE(drop.phone);
  d.set_SECURITY(uint8_t(drop.security));
  d.set_CALLS(drop.calls);
  d.set_UPFILES(drop.uploads);
  d.set_DLFILES(drop.downloads);
  // Computed as double, since the totals may reach INT32_MAX K and their byte count would not fit
  // 32 bits.
  d.set_UPBYTES(double(drop.upload_k_total) * 1024);
  d.set_DLBYTES(double(drop.download_k_total) * 1024);
  d.set_DLTODAY(drop.download_k_today * 1024);
  d.set_DLLIMIT(drop.download_k_limit * 1024);
  d.set_MSGLEFT(drop.messages_left);
  d.set_LASTDATEON(drop.last_call);
  d.set_PAGELINES(uint8_t(drop.page_length != 0 ? drop.page_length : kDefaultPageLength));
  d.set_TIMELEFT(drop.seconds_left);
  d.set_LOGONTIME(settings.logon_time);
  d.set_LANGUAGE(1);
  const std::string speed = local ? "Local" : std::to_string(rate);
  d.set_ONLINEBAUD(speed);
  d.set_BAUDSTR(speed);
  d.set_STATUSBAR(1);
  d.set_GRAPHICS(drop.ansi ? "ANS" : "ASC");
  d.set_LOCALONLY(local ? 1 : 0);
  d.set_PORTSPEED(rate);
  // The record holds the drop file's node, while the file names above use the `node` argument;
  // nothing here compares the two.
  d.set_NODE(uint8_t(drop.node));
  return r;
}

std::optional<DropKit> DropKitOf(std::string_view program) {
  if (program == "hopkor") return DropKit::kKorven;
  if (program == "hopqz") return DropKit::kQuarry;
  return std::nullopt;
}

}  // namespace common
