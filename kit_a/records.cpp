// The BBS's files: the node and caller records, the string table, the node
// status for the BBS, and the conference look-ups.
#include <algorithm>

#include "kit_a/kit.h"
#include "pc/dos.h"
#include "pc/machine.h"

namespace kit_a {

namespace {

constexpr std::string_view kStringIndexError = "STRINGBASE ERROR! INDEX OUT OF RANGE!";
constexpr int kStringsRequired = 150;

// The sharing mode bits of the open mode.
constexpr uint8_t kShareBits = 0x70;

// The read buffer the conference look-ups give their file.
constexpr uint32_t kLookupBuffer = 4000;

bool IsComment(const Text& line) { return !line.empty() && line[0] == ';'; }

bool AtEnd(pc::TextFile& file) {
  bool at_end = true;
  pc::IoCheck(file.Eof(at_end));
  return at_end;
}

// Directory and file name with one backslash between them.
Text InDirectory(const Text& dir, std::string_view name) {
  if (!dir.empty() && dir[dir.size() - 1] == '\\') return dir + Text(name);
  return dir + "\\" + Text(name);
}

}  // namespace

template <typename Record>
void Kit::LoadRecord(const Text& path, Record& record) {
  pc::File file;
  file.Assign(m_.dos(), path);
  if (file.Reset(uint32_t(Record::kSize)) != 0) return;
  pc::IoCheck(file.Read(record.bytes()));
  pc::IoCheck(file.Close());
}

void Kit::LoadNodeConfig() { LoadRecord(korven_ + "\\CONFIG." + LongText(node_number_), node_config_); }

void Kit::LoadDoorInfo() {
  const Text dir = node_config_.DOORPATH();
  LoadRecord(dir + "\\KORDOOR." + LongText(node_number_), door_info_);
  if (node_config_.READQZDOOR() == 0) return;
  const Text qzdoor = dir + "\\QZDOOR." + LongText(node_number_);
  if (!KitFileExists(qzdoor)) return;
  LoadRecord(qzdoor, door_info_);
}

void Kit::LoadStringTable() {
  const Text path =
      node_config_.SYSTEMPATH() + "\\STRS" + LongText(door_info_.LANGUAGE()) + "." + LongText(node_number_);
  pc::File file;
  file.Assign(m_.dos(), path);
  if (file.Reset(kStringBytes) != 0) return;
  for (int n = 1; n <= kStrings; ++n) {
    size_t block = 0;
    while (n > kStringBlocks[block].last) ++block;
    uint8_t* entry = block_->strings[block] + size_t(n - kStringBlocks[block].first) * kStringBytes;
    const int err = file.Read({entry, kStringBytes});
    if (err == 0) continue;
    if (n <= kStringsRequired) pc::IoCheck(err);
    std::fill_n(entry, kStringBytes, uint8_t(0));  // the strings not read stay empty
    break;
  }
  pc::IoCheck(file.Close());
}

Text Kit::GetString(int n) const {
  if (n > kStrings) return Text(kStringIndexError);
  if (n < 1 || !block_) return {};
  size_t block = 0;
  while (n > kStringBlocks[block].last) ++block;
  std::span<const uint8_t> bytes(block_->strings[block], kStringBlocks[block].Bytes());
  return common::ReadStringField(bytes, size_t(n - kStringBlocks[block].first) * kStringBytes, 255);
}

void Kit::WriteNodeStatus(uint8_t code, std::string_view text) {
  common::NodeStatus status;
  const DoorInfo& d = door_info_;
  status.set_USERNAME(d.USERNAME());
  status.set_LOCATION(d.LOCATION());
  status.set_PORTSPEED(d.PORTSPEED());
  status.set_BAUD(node_config_.BAUD());
  status.set_WHO1(d.WHO1());
  status.set_ACTIVITY(code);
  status.set_ACTIVITYTEXT(text.substr(0, 20));
  status.set_TIMELEFT(d.TIMELEFT());
  status.set_NODECOPYLONG(d.NODECOPYLONG());
  status.set_CONFNUM(int32_t(uint32_t(uint16_t(d.CONFNUM())) | uint32_t(uint16_t(d.CONFNUMHIGH())) << 16));
  status.set_NODECOPYBYTE(d.NODECOPYBYTE());

  const Text path = node_config_.DOORPATH() + "\\NODE." + LongText(node_number_);
  pc::File file;
  file.Assign(m_.dos(), path);
  if (file.Rewrite(uint32_t(status.bytes().size())) != 0) return;
  file.Write(status.bytes());
  file.Close();
}

int Kit::OpenLookup(pc::TextFile& file, std::string_view path) {
  file.Assign(m_.dos(), path);
  file.SetTextBuf(kLookupBuffer);
  return file.Reset();
}

bool Kit::KitFileExists(std::string_view path) {
  pc::SearchRec found;
  return m_.dos().FindFirst(path, 0, found) == 0;
}

bool Kit::FileExists(std::string_view path) {
  // A read-only file can be renamed like any other; opening it for writing
  // would call it absent and keep a hidden logon file hidden.
  pc::Dos& dos = m_.dos();
  const uint8_t mode = dos.FileMode();
  dos.SetFileMode(uint8_t((mode & kShareBits) | pc::OpenMode(pc::Access::kRead, pc::Share::kCompat)));
  pc::File file;
  file.Assign(dos, path);
  const int e = file.Reset(128);
  dos.SetFileMode(mode);
  if (e == 0) {
    file.Close();
    return true;
  }
  // A file that is there but cannot be opened just now (no handle free,
  // locked) is still there, and a directory search tells it from a
  // directory: the restore run then tries the rename, which succeeds or
  // stops with its own error, instead of calling it nothing to do and
  // leaving the logon file hidden.
  if (e == pc::dos_error::kFileNotFound || e == pc::dos_error::kPathNotFound) return false;
  return KitFileExists(path);
}

Text Kit::ConferencePath(uint8_t conf) {
  pc::TextFile file;
  if (OpenLookup(file, InDirectory(node_config_.SYSTEMPATH(), "CONFCFG." + LongText(node_number_).str())) != 0)
    return {};
  const Text wanted = LongText(conf);
  Text result;
  while (!AtEnd(file)) {
    Text line;
    pc::IoCheck(file.ReadLn(line));
    if (IsComment(line)) continue;
    if (line.empty()) break;
    if (WordOf(line, 2) == wanted) {
      result = WordOf(line, 4);
      break;
    }
  }
  pc::IoCheck(file.Close());
  return result;
}

Text Kit::ConferenceName(uint8_t conf) {
  pc::TextFile file;
  file.Assign(m_.dos(), InDirectory(node_config_.SYSTEMPATH(), "CONFCFG." + LongText(door_info_.NODE()).str()));
  pc::IoCheck(file.Reset());
  Text name;
  while (!AtEnd(file)) {
    Text line;
    pc::IoCheck(file.ReadLn(line));
    if (IsComment(line)) continue;
    if (line.empty()) break;
    if (line.Copy(1, 10) != "CONFERENCE" || TextToInt(line.Copy(14, 3)) != conf) continue;
    const Text field = line.Copy(20, 20);
    for (char c : field.view()) {
      if (c == ' ') break;
      name += c == '_' ? ' ' : c;
    }
    break;
  }
  pc::IoCheck(file.Close());
  return name;
}

uint8_t Kit::LastFileArea(uint8_t conf) {
  pc::TextFile file;
  pc::IoCheck(OpenLookup(file, ConferencePath(conf) + "\\CONFDATA." + LongText(node_number_)));
  int16_t largest = 0;
  while (!AtEnd(file)) {
    Text line;
    pc::IoCheck(file.ReadLn(line));
    if (IsComment(line)) continue;
    if (UpperText(WordOf(line, 1)) == "CONF_FILEPATH") largest = std::max(largest, TextToInt(WordOf(line, 2)));
  }
  pc::IoCheck(file.Close());
  return uint8_t(largest);
}

int16_t Kit::ConferencePosition(uint8_t conf) {
  pc::TextFile file;
  pc::IoCheck(OpenLookup(file, node_config_.CONFPATH() + "\\" + door_info_.CONFACCESS() + ".NFO"));
  int16_t result = -1;
  if (conf == 0) {
    result = 0;
  } else {
    int16_t count = 0;
    while (!AtEnd(file)) {
      Text line;
      pc::IoCheck(file.ReadLn(line));
      if (line.empty()) break;
      if (UpperText(WordOf(line, 1)) != "CONFERENCE") continue;
      const int16_t number = TextToInt(WordOf(line, 2));
      if (number == 0) continue;
      ++count;
      if (number == conf) {
        result = count;
        break;
      }
    }
  }
  pc::IoCheck(file.Close());
  return result;
}

}  // namespace kit_a
