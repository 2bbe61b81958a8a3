// The DOS drives as the model's file services see them: handle calls as DOS
// answers them (int 21h 3Ch..42h, 41h, 4Eh/4Fh, 56h). Implemented by host/
// (drive letters mapped to host directories). Every call returns a DOS error
// number, 0 = success.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace pc {

// DOS access codes, bits 0-2 of the open mode.
enum class Access : uint8_t { kRead = 0, kWrite = 1, kReadWrite = 2 };
// DOS sharing modes, bits 4-6 of the open mode.
enum class Share : uint8_t { kCompat = 0, kDenyAll = 1, kDenyWrite = 2, kDenyRead = 3, kDenyNone = 4 };

// The open-mode byte of int 21h 3Dh (and of the run-time library's FileMode).
constexpr uint8_t OpenMode(Access access, Share share) { return uint8_t(uint8_t(access) | uint8_t(share) << 4); }

// DOS error numbers the drives answer with.
namespace dos_error {
constexpr int kNone = 0, kFileNotFound = 2, kPathNotFound = 3, kTooManyOpenFiles = 4, kAccessDenied = 5,
              kInvalidHandle = 6, kInsufficientMemory = 8, kInvalidAccessCode = 12, kInvalidDrive = 15,
              kNotSameDevice = 17, kNoMoreFiles = 18, kWriteFault = 29, kReadFault = 30, kGeneralFailure = 31;
}  // namespace dos_error

namespace attr {
constexpr uint8_t kReadOnly = 0x01, kHidden = 0x02, kSystem = 0x04, kVolume = 0x08, kDirectory = 0x10, kArchive = 0x20,
                  kAnyFile = 0x3F;
}

// One directory entry found by FindFirst/FindNext. Like the DOS transfer area
// it also carries where the search stands, so FindNext needs nothing else.
struct FindData {
  std::string name;  // 8.3, upper case as DOS shows it
  uint8_t attributes = 0;
  uint32_t size = 0;
  uint32_t dos_time = 0;  // packed date << 16 | time

  // The search in progress: directory (drive, path, trailing backslash),
  // the name pattern in its 11-character blank-padded form, the attributes.
  std::string search_dir;
  std::string search_pattern;
  uint8_t search_attributes = 0;
};

class Disk {
 public:
  virtual ~Disk() = default;
  // Opens an existing file; the sharing mode is checked against the other
  // open handles of the file (5 on a conflict).
  virtual int Open(std::string_view path, Access access, Share share, int& handle) = 0;
  // Creates the file, or truncates an existing one, opened read/write.
  virtual int Create(std::string_view path, int& handle) = 0;
  // The same for a file the program writes whole and then closes (a
  // record): the name keeps its old contents, or stays absent, until the
  // close puts the new ones in their place at once, so the file is never
  // seen short. After a failed write on the handle the close keeps the old
  // contents and fails. Drives without that keep Create's behaviour.
  virtual int CreateWhole(std::string_view path, int& handle) { return Create(path, handle); }
  virtual int Read(int handle, uint8_t* buf, uint32_t n, uint32_t& got) = 0;
  // Fewer bytes than asked with error 0 is a full disk, as DOS reports it.
  virtual int Write(int handle, const uint8_t* buf, uint32_t n, uint32_t& written) = 0;
  virtual int Seek(int handle, uint32_t pos) = 0;
  virtual int Tell(int handle, uint32_t& pos) = 0;
  virtual int Size(int handle, uint32_t& size) = 0;
  // Cuts the file at the current position.
  virtual int Truncate(int handle) = 0;
  virtual int Close(int handle) = 0;
  // Closes a handle the program did not close itself (its file went away
  // with the program's end): a file being written whole keeps its old
  // contents.
  virtual int Abandon(int handle) { return Close(handle); }
  // DOS rename: never replaces an existing target (5), 17 across drives.
  virtual int Rename(std::string_view from, std::string_view to) = 0;
  virtual int Delete(std::string_view path) = 0;
  // First entry matching a pattern with wild cards; 18 when there is none.
  // Normal files always match; directories only when asked for.
  virtual int FindFirst(std::string_view pattern, uint8_t attributes, FindData& out) = 0;
  virtual int FindNext(FindData& out) = 0;
};

}  // namespace pc
