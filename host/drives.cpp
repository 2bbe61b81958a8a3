#include "host/drives.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <stdexcept>

#include "common/ascii.h"

namespace host {

namespace {

namespace err = pc::dos_error;

// The host error behind the DOS error of the call in progress, when it is
// one the sysop is to hear of (descriptors, memory, the disk itself).
struct Noted {
  int host_errno = 0;
  int dos = 0;
};
Noted noted;

bool Notable(int host_errno) {
  switch (host_errno) {
    case EMFILE:
    case ENFILE:
    case ENOMEM:
    case EIO:
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return true;
    default: return false;
  }
}

// DosErrorOf, noting a host error worth a word to the sysop.
int HostError(int host_errno, HostCall call) {
  int dos = DosErrorOf(host_errno, call);
  if (Notable(host_errno)) noted = {host_errno, dos};
  return dos;
}

const char* DosErrorText(int dos) {
  switch (dos) {
    case err::kTooManyOpenFiles: return "too many open files";
    case err::kAccessDenied: return "access denied";
    case err::kInsufficientMemory: return "insufficient memory";
    case err::kWriteFault: return "write fault";
    case err::kReadFault: return "read fault";
    case err::kGeneralFailure: return "general failure";
    default: return "error";
  }
}

// A DOS path as printable ASCII: other bytes as \xNN.
std::string Printable(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7F) {
      out += char(c);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

using common::ascii::ToLower;
using common::ascii::ToUpper;
using common::ascii::UpperCase;

bool IsLetter(char c) { return ToUpper(c) != ToLower(c); }

// Characters DOS does not allow in a file name (besides the wild cards).
bool IsBadNameChar(char c) {
  auto u = static_cast<unsigned char>(c);
  if (u <= 0x20) return true;
  for (char bad : std::string_view("\"+,/:;<=>[\\]|."))
    if (c == bad) return true;
  return false;
}

enum class Wild : uint8_t { kNo, kYes };

// One path component cut to DOS form, the base to 8 and the extension to 3
// characters, in the case it was written. Empty when DOS would refuse it.
std::string DosSpelling(std::string_view part, Wild wild) {
  size_t dot = part.find('.');
  std::string_view base = part.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : part.substr(dot + 1);
  if (base.empty()) return {};
  for (std::string_view piece : {base, ext})
    for (char c : piece) {
      if ((c == '*' || c == '?') && wild == Wild::kNo) return {};
      if (c != '*' && c != '?' && IsBadNameChar(c)) return {};
    }
  std::string name(base.substr(0, 8));
  if (!ext.empty()) name += "." + std::string(ext.substr(0, 3));
  return name;
}

// The DOS form of one path component: its spelling in upper case.
std::string DosName(std::string_view part, Wild wild) { return UpperCase(DosSpelling(part, wild)); }

// The DOS name of a host entry: only entries that already are valid 8.3
// names are seen from DOS; "." and ".." are handled by the callers.
std::string HostEntryDosName(std::string_view host) {
  if (host == "." || host == "..") return {};
  std::string dos = DosName(host, Wild::kNo);
  if (dos.size() != host.size()) return {};
  return dos;
}

// How the letters of a name part are written.
enum class LetterCase : uint8_t { kNone, kLower, kUpper, kTitle, kMixed };

LetterCase CaseOf(std::string_view part) {
  bool lower = false, upper = false, first_upper = false, rest_upper = false;
  bool first = true;
  for (char c : part) {
    if (!IsLetter(c)) continue;
    bool is_upper = c == ToUpper(c);
    (is_upper ? upper : lower) = true;
    if (first) {
      first_upper = is_upper;
      first = false;
    } else if (is_upper) {
      rest_upper = true;
    }
  }
  if (!lower && !upper) return LetterCase::kNone;
  if (!upper) return LetterCase::kLower;
  if (!lower) return LetterCase::kUpper;
  return first_upper && !rest_upper ? LetterCase::kTitle : LetterCase::kMixed;
}

std::string InCase(std::string_view part, LetterCase how, std::string_view spelled) {
  std::string out(part);
  bool first = true;
  for (char& c : out) {
    if (!IsLetter(c)) continue;
    if (how == LetterCase::kLower || (how == LetterCase::kTitle && !first)) c = ToLower(c);
    first = false;
  }
  // A pattern with no rule to it: the program's own spelling.
  if (how == LetterCase::kMixed) out = std::string(spelled);
  return out;
}

std::pair<std::string_view, std::string_view> SplitExt(std::string_view name) {
  size_t dot = name.find('.');
  if (dot == std::string_view::npos) return {name, {}};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

// The host name of a file renamed from host entry `old_host` to the DOS name
// `dos` (written `spelled`): each part takes the case of the same part of
// the old name, so a lower-case logon file hidden and put back stays lower
// case. A part without letters goes by the other part; a name without any
// keeps the DOS form.
std::string RenamedHostName(std::string_view old_host, const std::string& dos, const std::string& spelled) {
  auto [old_base, old_ext] = SplitExt(old_host);
  LetterCase base_case = CaseOf(old_base), ext_case = CaseOf(old_ext);
  if (base_case == LetterCase::kNone) base_case = ext_case == LetterCase::kNone ? LetterCase::kUpper : ext_case;
  if (ext_case == LetterCase::kNone) ext_case = base_case;
  auto [base, ext] = SplitExt(dos);
  auto [spelled_base, spelled_ext] = SplitExt(spelled);
  std::string name = InCase(base, base_case, spelled_base);
  if (!ext.empty()) name += "." + InCase(ext, ext_case, spelled_ext);
  return name;
}

// The 11-character blank-padded form of a name or pattern, with "*" filled
// out to "?" up to the end of its field, as DOS compares names.
std::string FcbForm(std::string_view name) {
  if (name == "." || name == "..") return std::string(name) + std::string(11 - name.size(), ' ');
  std::string fcb(11, ' ');
  size_t dot = name.find('.');
  std::string_view base = name.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  auto fill = [&fcb](std::string_view part, size_t at, size_t width) {
    for (size_t i = 0; i < part.size() && i < width; ++i) {
      if (part[i] == '*') {
        for (size_t j = i; j < width; ++j) fcb[at + j] = '?';
        return;
      }
      fcb[at + i] = part[i];
    }
  };
  fill(base, 0, 8);
  fill(ext, 8, 3);
  return fcb;
}

bool FcbMatches(std::string_view pattern, std::string_view name) {
  for (size_t i = 0; i < 11; ++i)
    if (pattern[i] != '?' && pattern[i] != name[i]) return false;
  return true;
}

std::string HostJoin(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// Which of two host entries with the same DOS name DOS sees: the one already
// in upper case, else the first in byte order, so every lookup agrees.
bool Preferred(const std::string& host, const std::string& other, const std::string& dos) {
  if (other == dos) return false;
  return host == dos || host < other;
}

// Calls `f` with the name of every entry of the directory, read straight
// into a buffer on the stack: no DIR stream to set up and free for one pass.
// False with errno set when the directory cannot be opened.
template <typename F>
bool ForEachEntry(int dir_fd, F f) {
  int fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  alignas(dirent64) char buf[8192];
  ssize_t n;
  while ((n = ::getdents64(fd, buf, sizeof buf)) > 0) {
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const dirent64*>(buf + at);
      at += e->d_reclen;
      f(e->d_name);
    }
  }
  ::close(fd);
  return true;
}

// The host entry that DOS name `dos` names in the directory `dir_fd`: 0 with
// `host` set, 2 when there is none, else the error of reading the directory.
// When the entry is the one in upper case, `found` gets its lstat.
int LookupEntry(int dir_fd, const std::string& dos, std::string& host, struct stat* found = nullptr,
                bool* found_valid = nullptr) {
  struct stat st {};
  // The entry in upper case is the one preferred; most lookups end here.
  if (::fstatat(dir_fd, dos.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    host = dos;
    if (found) *found = st;
    if (found_valid) *found_valid = true;
    return err::kNone;
  }
  host.clear();
  const bool read = ForEachEntry(dir_fd, [&](const char* entry) {
    std::string name = entry;
    if (HostEntryDosName(name) != dos) return;
    if (host.empty() || Preferred(name, host, dos)) host = name;
  });
  if (!read) return HostError(errno, HostCall::kDirectory);
  return host.empty() ? err::kFileNotFound : err::kNone;
}

// Where `rel` leads from the drive's root with every link resolved, as a
// path below the root; false with errno set (EXDEV: outside the drive).
bool RealBelow(const std::string& root, const std::string& real_root, const std::string& rel, std::string& out) {
  char* real = ::realpath(HostJoin(root + "/", rel).c_str(), nullptr);
  if (!real) return false;
  std::string path = real;
  std::free(real);
  std::string prefix = real_root == "/" ? real_root : real_root + "/";
  if (path == real_root) {
    out.clear();
    return true;
  }
  if (path.compare(0, prefix.size(), prefix) != 0) {
    errno = EXDEV;
    return false;
  }
  out = path.substr(prefix.size());
  return true;
}

long OpenAt2(int dir_fd, const char* path, int flags) {
  open_how how{};
  how.flags = uint64_t(flags);
  how.resolve = RESOLVE_BENEATH;
  return ::syscall(SYS_openat2, dir_fd, path, &how, sizeof how);
}

// This host's name as temporary file names carry it, ending in "-".
const std::string& TempHost() {
  static const std::string name = [] {
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0) host[0] = 0;
    for (char* c = host; *c; ++c)
      if (*c == '/' || *c == '-') *c = '_';
    return std::string(host) + "-";
  }();
  return name;
}

// Who makes a temporary file: this host and process, as "host-pid".
std::string TempOwner() { return TempHost() + std::to_string(::getpid()); }

// Removes the temporary files `prefix`host-pid-n.new that writers on this
// host killed before their close left behind: those whose process is gone.
void RemoveStaleTemps(int dir_fd, const std::string& prefix) {
  const std::string& host = TempHost();
  ForEachEntry(dir_fd, [&](const char* entry) {
    std::string_view name = entry;
    if (name.size() <= prefix.size() + host.size() + 4 || name.substr(0, prefix.size()) != prefix ||
        name.substr(name.size() - 4) != ".new" || name.substr(prefix.size(), host.size()) != host)
      return;
    long pid = std::strtol(std::string(name.substr(prefix.size() + host.size())).c_str(), nullptr, 10);
    if (pid <= 0 || pid == ::getpid() || ::kill(pid_t(pid), 0) == 0 || errno != ESRCH) return;
    ::unlinkat(dir_fd, entry, 0);
  });
}

bool IsReadOnly(const struct stat& st) { return (st.st_mode & S_IWUSR) == 0; }

uint32_t DosTime(time_t t) {
  tm local{};
  localtime_r(&t, &local);
  if (local.tm_year < 80) return (1u << 5 | 1u) << 16;  // 1980-01-01 00:00
  uint32_t date = uint32_t((local.tm_year - 80) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
  uint32_t time = uint32_t(local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2);
  return date << 16 | time;
}

bool Denies(pc::Share share, pc::Access access) {
  switch (share) {
    case pc::Share::kDenyAll: return true;
    case pc::Share::kDenyWrite: return access != pc::Access::kRead;
    case pc::Share::kDenyRead: return access != pc::Access::kWrite;
    default: return false;
  }
}

// Orders directory entries as FindNext walks them: "." and ".." first.
std::pair<int, std::string> FindKey(const std::string& name) { return {name == "." ? 0 : name == ".." ? 1 : 2, name}; }

}  // namespace

int DosErrorOf(int host_errno, HostCall call) {
  switch (host_errno) {
    case ENOENT:
      // DOS tells a missing file from a missing directory on the way.
      return call == HostCall::kDirectory ? err::kPathNotFound : err::kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return err::kPathNotFound;
    case EXDEV:
      // A rename across file systems; anywhere else, a name resolved beneath
      // the drive's root that would leave it.
      return call == HostCall::kRename ? err::kNotSameDevice : err::kPathNotFound;
    case EMFILE:
    case ENFILE: return err::kTooManyOpenFiles;
    case EBADF: return err::kInvalidHandle;
    case ENOMEM: return err::kInsufficientMemory;
    case EACCES:
    case EPERM:
    case EROFS:
    case EEXIST:
    case EISDIR:
    case ETXTBSY:
    case EBUSY:
    case ENOTEMPTY:
    // A full disk when a file is made: DOS says so for a full directory.
    case ENOSPC:
    case EDQUOT: return err::kAccessDenied;
    case EIO:
      return call == HostCall::kRead    ? err::kReadFault
             : call == HostCall::kWrite ? err::kWriteFault
                                        : err::kGeneralFailure;
    default:
      return call == HostCall::kRead    ? err::kReadFault
             : call == HostCall::kWrite ? err::kWriteFault
                                        : err::kAccessDenied;
  }
}

Drives::Fd::~Fd() {
  if (fd_ >= 0 && owned_) ::close(fd_);
}

Drives::Fd& Drives::Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0 && owned_) ::close(fd_);
    fd_ = other.fd_;
    owned_ = other.owned_;
    other.fd_ = -1;
  }
  return *this;
}

Drives::Telling::Telling(Drives& drives, std::string_view path) : drives_(drives), path_(path) { noted = {}; }

Drives::Telling::~Telling() {
  if (noted.host_errno) drives_.Say(noted.host_errno, noted.dos, path_);
  noted = {};
}

std::string_view Drives::PathOf(int handle) const {
  auto it = handles_.find(handle);
  return it == handles_.end() ? std::string_view() : std::string_view(it->second.path);
}

void Drives::Say(int host_errno, int dos, std::string_view path) {
  if (!notice_ || std::find(said_.begin(), said_.end(), host_errno) != said_.end()) return;
  said_.push_back(host_errno);
  std::string what;
  switch (host_errno) {
    case EMFILE: {
      rlimit limit{};
      getrlimit(RLIMIT_NOFILE, &limit);
      what = "out of file descriptors (the limit is " + std::to_string(limit.rlim_cur) + ", ulimit -n)";
      break;
    }
    case ENFILE: what = "the system's file table is full"; break;
    case ENOMEM: what = "out of memory on the host"; break;
    case EIO: what = "an I/O error on the host's disk"; break;
    case ENOSPC: what = "the disk is full"; break;
    case EDQUOT: what = "the disk quota is used up"; break;
    case EFBIG: what = "the file-size limit is reached (ulimit -f)"; break;
    default: what = std::strerror(host_errno);
  }
  std::string file = path.empty() ? std::string("a file") : Printable(path);
  if (dos != err::kNone)
    what += ": " + file + " gets DOS error " + std::to_string(dos) + " (" + DosErrorText(dos) + ")";
  else
    what += ": a write to " + file + " is cut short";
  notice_(what);
}

Drives::Drives() { Map('C', std::filesystem::current_path().string()); }

Drives::~Drives() {
  // A file the program was writing whole and never closed keeps its old contents.
  while (!handles_.empty()) CloseFile(handles_.begin()->first, false);
  for (Drive& d : drives_)
    if (d.root_fd >= 0) ::close(d.root_fd);
}

void Drives::Map(char drive, const std::string& mapping) {
  char letter = ToUpper(drive);
  if (letter < 'A' || letter > 'Z') throw std::runtime_error(std::string("not a drive letter: ") + drive);
  static constexpr std::string_view kLinks = ":links";
  std::string host_dir = mapping;
  bool follow_links = false;
  if (host_dir.size() > kLinks.size() &&
      host_dir.compare(host_dir.size() - kLinks.size(), kLinks.size(), kLinks) == 0) {
    host_dir.resize(host_dir.size() - kLinks.size());
    follow_links = true;
  }
  int fd = ::open(host_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 && (errno == ENOENT || errno == ENOTDIR))
    throw std::runtime_error(std::string("drive ") + letter + ": maps to " + host_dir + ", which is not a directory");
  if (fd < 0) throw std::runtime_error(std::string("drive ") + letter + ": " + host_dir + ": " + std::strerror(errno));
  Drive& d = drives_[size_t(letter - 'A')];
  if (d.root_fd >= 0) ::close(d.root_fd);
  d.root = std::filesystem::absolute(host_dir).string();
  d.real_root.clear();
  d.root_fd = fd;
  d.follow_links = follow_links;
  d.current.clear();
  d.mapped = true;
  listing_.valid = false;
}

void Drives::SetDefaultDrive(char drive) {
  char letter = ToUpper(drive);
  if (letter >= 'A' && letter <= 'Z') default_drive_ = letter - 'A';
}

int Drives::OpenBeneath(const Drive& d, const std::string& rel, int flags) {
  const char* path = rel.empty() ? "." : rel.c_str();
  flags |= O_CLOEXEC;
  if (d.follow_links) return ::openat(d.root_fd, path, flags);
  static std::atomic<bool> no_openat2{false};
  if (!no_openat2) {
    long fd = OpenAt2(d.root_fd, path, flags);
    if (fd >= 0 || (errno != EXDEV && errno != ENOSYS)) return int(fd);
    if (errno == ENOSYS) no_openat2 = true;
  }
  // openat2 refuses absolute links even when they point into the drive, and
  // older kernels lack it: resolve the name on the host and check that it
  // stays below the root. The name found has no links left; openat2 keeps
  // it beneath the root even if one is put there meanwhile.
  if (d.real_root.empty()) {
    char* real = ::realpath(d.root.c_str(), nullptr);
    if (!real) return -1;
    d.real_root = real;
    std::free(real);
  }
  std::string inside;
  if (!RealBelow(d.root, d.real_root, rel, inside)) return -1;
  path = inside.empty() ? "." : inside.c_str();
  return no_openat2 ? ::openat(d.root_fd, path, flags) : int(OpenAt2(d.root_fd, path, flags));
}

int Drives::StatEntry(const Drive& d, const Resolved& r, const std::string& host, struct stat& st) {
  if (r.found_valid && host == r.host_name)
    st = r.found;
  else if (::fstatat(r.dir.get(), host.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return HostError(errno, HostCall::kEntry);
  if (!S_ISLNK(st.st_mode)) return err::kNone;
  Fd target(OpenBeneath(d, HostJoin(r.rel_dir, host), O_PATH));
  if (target.get() < 0) return HostError(errno, HostCall::kEntry);
  if (::fstat(target.get(), &st) != 0) return HostError(errno, HostCall::kEntry);
  return err::kNone;
}

int Drives::ResolveDirs(const Drive& d, const std::vector<std::string>& dirs, Resolved& out) {
  out.rel_dir.clear();
  out.dir = Fd::Borrowed(d.root_fd);
  for (const std::string& name : dirs) {
    // The entry in upper case is the one a lookup prefers, so opening it
    // directly finds what the lookup would; only a missing one needs the
    // directory read for a name in another case.
    std::string rel = HostJoin(out.rel_dir, name);
    Fd next(OpenBeneath(d, rel, O_PATH | O_DIRECTORY));
    if (next.get() < 0) {
      if (errno != ENOENT) return HostError(errno, HostCall::kDirectory);
      std::string host;
      if (int e = LookupEntry(out.dir.get(), name, host)) return e == err::kFileNotFound ? err::kPathNotFound : e;
      rel = HostJoin(out.rel_dir, host);
      next = Fd(OpenBeneath(d, rel, O_PATH | O_DIRECTORY));
      if (next.get() < 0) return HostError(errno, HostCall::kDirectory);
    }
    out.rel_dir = std::move(rel);
    out.dir = std::move(next);
  }
  return err::kNone;
}

int Drives::Resolve(std::string_view path, Wildcards wildcards, Resolved& out, const Resolved* near) {
  out = Resolved{};
  int drive = default_drive_;
  if (path.size() >= 2 && path[1] == ':') {
    char letter = ToUpper(path[0]);
    if (letter < 'A' || letter > 'Z') return err::kInvalidDrive;
    drive = letter - 'A';
    path.remove_prefix(2);
  }
  Drive& d = drives_[size_t(drive)];
  if (!d.mapped) return err::kInvalidDrive;
  out.drive = char('A' + drive);

  std::vector<std::string> dirs;
  if (!path.empty() && IsSeparator(path[0])) {
    path.remove_prefix(1);
  } else {
    dirs = d.current;
  }
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || IsSeparator(path[i])) {
      parts.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  std::string_view last = parts.back();
  parts.pop_back();
  for (std::string_view part : parts) {
    if (part == ".") continue;
    if (part == "..") {
      // At the root ".." stays at the root.
      if (!dirs.empty()) dirs.pop_back();
      continue;
    }
    std::string name = DosName(part, Wild::kNo);
    if (name.empty()) return err::kPathNotFound;
    dirs.push_back(name);
  }
  if (near && near->drive == out.drive && near->dirs == dirs) {
    out.rel_dir = near->rel_dir;
    out.dir = Fd::Borrowed(near->dir.get());
  } else if (int e = ResolveDirs(d, dirs, out)) {
    return e;
  }
  out.dirs = std::move(dirs);

  if (last == "." || last == "..") {
    // The directory entries themselves: they exist and are directories. The
    // root has neither; its host "..", outside the drive, is never used.
    out.name = std::string(last);
    out.host_name = out.dirs.empty() ? "." : out.name;
    return err::kNone;
  }
  if (last.empty()) return err::kNone;
  out.spelled = DosSpelling(last, wildcards == Wildcards::kAllowed ? Wild::kYes : Wild::kNo);
  out.name = UpperCase(out.spelled);
  if (out.name.empty() || out.name.find_first_of("*?") != std::string::npos) return err::kNone;
  int e = LookupEntry(out.dir.get(), out.name, out.host_name, &out.found, &out.found_valid);
  if (e != err::kNone && e != err::kFileNotFound) return e;
  if (replacing_ > 0) ToReplacement(out);
  return err::kNone;
}

void Drives::ToReplacement(Resolved& r) const {
  struct stat dir {};
  if (::fstat(r.dir.get(), &dir) != 0) return;
  for (const auto& [handle, f] : handles_) {
    const Replacing* rep = f.replacing.get();
    if (!rep || rep->dir_dev != dir.st_dev || rep->dir_ino != dir.st_ino || rep->dos != r.name) continue;
    r.host_name = rep->temp;
    r.found_valid = false;
    return;
  }
}

int Drives::SetCurrentDir(std::string_view dos_dir) {
  std::string path(dos_dir);
  if (path.empty() || !IsSeparator(path.back())) path += '\\';
  Resolved r;
  if (int e = Resolve(path, Wildcards::kRejected, r)) return e;
  drives_[size_t(r.drive - 'A')].current = r.dirs;
  return err::kNone;
}

std::string Drives::HostPath(std::string_view dos_path) {
  Resolved r;
  if (Resolve(dos_path, Wildcards::kRejected, r) != err::kNone || r.name.empty()) return {};
  return HostJoin(HostJoin(DriveOf(r).root + "/", r.rel_dir), r.host_name.empty() ? r.name : r.host_name);
}

bool Drives::IsOpen(dev_t dev, ino_t ino) const {
  for (const auto& [handle, f] : handles_)
    if (f.dev == dev && f.ino == ino) return true;
  return false;
}

int Drives::SharingAllows(dev_t dev, ino_t ino, pc::Access access, pc::Share share) const {
  for (const auto& [handle, f] : handles_) {
    if (f.dev != dev || f.ino != ino) continue;
    // Compatibility mode goes only with compatibility mode.
    if (f.share == pc::Share::kCompat || share == pc::Share::kCompat) {
      if (f.share != share) return err::kAccessDenied;
      continue;
    }
    if (Denies(f.share, access) || Denies(share, f.access)) return err::kAccessDenied;
  }
  return err::kNone;
}

int Drives::NewHandle(OpenFile f, std::string_view path, int& handle) {
  for (int h = 5; h < kMaxHandles; ++h) {
    if (handles_.count(h)) continue;
    f.path = std::string(path);
    handles_.emplace(h, std::move(f));
    handle = h;
    return err::kNone;
  }
  ::close(f.fd);
  return err::kTooManyOpenFiles;
}

Drives::OpenFile* Drives::Find(int handle) {
  auto it = handles_.find(handle);
  return it == handles_.end() ? nullptr : &it->second;
}

namespace {

// Opens a regular file found before, and checks it is still the one: the
// descriptor, or -1 with `e` set.
int OpenFound(int fd, const struct stat& found, int& e) {
  if (fd < 0) {
    e = HostError(errno, HostCall::kEntry);
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != found.st_dev || st.st_ino != found.st_ino) {
    ::close(fd);
    e = err::kAccessDenied;
    return -1;
  }
  return fd;
}

}  // namespace

int Drives::Open(std::string_view path, pc::Access access, pc::Share share, int& handle) {
  Telling telling(*this, path);
  if (uint8_t(access) > uint8_t(pc::Access::kReadWrite) || uint8_t(share) > uint8_t(pc::Share::kDenyNone))
    return err::kInvalidAccessCode;
  Resolved r;
  if (int e = Resolve(path, Wildcards::kRejected, r)) return e;
  if (r.name.empty() || r.host_name.empty()) return err::kFileNotFound;
  const Drive& d = DriveOf(r);
  struct stat st {};
  if (int e = StatEntry(d, r, r.host_name, st)) return e;
  if (!S_ISREG(st.st_mode)) return err::kAccessDenied;
  bool read_only = IsReadOnly(st);
  if (read_only && access != pc::Access::kRead) return err::kAccessDenied;
  // A read-only file opened for reading in compatibility mode counts as deny-write.
  if (read_only && share == pc::Share::kCompat) share = pc::Share::kDenyWrite;
  if (int e = SharingAllows(st.st_dev, st.st_ino, access, share)) return e;
  int flags = access == pc::Access::kRead ? O_RDONLY : access == pc::Access::kWrite ? O_WRONLY : O_RDWR;
  int e = err::kNone;
  int fd = OpenFound(OpenBeneath(d, HostJoin(r.rel_dir, r.host_name), flags | O_NOCTTY | O_NONBLOCK), st, e);
  if (fd < 0) return e;
  return NewHandle(OpenFile{fd, access, share, st.st_dev, st.st_ino}, path, handle);
}

int Drives::Create(std::string_view path, int& handle) {
  Telling telling(*this, path);
  listing_.valid = false;
  Resolved r;
  if (int e = Resolve(path, Wildcards::kRejected, r)) return e;
  if (r.name.empty()) return err::kPathNotFound;
  const Drive& d = DriveOf(r);
  int fd = -1;
  if (r.host_name.empty()) {
    // A new entry, never through a link: O_EXCL does not follow one.
    fd = ::openat(r.dir.get(), r.name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0 && errno != EEXIST) return HostError(errno, HostCall::kEntry);
    if (fd < 0) r.host_name = r.name;  // made meanwhile: truncated as any existing file
  }
  if (fd < 0) {
    struct stat st {};
    if (int e = StatEntry(d, r, r.host_name, st)) return e;
    if (!S_ISREG(st.st_mode) || IsReadOnly(st)) return err::kAccessDenied;
    if (int e = SharingAllows(st.st_dev, st.st_ino, pc::Access::kReadWrite, pc::Share::kCompat)) return e;
    int e = err::kNone;
    fd = OpenFound(OpenBeneath(d, HostJoin(r.rel_dir, r.host_name), O_RDWR | O_NOCTTY | O_NONBLOCK), st, e);
    if (fd < 0) return e;
    DropReadAheadOf(st.st_dev, st.st_ino);
    if (::ftruncate(fd, 0) != 0) {
      int te = HostError(errno, HostCall::kWrite);
      ::close(fd);
      return te;
    }
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int e = HostError(errno, HostCall::kEntry);
    ::close(fd);
    return e;
  }
  return NewHandle(OpenFile{fd, pc::Access::kReadWrite, pc::Share::kCompat, st.st_dev, st.st_ino}, path, handle);
}

int Drives::CreateWhole(std::string_view path, int& handle) {
  Telling telling(*this, path);
  listing_.valid = false;
  Resolved r;
  if (int e = Resolve(path, Wildcards::kRejected, r)) return e;
  if (r.name.empty()) return err::kPathNotFound;
  if (r.name == "." || r.name == "..") return err::kAccessDenied;
  struct stat old {};
  const bool exists = !r.host_name.empty();
  if (exists) {
    if (::fstatat(r.dir.get(), r.host_name.c_str(), &old, AT_SYMLINK_NOFOLLOW) != 0)
      return HostError(errno, HostCall::kEntry);
    // A link, a file with other names and one being written whole already
    // (its temporary file) are truncated in place: a rename would part them.
    bool temp = r.host_name[0] == '.';
    if (S_ISLNK(old.st_mode) || (S_ISREG(old.st_mode) && old.st_nlink > 1) || temp) return Create(path, handle);
    if (!S_ISREG(old.st_mode) || IsReadOnly(old)) return err::kAccessDenied;
    if (int e = SharingAllows(old.st_dev, old.st_ino, pc::Access::kReadWrite, pc::Share::kCompat)) return e;
  }
  if (handles_.size() >= size_t(kMaxHandles - 5)) return err::kTooManyOpenFiles;
  auto rep = std::make_unique<Replacing>();
  rep->dos = r.name;
  rep->target = exists ? r.host_name : r.name;
  // A leading dot: no DOS name, so no search or open sees it. The host and
  // the process in the name tell a later writer whose it is.
  const std::string prefix = "." + rep->target + ".";
  rep->temp = prefix + TempOwner() + "-" + std::to_string(++temp_serial_) + ".new";
  RemoveStaleTemps(r.dir.get(), prefix);
  struct stat dir {};
  rep->dir = Fd(::fcntl(r.dir.get(), F_DUPFD_CLOEXEC, 0));
  if (rep->dir.get() < 0 || ::fstat(rep->dir.get(), &dir) != 0) return HostError(errno, HostCall::kDirectory);
  rep->dir_dev = dir.st_dev;
  rep->dir_ino = dir.st_ino;
  int fd = ::openat(rep->dir.get(), rep->temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0 && exists && (errno == EACCES || errno == EPERM)) {
    // A directory the door may not write in, with a record it may: the
    // record is rewritten in place, as it always was, and the sysop told.
    if (notice_ && !said_in_place_) {
      said_in_place_ = true;
      notice_("the directory of " + Printable(path) + " does not let the door make a file in it: records there are " +
              "rewritten in place, and a stop while one is written leaves it short");
    }
    return Create(path, handle);
  }
  if (fd < 0) return HostError(errno, HostCall::kEntry);
  struct stat st {};
  if (exists) {
    // The new contents keep the old file's owner and permissions where the
    // host allows.
    (void)!::fchown(fd, old.st_uid, old.st_gid);
    (void)!::fchmod(fd, old.st_mode & 07777);
  }
  if (::fstat(fd, &st) != 0) {
    int e = HostError(errno, HostCall::kEntry);
    ::close(fd);
    ::unlinkat(rep->dir.get(), rep->temp.c_str(), 0);
    return e;
  }
  OpenFile f{fd, pc::Access::kReadWrite, pc::Share::kCompat, st.st_dev, st.st_ino};
  f.replacing = std::move(rep);
  ++replacing_;
  // A handle is free: checked before the temporary file was made.
  return NewHandle(std::move(f), path, handle);
}

bool Drives::DropReadAhead(OpenFile& f) {
  const uint32_t left = f.ahead_end - f.ahead_at;
  f.ahead_at = f.ahead_end = 0;
  return left == 0 || ::lseek(f.fd, -off_t(left), SEEK_CUR) >= 0;
}

void Drives::DropReadAheadOf(dev_t dev, ino_t ino) {
  for (auto& [handle, f] : handles_)
    if (f.dev == dev && f.ino == ino) DropReadAhead(f);
}

int Drives::Read(int handle, uint8_t* buf, uint32_t n, uint32_t& got) {
  Telling telling(*this, PathOf(handle));
  got = 0;
  OpenFile* f = Find(handle);
  if (!f) return err::kInvalidHandle;
  if (f->access == pc::Access::kWrite) return err::kAccessDenied;
  if (f->ahead_at < f->ahead_end) {
    got = std::min(n, f->ahead_end - f->ahead_at);
    std::memcpy(buf, f->ahead.get() + f->ahead_at, got);
    f->ahead_at += got;
  }
  // A small read takes a whole chunk into the buffer, a large one (a whole
  // record such as the node's 10000 bytes) goes straight to the caller's.
  const uint32_t need = n - got;
  const bool ahead = need > 0 && need < kReadAhead / 4;
  uint8_t* to = buf + got;
  if (ahead) {
    // Not zeroed: only the bytes read into it are ever used.
    if (!f->ahead) f->ahead.reset(new uint8_t[kReadAhead]);
    to = f->ahead.get();
  }
  uint32_t filled = 0;
  int e = err::kNone;
  while (filled < need) {
    ssize_t r = ::read(f->fd, to + filled, (ahead ? kReadAhead : need) - filled);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      e = HostError(errno, HostCall::kRead);
      break;
    }
    if (r == 0) break;
    filled += uint32_t(r);
  }
  if (ahead) {
    const uint32_t take = std::min(need, filled);
    std::memcpy(buf + got, to, take);
    got += take;
    f->ahead_at = take;
    f->ahead_end = filled;
  } else {
    got += filled;
  }
  return e;
}

int Drives::Write(int handle, const uint8_t* buf, uint32_t n, uint32_t& written) {
  Telling telling(*this, PathOf(handle));
  written = 0;
  OpenFile* f = Find(handle);
  if (!f) return err::kInvalidHandle;
  if (f->access == pc::Access::kRead) return err::kAccessDenied;
  int e = err::kNone;
  // The write lands at the DOS position, and no handle keeps the old bytes.
  if (!DropReadAhead(*f)) e = HostError(errno, HostCall::kWrite);
  DropReadAheadOf(f->dev, f->ino);
  while (e == err::kNone && written < n) {
    ssize_t w = ops_.write(f->fd, buf + written, n - written);
    if (w < 0 && errno == EINTR) continue;
    // A full disk is a short count, as DOS reports it.
    if (w < 0 && (errno == ENOSPC || errno == EDQUOT || errno == EFBIG)) {
      noted = {errno, err::kNone};
      break;
    }
    if (w < 0) e = HostError(errno, HostCall::kWrite);
    if (w > 0) written += uint32_t(w);
  }
  // A file written whole that lost a write keeps its old contents.
  if (f->replacing && (e != err::kNone || written < n)) f->replacing->failed = true;
  return e;
}

int Drives::Seek(int handle, uint32_t pos) {
  Telling telling(*this, PathOf(handle));
  OpenFile* f = Find(handle);
  if (!f) return err::kInvalidHandle;
  if (::lseek(f->fd, off_t(pos), SEEK_SET) < 0) return HostError(errno, HostCall::kEntry);
  f->ahead_at = f->ahead_end = 0;
  return err::kNone;
}

int Drives::Tell(int handle, uint32_t& pos) {
  Telling telling(*this, PathOf(handle));
  OpenFile* f = Find(handle);
  if (!f) return err::kInvalidHandle;
  off_t at = ::lseek(f->fd, 0, SEEK_CUR);
  if (at < 0) return HostError(errno, HostCall::kEntry);
  at -= off_t(f->ahead_end - f->ahead_at);
  pos = at > off_t(UINT32_MAX) ? UINT32_MAX : uint32_t(at);
  return err::kNone;
}

int Drives::Size(int handle, uint32_t& size) {
  Telling telling(*this, PathOf(handle));
  OpenFile* f = Find(handle);
  if (!f) return err::kInvalidHandle;
  struct stat st {};
  if (::fstat(f->fd, &st) != 0) return HostError(errno, HostCall::kEntry);
  size = st.st_size > off_t(UINT32_MAX) ? UINT32_MAX : uint32_t(st.st_size);
  return err::kNone;
}

int Drives::Truncate(int handle) {
  Telling telling(*this, PathOf(handle));
  OpenFile* f = Find(handle);
  if (!f) return err::kInvalidHandle;
  if (f->access == pc::Access::kRead) return err::kAccessDenied;
  if (!DropReadAhead(*f)) return HostError(errno, HostCall::kWrite);
  DropReadAheadOf(f->dev, f->ino);
  off_t at = ::lseek(f->fd, 0, SEEK_CUR);
  if (at < 0 || ::ftruncate(f->fd, at) != 0) {
    if (f->replacing) f->replacing->failed = true;
    return HostError(errno, HostCall::kWrite);
  }
  return err::kNone;
}

int Drives::Close(int handle) { return CloseFile(handle, true); }

int Drives::Abandon(int handle) { return CloseFile(handle, false); }

int Drives::CloseFile(int handle, bool keep) {
  auto it = handles_.find(handle);
  if (it == handles_.end()) return err::kInvalidHandle;
  OpenFile f = std::move(it->second);
  handles_.erase(it);
  Telling telling(*this, f.path);
  if (!f.replacing) {
    ::close(f.fd);
    return err::kNone;
  }
  --replacing_;
  listing_.valid = false;
  const Replacing& rep = *f.replacing;
  // The new contents reach the disk before their name does, so even a crash
  // leaves the old contents or the new ones.
  int e = err::kNone;
  if (rep.failed) e = err::kWriteFault;
  // A file system that cannot flush (EINVAL) keeps what it has all the same.
  if (keep && e == err::kNone && ops_.fdatasync(f.fd) != 0 && errno != EINVAL && errno != ENOTSUP)
    e = HostError(errno, HostCall::kWrite);
  if (::close(f.fd) != 0 && keep && e == err::kNone && errno != EINTR) e = HostError(errno, HostCall::kWrite);
  if (keep && e == err::kNone) {
    if (ops_.renameat(rep.dir.get(), rep.temp.c_str(), rep.dir.get(), rep.target.c_str()) == 0) return err::kNone;
    e = HostError(errno, HostCall::kWrite);
  }
  ::unlinkat(rep.dir.get(), rep.temp.c_str(), 0);
  return keep ? e : err::kNone;
}

int Drives::Rename(std::string_view from, std::string_view to) {
  Telling telling(*this, from);
  listing_.valid = false;
  auto drive_of = [this](std::string_view p) {
    return p.size() >= 2 && p[1] == ':' ? ToUpper(p[0]) : char('A' + default_drive_);
  };
  if (drive_of(from) != drive_of(to)) return err::kNotSameDevice;
  Resolved a;
  if (int e = Resolve(from, Wildcards::kRejected, a)) return e;
  if (a.name.empty() || a.host_name.empty()) return err::kFileNotFound;
  Resolved b;
  if (int e = Resolve(to, Wildcards::kRejected, b, &a)) return e;
  if (b.name.empty() || b.name == "." || b.name == "..") return err::kPathNotFound;
  // DOS never replaces an existing file, whatever the case of its host name.
  if (!b.host_name.empty()) return err::kAccessDenied;
  struct stat st {};
  if (int e = StatEntry(DriveOf(a), a, a.host_name, st)) return e;
  if (S_ISDIR(st.st_mode) && (a.dirs != b.dirs || a.name == "." || a.name == "..")) return err::kAccessDenied;
  if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return err::kAccessDenied;
  if (IsOpen(st.st_dev, st.st_ino)) return err::kAccessDenied;
  // The entry itself moves (a link stays a link), in the case of its old name.
  const int src_dir = a.dir.get(), dst_dir = b.dir.get();
  const std::string& src = a.host_name;
  const std::string dst = RenamedHostName(a.host_name, b.name, b.spelled);
  if (ops_.renameat2(src_dir, src.c_str(), dst_dir, dst.c_str(), RENAME_NOREPLACE) == 0) return err::kNone;
  if (errno != EINVAL && errno != ENOSYS) return HostError(errno, HostCall::kRename);
  return RenameChecked(src_dir, src, dst_dir, dst, b.name);
}

// A file system without no-replace renames (NFS, FUSE): the target's absence
// is checked, then one plain rename moves the entry. The file has exactly
// one name at every moment, whatever stops the process; a hard link and an
// unlink would give it two names between the steps. What the check cannot
// exclude is a target made between it and the rename by someone else, which
// the rename would replace: the lock on the target's directory keeps out the
// other runs of the drives on this host that rename onto the same names,
// where the file system grants it (local and FUSE file systems do; an NFS
// client may refuse an exclusive lock on a directory).
int Drives::RenameChecked(int src_dir, const std::string& src, int dst_dir, const std::string& dst,
                          const std::string& dst_dos) {
  Fd lock(::openat(dst_dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Without a lock (a file system that grants none) the check stands alone.
  if (lock.get() >= 0) {
    while (::flock(lock.get(), LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  std::string existing;
  int e = LookupEntry(dst_dir, dst_dos, existing);
  if (e == err::kNone) return err::kAccessDenied;
  if (e != err::kFileNotFound) return e;
  if (ops_.renameat(src_dir, src.c_str(), dst_dir, dst.c_str()) != 0) return HostError(errno, HostCall::kRename);
  return err::kNone;
}

int Drives::Delete(std::string_view path) {
  Telling telling(*this, path);
  listing_.valid = false;
  Resolved r;
  if (int e = Resolve(path, Wildcards::kRejected, r)) return e;
  if (r.name.empty() || r.host_name.empty()) return err::kFileNotFound;
  struct stat st {};
  if (int e = StatEntry(DriveOf(r), r, r.host_name, st)) return e;
  if (!S_ISREG(st.st_mode) || IsReadOnly(st) || IsOpen(st.st_dev, st.st_ino)) return err::kAccessDenied;
  if (::unlinkat(r.dir.get(), r.host_name.c_str(), 0) != 0) return HostError(errno, HostCall::kEntry);
  return err::kNone;
}

int Drives::Listed(const Resolved& r, const std::vector<Listing::Entry>*& out) {
  struct stat st {};
  if (::fstat(r.dir.get(), &st) != 0) return HostError(errno, HostCall::kDirectory);
  int64_t mtime_ns = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  std::string key = std::string(1, r.drive) + r.rel_dir;
  if (listing_.valid && listing_.key == key && listing_.dev == st.st_dev && listing_.ino == st.st_ino &&
      listing_.mtime_ns == mtime_ns) {
    out = &listing_.entries;
    return err::kNone;
  }
  int fd = ::openat(r.dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = fd < 0 ? nullptr : fdopendir(fd);
  if (!dir) {
    int e = HostError(errno, HostCall::kDirectory);
    if (fd >= 0) ::close(fd);
    return e;
  }
  std::map<std::string, std::string> by_name;
  while (dirent* e = readdir(dir)) {
    std::string host = e->d_name;
    std::string dos = HostEntryDosName(host);
    if (dos.empty()) continue;
    auto [it, inserted] = by_name.emplace(dos, host);
    if (!inserted && Preferred(host, it->second, dos)) it->second = host;
  }
  closedir(dir);
  // A file being written whole shows its new contents, as DOS shows them.
  if (replacing_ > 0) {
    for (const auto& [handle, f] : handles_) {
      const Replacing* rep = f.replacing.get();
      if (rep && rep->dir_dev == st.st_dev && rep->dir_ino == st.st_ino) by_name[rep->dos] = rep->temp;
    }
  }
  listing_ = Listing{};
  // The order FindNext walks: "." and ".." first (below the root), then by name.
  if (!r.dirs.empty()) {
    listing_.entries.push_back({".", "."});
    listing_.entries.push_back({"..", ".."});
  }
  for (auto& [dos, host] : by_name) listing_.entries.push_back({dos, host});
  listing_.key = std::move(key);
  listing_.dev = st.st_dev;
  listing_.ino = st.st_ino;
  listing_.mtime_ns = mtime_ns;
  listing_.valid = true;
  out = &listing_.entries;
  return err::kNone;
}

bool Drives::TakeEntry(const Resolved& r, const std::string& host, const std::string& dos, pc::FindData& out) const {
  struct stat st {};
  // A link that leaves the drive is not seen at all.
  if (StatEntry(DriveOf(r), r, host, st) != err::kNone) return false;
  uint8_t attributes;
  if (S_ISDIR(st.st_mode)) {
    attributes = pc::attr::kDirectory;
  } else if (S_ISREG(st.st_mode)) {
    attributes = pc::attr::kArchive;
  } else {
    return false;
  }
  if (IsReadOnly(st)) attributes |= pc::attr::kReadOnly;
  // Normal files always match; directories, hidden and system entries only when asked for.
  const uint8_t special = pc::attr::kHidden | pc::attr::kSystem | pc::attr::kDirectory;
  if (attributes & special & ~out.search_attributes) return false;
  out.name = dos;
  out.attributes = attributes;
  out.size = S_ISDIR(st.st_mode) ? 0 : st.st_size > off_t(UINT32_MAX) ? UINT32_MAX : uint32_t(st.st_size);
  out.dos_time = DosTime(st.st_mtime);
  return true;
}

int Drives::FindFirst(std::string_view pattern, uint8_t attributes, pc::FindData& out) {
  Telling telling(*this, pattern);
  Resolved r;
  if (int e = Resolve(pattern, Wildcards::kAllowed, r)) return e;
  out = pc::FindData{};
  if (r.name.empty()) return err::kNoMoreFiles;
  out.search_dir = std::string(1, r.drive) + ":\\";
  for (const std::string& dir : r.dirs) out.search_dir += dir + "\\";
  out.search_pattern = FcbForm(r.name);
  out.search_attributes = attributes;
  // A search for the volume label alone finds nothing: the drives have none.
  if (attributes == pc::attr::kVolume) return err::kNoMoreFiles;
  if (r.name.find_first_of("*?") == std::string::npos) {
    // One name: the lookup has found it already, or nothing.
    if ((r.name == "." || r.name == "..") && r.dirs.empty()) return err::kNoMoreFiles;
    if (r.host_name.empty() || !TakeEntry(r, r.host_name, r.name, out)) return err::kNoMoreFiles;
    return err::kNone;
  }
  return FindFrom(out, true);
}

int Drives::FindNext(pc::FindData& out) {
  Telling telling(*this, out.search_dir);
  if (out.search_pattern.size() != 11 || out.search_pattern.find('?') == std::string::npos) return err::kNoMoreFiles;
  return FindFrom(out, false);
}

int Drives::FindFrom(pc::FindData& out, bool first) {
  Resolved r;
  if (int e = Resolve(out.search_dir, Wildcards::kRejected, r)) return first ? e : err::kNoMoreFiles;
  const std::vector<Listing::Entry>* entries = nullptr;
  if (int e = Listed(r, entries)) return first ? e : err::kNoMoreFiles;
  auto it = entries->begin();
  if (!first) {
    auto after = FindKey(out.name);
    it = std::upper_bound(entries->begin(), entries->end(), after,
                          [](const auto& key, const Listing::Entry& e) { return key < FindKey(e.dos); });
  }
  for (; it != entries->end(); ++it) {
    if (!FcbMatches(out.search_pattern, FcbForm(it->dos))) continue;
    if (TakeEntry(r, it->host, it->dos, out)) return err::kNone;
  }
  return err::kNoMoreFiles;
}

}  // namespace host
