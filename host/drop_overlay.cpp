/*
 * Lays files held in memory over the host drives, so a DOS program finds generated records under
 * ordinary names without their being written to the host. SetUpDropFile reads and parses a drop
 * file, settles the node and the COM port, and puts the records built from it into an OverlayDisk,
 * which DropFileRun::Configure then hands to the machine. Calls that take a path look among the
 * overlay's files first and calls that take a handle look among its handles; what is not found
 * there goes to the Drives below. The Drives must therefore outlive the overlay.
 */
#include "host/drop_overlay.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "common/ascii.h"
#include "host/consoles/console_listen.h"
#include "pc/machine.h"

namespace host {

namespace err = pc::dos_error;

// Only the last component is put in upper case: the drives return an existing entry in its host
// spelling but a missing one in upper case, and both must give one key. "/srv/door/config.1"
// becomes "/srv/door/CONFIG.1". Empty when the path does not resolve.
std::string OverlayDisk::Key(std::string_view dos_path) {
  const std::string host = below_.HostPath(dos_path);
  if (host.empty()) return {};
  const size_t slash = host.rfind('/') + 1;
  return host.substr(0, slash) + common::ascii::UpperCase(host.substr(slash));
}

std::vector<std::shared_ptr<OverlayDisk::File>>::iterator OverlayDisk::Find(std::string_view dos_path) {
  // Wild cards never name a file: the lookup refuses them.
  const std::string key = files_.empty() ? std::string() : Key(dos_path);
  if (key.empty()) return files_.end();
  return std::find_if(files_.begin(), files_.end(), [&](const auto& f) { return f->key == key; });
}

// Compares device and inode rather than names, so another DOS path or a link to the same file is
// recognised too.
bool OverlayDisk::Protected(std::string_view dos_path) {
  if (!protect_) return false;
  const std::string host = below_.HostPath(dos_path);
  struct stat st {};
  return !host.empty() && ::stat(host.c_str(), &st) == 0 && st.st_dev == protected_dev_ && st.st_ino == protected_ino_;
}

// Null means the handle belongs to the drives below. The number alone decides this, so overlay
// handles must not share numbers with theirs.
OverlayDisk::Handle* OverlayDisk::Held(int handle) {
  auto it = handles_.find(handle);
  return it == handles_.end() ? nullptr : &it->second;
}

bool OverlayDisk::Add(std::string_view dos_path, std::vector<uint8_t> bytes, uint32_t dos_time) {
  std::string key = Key(dos_path);
  if (key.empty()) return false;
  // A second file under the same key replaces the first. Handles already open keep the old bytes
  // through their shared pointer.
  if (auto it = Find(dos_path); it != files_.end()) files_.erase(it);
  files_.push_back(std::make_shared<File>(File{std::move(key), std::move(bytes), dos_time}));
  return true;
}

bool OverlayDisk::Protect(const std::string& host_path) {
  struct stat st {};
  if (::stat(host_path.c_str(), &st) != 0) return false;
  protect_ = true;
  protected_dev_ = st.st_dev;
  protected_ino_ = st.st_ino;
  return true;
}

int OverlayDisk::Open(std::string_view path, pc::Access access, pc::Share share, int& handle) {
  // The enums can carry numbers outside their named values, so the range is tested before either
  // layer uses them.
  if (uint8_t(access) > uint8_t(pc::Access::kReadWrite) || uint8_t(share) > uint8_t(pc::Share::kDenyNone))
    return err::kInvalidAccessCode;
  if (auto it = Find(path); it != files_.end()) {
    handle = next_handle_++;
    // The handle shares ownership of the file, so its bytes survive the removal of the name from
    // files_ while the handle is open.
    handles_.emplace(handle, Handle{*it, access, 0});
    return err::kNone;
  }
  // Reading the protected file is still allowed; only modes that can write are refused.
  if (access != pc::Access::kRead && Protected(path)) return err::kAccessDenied;
  return below_.Open(path, access, share, handle);
}

int OverlayDisk::Create(std::string_view path, int& handle) {
  if (int e = Replacing(path); e != err::kNone) return e;
  return below_.Create(path, handle);
}

int OverlayDisk::CreateWhole(std::string_view path, int& handle) {
  if (int e = Replacing(path); e != err::kNone) return e;
  return below_.CreateWhole(path, handle);
}

// The program writes the file anew: from now on it is the real one.
int OverlayDisk::Replacing(std::string_view path) {
  // Tested before the overlay entry is dropped, so a refused call changes nothing.
  if (Protected(path)) return err::kAccessDenied;
  if (auto it = Find(path); it != files_.end()) files_.erase(it);
  return err::kNone;
}

int OverlayDisk::Read(int handle, uint8_t* buf, uint32_t n, uint32_t& got) {
  Handle* h = Held(handle);
  if (!h) return below_.Read(handle, buf, n, got);
  got = 0;
  if (h->access == pc::Access::kWrite) return err::kAccessDenied;
  const std::vector<uint8_t>& bytes = h->file->bytes;
  // Guards the unsigned subtraction below, since Seek may put the position past the end. Such a
  // read succeeds with got at 0, which is how DOS reports the end of a file.
  if (h->pos < bytes.size()) {
    got = uint32_t(std::min<size_t>(n, bytes.size() - h->pos));
    std::memcpy(buf, bytes.data() + h->pos, got);
    h->pos += got;
  }
  return err::kNone;
}

int OverlayDisk::Write(int handle, const uint8_t* buf, uint32_t n, uint32_t& written) {
  Handle* h = Held(handle);
  if (!h) return below_.Write(handle, buf, n, written);
  written = 0;
  if (h->access == pc::Access::kRead) return err::kAccessDenied;
  // A file of the door's records, not a store: it stays below 64 KiB, and
  // what would go past that is a full disk.
  constexpr uint32_t kLimit = 64 * 1024;
  // A write that crosses the limit is cut short and still returns kNone; the caller sees it in the
  // count. At position 65530 a write of 10 bytes takes 6.
  const uint32_t take = h->pos >= kLimit ? 0 : std::min(n, kLimit - h->pos);
  std::vector<uint8_t>& bytes = h->file->bytes;
  // Growing fills any gap left by a seek with zeros: 5 bytes written at position 20 of a 10-byte
  // file make it 25 long, with bytes 10 to 19 zero.
  if (bytes.size() < h->pos + take) bytes.resize(h->pos + take);
  std::memcpy(bytes.data() + h->pos, buf, take);
  h->pos += take;
  written = take;
  return err::kNone;
}

int OverlayDisk::Seek(int handle, uint32_t pos) {
  Handle* h = Held(handle);
  if (!h) return below_.Seek(handle, pos);
  h->pos = pos;
  return err::kNone;
}

int OverlayDisk::Tell(int handle, uint32_t& pos) {
  Handle* h = Held(handle);
  if (!h) return below_.Tell(handle, pos);
  pos = h->pos;
  return err::kNone;
}

int OverlayDisk::Size(int handle, uint32_t& size) {
  Handle* h = Held(handle);
  if (!h) return below_.Size(handle, size);
  size = uint32_t(h->file->bytes.size());
  return err::kNone;
}

int OverlayDisk::Truncate(int handle) {
  Handle* h = Held(handle);
  if (!h) return below_.Truncate(handle);
  if (h->access == pc::Access::kRead) return err::kAccessDenied;
  // Only shortens; a position at or past the end leaves the size as it is.
  if (h->pos < h->file->bytes.size()) h->file->bytes.resize(h->pos);
  return err::kNone;
}

int OverlayDisk::Close(int handle) {
  if (!handles_.erase(handle)) return below_.Close(handle);
  return err::kNone;
}

// The same as Close for an overlay file: writes go straight into the shared bytes, so there is
// nothing pending to discard.
int OverlayDisk::Abandon(int handle) {
  if (!handles_.erase(handle)) return below_.Abandon(handle);
  return err::kNone;
}

int OverlayDisk::Rename(std::string_view from, std::string_view to) {
  // The new name is looked up too, since a real file renamed to it would be hidden behind the
  // overlay's.
  if (Find(from) != files_.end() || Find(to) != files_.end() || Protected(from)) return err::kAccessDenied;
  return below_.Rename(from, to);
}

int OverlayDisk::Delete(std::string_view path) {
  if (Find(path) != files_.end() || Protected(path)) return err::kAccessDenied;
  return below_.Delete(path);
}

int OverlayDisk::FindFirst(std::string_view pattern, uint8_t attributes, pc::FindData& out) {
  auto it = Find(pattern);
  if (it == files_.end()) return below_.FindFirst(pattern, attributes, out);
  out = pc::FindData{};
  // A search for volume labels alone cannot match a file.
  if (attributes == pc::attr::kVolume) return err::kNoMoreFiles;
  const File& f = **it;
  out.name = f.key.substr(f.key.rfind('/') + 1);
  out.attributes = pc::attr::kArchive;
  out.size = uint32_t(f.bytes.size());
  out.dos_time = f.dos_time;
  // No search stays open: one name has one entry.
  return err::kNone;
}

int OverlayDisk::FindNext(pc::FindData& out) { return below_.FindNext(out); }

namespace {

// Large enough for any drop file; a larger file is not one.
constexpr size_t kMaxDropFile = 64 * 1024;

// Appends the contents to `bytes` and returns an empty string, or returns the error text.
std::string ReadDropFile(const std::string& path, std::string& bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::strerror(errno);
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first because close may overwrite errno.
      const int e = errno;
      ::close(fd);
      return std::strerror(e);
    }
    if (n == 0) break;
    bytes.append(buf, size_t(n));
    // Checked after each chunk, so an endless source such as a device stops soon after the limit.
    // Exactly 64 KiB still passes.
    if (bytes.size() > kMaxDropFile) {
      ::close(fd);
      return "larger than " + std::to_string(kMaxDropFile / 1024) + " KiB; not a drop file";
    }
  }
  ::close(fd);
  return "";
}

// Date in the high word, time in the low one, seconds halved to fit five bits. 2024-05-17 13:45:30
// gives 0x58B1 and 0x6DAF, so 0x58B16DAF. Years before 1980 count as 1980.
uint32_t PackedDosTime(const pc::DateTime& t) {
  const uint32_t date = uint32_t(std::max(t.year - 1980, 0)) << 9 | uint32_t(t.month) << 5 | uint32_t(t.day);
  const uint32_t time = uint32_t(t.hour) << 11 | uint32_t(t.minute) << 5 | uint32_t(t.second / 2);
  return date << 16 | time;
}

std::string ClockText(const pc::DateTime& t) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", t.hour, t.minute, t.second);
  return text;
}

// bytes() is called twice, so it must return a view of the same storage each time.
template <typename Record>
std::vector<uint8_t> BytesOf(const Record& r) {
  return std::vector<uint8_t>(r.bytes().begin(), r.bytes().end());
}

}  // namespace

void DropFileRun::Configure(pc::MachineConfig& cfg) const {
  // Ownership stays with this object, which must outlive the machine's use of the disk.
  cfg.disk = disk.get();
  // Removes earlier settings of the variable, so the program sees one value.
  std::erase_if(cfg.environment, [&](const auto& e) { return e.first == env.first; });
  cfg.environment.push_back(env);
}

// Returns an empty string on success, else a message for the user. A failure can leave `run`
// partly filled and a drive mapped.
std::string SetUpDropFile(const HostOptions& o, common::DropKit kit, int node, const std::string& node_param,
                          const pc::DateTime& now, Drives& drives, DropFileRun& run) {
  const std::string& path = o.dropfile;
  std::string text;
  if (std::string e = ReadDropFile(path, text); !e.empty()) return path + ": " + e;
  const common::DropParse parsed = common::ParseDropFile(path, text);
  if (!parsed.file) return path + ": " + parsed.error;
  const common::DropFile& drop = *parsed.file;
  // A node parameter the kit refuses: the kit says so itself.
  if (node < 1) node = drop.node;

  run.com = o.com;
  const int com = drop.com_port;
  // A device the user named for this port wins over the descriptor in the drop file. Otherwise
  // port 1 with handle 5 becomes "fd:5".
  if (drop.line == common::DropLine::kTelnet && !run.com.count(com)) {
    run.com[com] = "fd:" + std::to_string(drop.handle);
    run.com_origin[com] = " (" + path + " line 2)";
  }
  // The drop file gives only a port number here, which names no host device, so the user must
  // supply one.
  if (drop.line == common::DropLine::kSerial && !run.com.count(com)) {
    return path + " line 1: the caller is on the serial port COM" + std::to_string(com) +
           "; name its device with --com " + std::to_string(com) + "=tty:DEVICE";
  }

  // The directory of the records and of what the door writes: the --state
  // directory as the first drive letter the sysop left free, or C:'s root.
  common::DropSettings settings;
  if (!o.state.empty()) {
    // With D and E already mapped, the state directory becomes F:.
    char letter = 'D';
    while (letter <= 'Z' && o.drives.count(letter)) ++letter;
    if (letter > 'Z') return "--state: every drive letter from D: on is mapped";
    try {
      // The node must be settled by now, since the path is expanded with it. Map throws when the
      // result is not a directory.
      drives.Map(letter, ExpandNodePath(o.state, node));
    } catch (const std::exception& e) {
      return std::string("--state: ") + e.what();
    }
    settings.dir = std::string(1, letter) + ":";
  }
  settings.logon_time = ClockText(now);
  settings.fossil = o.fossil;
  settings.mono = o.adapter == pc::Adapter::kMda;
  const common::DropRecords records = common::BuildDropRecords(kit, drop, node, settings);
  run.env = {records.env_name, records.env_value};

  run.disk = std::make_unique<OverlayDisk>(drives);
  const uint32_t stamp = PackedDosTime(now);
  const std::string dir = settings.dir + "\\";
  // Add fails when the directory does not resolve on the drives, so the state drive has to be
  // mapped before this.
  bool shown = run.disk->Add(dir + records.config_name, BytesOf(records.config), stamp) &&
               run.disk->Add(dir + records.door_name, BytesOf(records.door), stamp);
  // Kit A tests for CONFIG.<its parameter as typed> ("01") before it reads
  // CONFIG.<node>.
  if (shown && kit == common::DropKit::kKorven && node_param != std::to_string(node) && !node_param.empty())
    run.disk->Add(dir + "CONFIG." + node_param, BytesOf(records.config), stamp);
  if (!shown) return "--dropfile: the records cannot be shown in " + settings.dir;
  // From here on the program can read the drop file through the overlay but not open it for
  // writing, recreate, rename or delete it.
  run.disk->Protect(path);
  return "";
}

}  // namespace host
