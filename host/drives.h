// The DOS drives on the host: drive letters mapped to host directories.
// DOS paths resolve case-insensitively in 8.3 form against the host entries
// ("..", never above a drive's root); symbolic links are followed only while
// they stay inside the drive, unless the drive is mapped to follow them all.
// New files are created in upper case, a renamed file takes the case of its
// old name, and the DOS SHARE rules hold among the handles of this process.
#pragma once
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pc/disk.h"

namespace host {

// What a failed host call was doing, which decides the DOS error its errno
// reads as.
enum class HostCall : uint8_t {
  kEntry,      // on the file or directory a DOS name names
  kDirectory,  // on a directory on the way to it
  kRename,
  kRead,
  kWrite,
};
// The DOS error for a host call that failed with `host_errno`.
int DosErrorOf(int host_errno, HostCall call);

// The host calls whose failures the drives must survive, as one table so a
// test can make any of them fail.
struct HostOps {
  int (*renameat2)(int, const char*, int, const char*, unsigned) = ::renameat2;
  int (*renameat)(int, const char*, int, const char*) = ::renameat;
  ssize_t (*write)(int, const void*, size_t) = ::write;
  int (*fdatasync)(int) = ::fdatasync;
};

class Drives : public pc::Disk {
 public:
  // Drive C: is the host's current directory until mapped otherwise.
  Drives();
  ~Drives() override;
  Drives(const Drives&) = delete;
  Drives& operator=(const Drives&) = delete;

  // Maps drive letter `drive` (A..Z) to a host directory: `DIR`, or
  // `DIR:links` to follow symbolic links wherever they lead. Throws
  // std::runtime_error with a one-line message when it is not a directory.
  void Map(char drive, const std::string& mapping);
  // The drive used by paths without a drive letter (C: at start).
  void SetDefaultDrive(char drive);
  // DOS ChDir: the current directory of the drive named in the path (or of
  // the default drive); every drive starts at its root. 3 when missing.
  int SetCurrentDir(std::string_view dos_dir);
  // The host path a DOS path names (its entries resolved, a missing last
  // name in upper case), or empty when the path does not resolve.
  std::string HostPath(std::string_view dos_path);

  int Open(std::string_view path, pc::Access access, pc::Share share, int& handle) override;
  int Create(std::string_view path, int& handle) override;
  // The new contents are written into a temporary file beside the old one,
  // which the DOS names never show, and renamed over it at the close.
  int CreateWhole(std::string_view path, int& handle) override;
  int Read(int handle, uint8_t* buf, uint32_t n, uint32_t& got) override;
  int Write(int handle, const uint8_t* buf, uint32_t n, uint32_t& written) override;
  int Seek(int handle, uint32_t pos) override;
  int Tell(int handle, uint32_t& pos) override;
  int Size(int handle, uint32_t& size) override;
  int Truncate(int handle) override;
  int Close(int handle) override;
  int Abandon(int handle) override;
  int Rename(std::string_view from, std::string_view to) override;
  int Delete(std::string_view path) override;
  int FindFirst(std::string_view pattern, uint8_t attributes, pc::FindData& out) override;
  int FindNext(pc::FindData& out) override;

  // Where the drives say, once a run for each kind, that a host error
  // (descriptors, memory, an I/O error, a full disk, the file-size limit)
  // made a DOS call fail: one line, without a line end.
  void SetNotice(std::function<void(const std::string&)> notice) { notice_ = std::move(notice); }

  // Replaces the host calls (tests only).
  void SetHostOps(const HostOps& ops) { ops_ = ops; }

  // DOS handles 0-4 are the standard devices; files get 5 up to this limit.
  static constexpr int kMaxHandles = 255;

 private:
  struct Drive {
    std::string root;                  // host directory
    mutable std::string real_root;     // the same with every link resolved, at the first need
    int root_fd = -1;                  // O_PATH descriptor of the root
    bool follow_links = false;         // links may lead out of the drive
    std::vector<std::string> current;  // current directory, DOS names
    bool mapped = false;
  };
  // A descriptor closed with its owner, unless it is only borrowed (a
  // drive's root, which the drive closes).
  class Fd {
   public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    static Fd Borrowed(int fd) {
      Fd f(fd);
      f.owned_ = false;
      return f;
    }
    ~Fd();
    Fd(Fd&& other) noexcept : fd_(other.fd_), owned_(other.owned_) { other.fd_ = -1; }
    Fd& operator=(Fd&& other) noexcept;
    int get() const { return fd_; }

   private:
    int fd_ = -1;
    bool owned_ = true;
  };
  // A DOS path taken apart and found on the host.
  struct Resolved {
    char drive = 'C';
    std::vector<std::string> dirs;  // DOS names of the directory, from the root
    std::string rel_dir;            // host path of that directory below the root ("" = the root)
    Fd dir;                         // O_PATH descriptor of that directory
    std::string name;               // DOS name of the last component (may hold wild cards)
    std::string spelled;            // the same as the program wrote it, case kept
    std::string host_name;          // its host entry, empty when there is none
    struct stat found {};           // the entry's lstat, when the lookup took one
    bool found_valid = false;
  };
  // A file being written whole: the temporary file that a handle writes,
  // which takes the place of `target` in `dir` at the close.
  struct Replacing {
    Fd dir;
    dev_t dir_dev = 0;
    ino_t dir_ino = 0;
    std::string dos;      // the DOS name
    std::string target;   // its host name
    std::string temp;     // the temporary file's host name
    bool failed = false;  // a write or truncation failed
  };
  struct OpenFile {
    int fd = -1;
    pc::Access access = pc::Access::kRead;
    pc::Share share = pc::Share::kCompat;
    dev_t dev = 0;
    ino_t ino = 0;
    // Bytes read ahead of the DOS position, so a program reading a file a
    // record at a time costs one host read per chunk: ahead[ahead_at..
    // ahead_end) are the next bytes, and the host position is past their end.
    // The buffer is taken at the first small read and kept until the close.
    std::unique_ptr<uint8_t[]> ahead;
    uint32_t ahead_at = 0;
    uint32_t ahead_end = 0;
    std::unique_ptr<Replacing> replacing;
    std::string path;  // the DOS path it was opened by
  };
  // Reads of less than a quarter of this go through a read-ahead buffer of
  // this size.
  static constexpr uint32_t kReadAhead = 16 * 1024;
  enum class Wildcards : uint8_t { kRejected, kAllowed };
  // The entries of the directory searched last, in FindNext order, kept
  // while the directory's modification time stays the same.
  struct Listing {
    struct Entry {
      std::string dos;
      std::string host;
    };
    std::vector<Entry> entries;
    std::string key;  // drive letter and host path below its root
    dev_t dev = 0;
    ino_t ino = 0;
    int64_t mtime_ns = 0;
    bool valid = false;
  };

  // `near`: a path resolved just before (a rename's source) whose directory,
  // when the path names the same one, is taken as it is instead of looked up
  // again.
  int Resolve(std::string_view path, Wildcards wildcards, Resolved& out, const Resolved* near = nullptr);
  int ResolveDirs(const Drive& d, const std::vector<std::string>& dirs, Resolved& out);
  // Opens `rel` below the drive's root, links resolved beneath it (unless the
  // drive follows links): the descriptor, or -1 with errno (EXDEV when the
  // name would leave the drive).
  static int OpenBeneath(const Drive& d, const std::string& rel, int flags);
  // The entry the resolved name found, links followed as OpenBeneath does.
  static int StatEntry(const Drive& d, const Resolved& r, const std::string& host, struct stat& st);
  const Drive& DriveOf(const Resolved& r) const { return drives_[size_t(r.drive - 'A')]; }
  int SharingAllows(dev_t dev, ino_t ino, pc::Access access, pc::Share share) const;
  bool IsOpen(dev_t dev, ino_t ino) const;
  int NewHandle(OpenFile f, std::string_view path, int& handle);
  OpenFile* Find(int handle);
  // Gives back what `f` read ahead: the host position goes back to the DOS
  // one. False with errno when the host cannot seek.
  static bool DropReadAhead(OpenFile& f);
  // The same for every handle on the file `f` is, before a change to its
  // contents through `f`.
  void DropReadAheadOf(dev_t dev, ino_t ino);
  int FindFrom(pc::FindData& out, bool first);
  // Fills the entry part of `out` when the host entry is one the search
  // attributes let through.
  bool TakeEntry(const Resolved& r, const std::string& host, const std::string& dos, pc::FindData& out) const;
  // The entries of a directory, read again unless the cached ones are current.
  int Listed(const Resolved& r, const std::vector<Listing::Entry>*& out);

  // Around a DOS call on `path`: says what a host error noted in it meant.
  class Telling {
   public:
    Telling(Drives& drives, std::string_view path);
    ~Telling();
    Telling(const Telling&) = delete;
    Telling& operator=(const Telling&) = delete;

   private:
    Drives& drives_;
    std::string_view path_;
  };
  std::string_view PathOf(int handle) const;
  void Say(int host_errno, int dos, std::string_view path);

  // Ends a handle: a file being written whole takes its new contents when
  // `keep` and it was written without a failure, else keeps its old ones.
  int CloseFile(int handle, bool keep);
  // A name being written whole resolves to its temporary file.
  void ToReplacement(Resolved& r) const;
  // The rename for file systems without no-replace renames.
  int RenameChecked(int src_dir, const std::string& src, int dst_dir, const std::string& dst,
                    const std::string& dst_dos);

  HostOps ops_;
  std::function<void(const std::string&)> notice_;
  std::vector<int> said_;  // the host errors told
  bool said_in_place_ = false;
  std::array<Drive, 26> drives_;
  int default_drive_ = 2;  // C:
  std::map<int, OpenFile> handles_;
  int replacing_ = 0;  // handles writing a file whole
  uint32_t temp_serial_ = 0;
  Listing listing_;
};

}  // namespace host
