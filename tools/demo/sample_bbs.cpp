#include "tools/demo/sample_bbs.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <vector>

#include "common/records.h"

namespace demo {

namespace {

namespace fs = std::filesystem;

bool WriteFile(const fs::path& p, const std::string& bytes) {
  std::error_code ec;
  fs::create_directories(p.parent_path(), ec);
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  return bool(out);
}

template <typename Record>
std::string Bytes(const Record& r) {
  return std::string(reinterpret_cast<const char*>(r.bytes().data()), r.bytes().size());
}

// The texts the door kit shows from the string table, by number.
std::string StringTable() {
  std::vector<std::pair<int, std::string>> texts = {
      // The chat colours: the first word of each.
      {10, "@X0E sysop's colour in the chats"},
      {11, "@X0B caller's colour in the chats"},
      {71, "@X0E(@X0FPress any key to continue@X0E)@X07"},
      {72, "@X0E(@X0FMore@X0E) [@X0FY@X0E]es, [@X0FN@X0E]o, [@X0FNS@X0E] non-stop?@X07"},
      {73, "@X0BThe sysop is looking for a file to show you...@X07"},
      {74, "@X0BHere it comes.@X07"},
      // MCI codes fill in the caller's name and the minutes left.
      {200, "@X0C*** @USERNAME@, you have only @TIMELEFT@ minutes left! ***@X07"},
  };
  std::string table(200 * 256, '\0');
  for (const auto& [n, text] : texts) {
    size_t at = size_t(n - 1) * 256;
    table[at] = char(text.size());
    table.replace(at + 1, text.size(), text);
  }
  return table;
}

std::string CrLf(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\r\n";
  return out;
}

// The screens of the text directory, for ANSI and plain-text callers.
// NOTIME is shown as it stands, so its colours are ANSI sequences; LOGOFF is
// translated like every display text, so it takes X-codes and MCI codes.
bool WriteTextScreens(const fs::path& dir) {
  const std::string esc = "\x1b[";
  return WriteFile(dir / "NOTIME.ANS", CrLf({esc + "1;31m*** Your time is up. Call again soon! ***" + esc + "0m"})) &&
         WriteFile(dir / "NOTIME.ASC", CrLf({"*** Your time is up. Call again soon! ***"})) &&
         WriteFile(dir / "LOGOFF.ANS",
                   CrLf({"@X0E@BOARDNAME@ goes down for its nightly event at @TIME@.",
                         "@X0FSorry, @USERNAME@: you keep your @TIMELEFT@ minutes for the next call.@X07"})) &&
         WriteFile(dir / "LOGOFF.ASC",
                   CrLf({"@BOARDNAME@ goes down for its nightly event at @TIME@.",
                         "Sorry, @USERNAME@: you keep your @TIMELEFT@ minutes for the next call."}));
}

// The chat screens: line chat's opening (F1, F2) and closing screens, and
// the split chat's frame, whose name rows the door fills in at column 60.
bool WriteChatScreens(const fs::path& dir) {
  const std::string rule(79, char(196));
  std::vector<std::string> split = {"@CLS@@X1F Split chat " + std::string(58, ' ') + "@X07"};
  for (int row = 2; row <= 10; ++row) split.push_back("");
  split.push_back("@X09" + rule + "@X07");
  for (int row = 12; row <= 21; ++row) split.push_back("");
  split.push_back("@X09" + rule + "@X07");
  // The display ends at the last line's text: a blank line after it starts
  // the typing on a line of its own.
  return WriteFile(dir / "CHATSTAR.ANS", CrLf({"", "@X0FThe sysop breaks in for a chat, @USERNAME@.@X07", ""})) &&
         WriteFile(dir / "CHATSTA1.ANS", CrLf({"", "@X0FYour sysop would like a word with you.@X07", ""})) &&
         WriteFile(dir / "CHATEND.ANS", CrLf({"", "@X0FBack to where you were.@X07", ""})) &&
         WriteFile(dir / "SPLIT.ANS", CrLf(split));
}

// The caller logged on just now with seven minutes: the sysop's PgDn leaves
// two, and the low-time warning shows the caller's name and minutes through
// its MCI codes. Korven counts the time from LOGONTIME, so a door run later
// than seven minutes after this finds the time used up.
void StartCall(common::DoorInfo& door) {
  door.set_TIMELEFT(7 * 60);
  std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  char logon[9];
  std::snprintf(logon, sizeof logon, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
  door.set_LOGONTIME(logon);
}

// The logon file, unless an earlier run hid it: the BBS keeps one of its two
// names.
bool WriteLogonFile(const fs::path& root) {
  if (fs::exists(root / "BBS" / "WELCOME.TMP")) return true;
  return WriteFile(root / "BBS" / "WELCOME.BBS",
                   CrLf({"Welcome to the Hopgate demo BBS!", "(This is the logon screen a fast logon skips.)"}));
}

fs::path DoorRecord(const fs::path& root, Bbs kind, int node) {
  const std::string n = std::to_string(node);
  return kind == Bbs::kKorven ? root / "KORVEN" / "DOORS" / ("KORDOOR." + n) : root / "QZ" / "DOORS" / ("QZDOOR." + n);
}

}  // namespace

std::string StartNewCall(const std::string& root, Bbs kind, int node) {
  const fs::path path = DoorRecord(root, kind, node);
  common::DoorInfo door;
  std::ifstream in(path, std::ios::binary);
  in.read(reinterpret_cast<char*>(door.bytes().data()), std::streamsize(door.bytes().size()));
  if (!in || in.gcount() != std::streamsize(door.bytes().size()))
    return "no sample BBS in " + root + " (" + path.string() + " is missing or short)";
  in.close();
  StartCall(door);
  return WriteFile(path, Bytes(door)) ? "" : "cannot write " + path.string();
}

std::string WriteSampleBbs(const std::string& root_dir, const SampleBbs& bbs) {
  fs::path root(root_dir);
  std::string n = std::to_string(bbs.node);

  common::NodeConfig cfg;
  cfg.set_BOARDNAME("Hopgate Demo BBS");
  cfg.set_SYSOP("Demo Sysop");
  cfg.set_LOCATED("Localhost");
  cfg.set_SYSTEMPATH("C:\\KORVEN");
  cfg.set_DOORPATH("C:\\KORVEN\\DOORS");
  cfg.set_CONFPATH("C:\\KORVEN\\CONF");
  cfg.set_CAPTUREPATH("C:\\KORVEN\\LOGS");
  cfg.set_COMMTYPE(2);
  cfg.set_COMPORT(1);
  cfg.set_BAUD(bbs.baud);
  cfg.set_PARITY('N');
  cfg.set_DATABITS(8);
  cfg.set_STOPBITS(1);
  cfg.set_HANGUPTEXT("@X0BThanks for calling the Hopgate demo!@X07");
  cfg.set_STATUSFG(15);
  cfg.set_STATUSBG(1);
  cfg.set_PAGEDCOLOR(14);
  cfg.set_LINES25(1);
  cfg.set_TEXTPATH(1, "C:\\KORVEN\\TEXT");
  cfg.set_MACROS(1, "@X0EHello from the sysop!@X07");

  common::DoorInfo door;
  door.set_USERNAME("Demo Caller");
  door.set_LOCATION("Somewhere, Earth");
  door.set_REALNAME("Demo Caller");
  door.set_PASSWORD("secret");
  door.set_CONFACCESS("A");
  door.set_PAGELINES(24);
  door.set_SECURITY(20);
  door.set_CALLS(42);
  StartCall(door);
  door.set_GRAPHICS("ANS");
  door.set_STATUSBAR(bbs.status_bar ? 1 : 0);
  door.set_LANGUAGE(1);
  door.set_PORTSPEED(uint32_t(bbs.baud));
  door.set_NODE(uint8_t(bbs.node));

  bool ok = WriteFile(root / "KORVEN" / ("CONFIG." + n), Bytes(cfg)) &&
            WriteFile(root / "KORVEN" / "DOORS" / ("KORDOOR." + n), Bytes(door)) &&
            WriteFile(root / "KORVEN" / ("STRS1." + n), StringTable()) &&
            WriteFile(root / "KORVEN" / "DOORS" / ("EVENTS." + n),
                      CrLf({"; time  keywords", "03:00 RESET", "23:55 LOGOFF"})) &&
            WriteTextScreens(root / "KORVEN" / "TEXT") && WriteChatScreens(root / "KORVEN" / "TEXT") &&
            // Line chat's word replacements: abbreviation, replacement, "_" for a blank.
            WriteFile(root / "KORVEN" / "WORDWRAP.CFG", CrLf({"BRB be_right_back", "IMHO in_my_humble_opinion"})) &&
            WriteLogonFile(root);
  std::error_code ec;
  fs::create_directories(root / "KORVEN" / "LOGS", ec);
  fs::create_directories(root / "KORVEN" / "CONF", ec);
  return ok ? "" : "cannot write the sample BBS under " + root_dir;
}

std::string WriteSampleQuarryBbs(const std::string& root_dir, const SampleBbs& bbs) {
  fs::path root(root_dir);
  std::string n = std::to_string(bbs.node);

  common::NodeConfig cfg;
  cfg.set_BOARDNAME("Hopgate Demo BBS");
  cfg.set_DOORPATH("C:\\QZ\\DOORS");
  cfg.set_CAPTUREPATH("C:\\QZ\\CAP");
  cfg.set_COMPORT(1);
  cfg.set_STATUSFG(14);
  cfg.set_STATUSBG(1);
  cfg.set_PAGEDCOLOR(12);
  cfg.set_MACROS(1, "@X0EHello from the sysop!@X07");

  common::DoorInfo door;
  door.set_USERNAME("Demo Caller");
  door.set_LOCATION("Somewhere, Earth");
  door.set_CONFACCESS("a");
  door.set_SECURITY(20);
  door.set_UPFILES(3);
  door.set_UPBYTES(123456.0);
  door.set_DLFILES(7);
  door.set_DLBYTES(654321.0);
  StartCall(door);
  door.set_GRAPHICS("ANS");
  door.set_STATUSBAR(bbs.status_bar ? 1 : 0);
  door.set_LOCALONLY(bbs.baud == 0 ? 1 : 0);
  door.set_PORTSPEED(uint32_t(bbs.baud));

  bool ok = WriteFile(root / "QZ" / ("CONFIG." + n), Bytes(cfg)) &&
            WriteFile(root / "QZ" / "DOORS" / ("QZDOOR." + n), Bytes(door)) && WriteLogonFile(root);
  std::error_code ec;
  fs::create_directories(root / "QZ" / "CAP", ec);
  return ok ? "" : "cannot write the sample BBS under " + root_dir;
}

}  // namespace demo
