// Drives for tests: a temporary host directory as drive C:, and a decorator
// over any pc::Disk that makes chosen operations fail the way DOS reports it.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "pc/disk.h"
#include "tests/rig/temp_dir.h"

namespace rig {

// A fresh temporary directory mapped as drive C: (the host's drive mapping,
// with its DOS name rules and sharing checks).
class TempDrive {
 public:
  TempDrive();
  ~TempDrive();
  pc::Disk& disk() { return *disk_; }
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  std::unique_ptr<pc::Disk> disk_;
};

// The DOS file operations a FaultDisk counts, one per pc::Disk call.
enum class DiskOp {
  kOpen,
  kCreate,
  kRead,
  kWrite,
  kSeek,
  kTell,
  kSize,
  kTruncate,
  kClose,
  kRename,
  kDelete,
  kFindFirst,
  kFindNext
};
const char* DiskOpName(DiskOp op);

// Passes every call to `inner` and counts them. Call number `fail_at`
// (1-based, over all operations) answers `error` instead, without reaching
// the inner disk (a close still closes the handle: it is gone either way).
// A write chosen so with error 0 is a short write: half of the bytes stored,
// no error, as DOS reports a full disk. `room` limits the bytes all writes
// together may store; the write that reaches it is cut short. CreateWhole
// counts as a Create; a file written whole that lost a write here is
// abandoned at its close, as the inner disk does with a write it lost.
class FaultDisk : public pc::Disk {
 public:
  explicit FaultDisk(pc::Disk& inner) : inner_(inner) {}

  void FailAt(uint64_t call, int error) {
    fail_at_ = call;
    error_ = error;
  }
  void SetRoom(uint32_t bytes) { room_ = bytes; }
  // One operation: its kind and the DOS path it named (for a handle, the
  // path the handle was opened with; for FindNext, the last pattern).
  struct Call {
    DiskOp op;
    std::string path;
  };
  // Operations so far (call n is Log()[n - 1]).
  uint64_t Calls() const { return log_.size(); }
  const std::vector<Call>& Log() const { return log_; }
  bool Failed() const { return failed_; }

  int Open(std::string_view path, pc::Access access, pc::Share share, int& handle) override;
  int Create(std::string_view path, int& handle) override;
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

 private:
  // Counts the call; true when this one is to fail.
  bool Fail(DiskOp op, std::string_view path);
  bool Fail(DiskOp op, int handle) { return Fail(op, PathOf(handle)); }
  std::string PathOf(int handle) const;
  int Opened(int e, std::string_view path, int handle);

  pc::Disk& inner_;
  uint64_t fail_at_ = 0;
  int error_ = 0;
  bool failed_ = false;
  uint32_t room_ = UINT32_MAX;
  std::vector<Call> log_;
  std::map<int, std::string> handles_;
  std::set<int> whole_;      // handles of files written whole
  std::set<int> cut_short_;  // of those, the ones that lost a write here, unknown to the inner disk
  std::string last_pattern_;
};

}  // namespace rig
