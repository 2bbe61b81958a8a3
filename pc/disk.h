// The DOS drives as the model's file services see them. Implemented by host/
// (drive letters mapped to host directories). Every call returns a DOS error
// number, 0 = success.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace pc {

enum class Access : uint8_t { kRead = 0, kWrite = 1, kReadWrite = 2 };
// DOS sharing modes, as in bits 4-6 of the open mode.
enum class Share : uint8_t { kCompat = 0, kDenyAll = 1, kDenyWrite = 2, kDenyRead = 3, kDenyNone = 4 };

namespace attr {
constexpr uint8_t kReadOnly = 0x01, kHidden = 0x02, kSystem = 0x04, kVolume = 0x08, kDirectory = 0x10,
                  kArchive = 0x20, kAnyFile = 0x3F;
}

struct FindData {
  std::string name;  // 8.3, upper case as DOS shows it
  uint8_t attributes = 0;
  uint32_t size = 0;
  uint32_t dos_time = 0;  // packed date << 16 | time
};

class Disk {
 public:
  virtual ~Disk() = default;
  virtual int Open(std::string_view path, Access access, Share share, int& handle) = 0;
  // Creates the file, or truncates an existing one, opened read/write.
  virtual int Create(std::string_view path, int& handle) = 0;
  virtual int Read(int handle, uint8_t* buf, uint32_t n, uint32_t& got) = 0;
  virtual int Write(int handle, const uint8_t* buf, uint32_t n) = 0;
  virtual int Seek(int handle, uint32_t pos) = 0;
  virtual int Tell(int handle, uint32_t& pos) = 0;
  virtual int Size(int handle, uint32_t& size) = 0;
  // Cuts the file at the current position.
  virtual int Truncate(int handle) = 0;
  virtual int Close(int handle) = 0;
  // DOS rename: never replaces an existing target (5), 17 across drives.
  virtual int Rename(std::string_view from, std::string_view to) = 0;
  virtual int Delete(std::string_view path) = 0;
  // First entry matching a pattern with wild cards; 18 when there is none.
  virtual int FindFirst(std::string_view pattern, uint8_t attributes, FindData& out) = 0;
  virtual int FindNext(FindData& out) = 0;
};

}  // namespace pc
