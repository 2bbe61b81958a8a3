/*
 * Counted operations go through Fail, which logs the call and tells whether it is the one chosen
 * to go wrong; if not, the inner disk does the work. Opened keeps a map from handle to path, so
 * that later calls on a handle can be logged by path. Write and Close share two handle sets: a
 * short write to a file created whole is remembered, and its close then abandons the file and
 * reports a write fault.
 */
#include "tests/rig/disk.h"

#include <algorithm>

#include "host/drives.h"

namespace rig {

// Map is called on the concrete type before disk_ takes it over as a pc::Disk. dir_ is declared
// ahead of disk_, so the directory exists by now and outlives the drives.
TempDrive::TempDrive() {
  auto drives = std::make_unique<host::Drives>();
  drives->Map('C', dir_.path().string());
  disk_ = std::move(drives);
}

TempDrive::~TempDrive() = default;

const char* DiskOpName(DiskOp op) {
  switch (op) {
    case DiskOp::kOpen: return "Open";
    case DiskOp::kCreate: return "Create";
    case DiskOp::kRead: return "Read";
    case DiskOp::kWrite: return "Write";
    case DiskOp::kSeek: return "Seek";
    case DiskOp::kTell: return "Tell";
    case DiskOp::kSize: return "Size";
    case DiskOp::kTruncate: return "Truncate";
    case DiskOp::kClose: return "Close";
    case DiskOp::kRename: return "Rename";
    case DiskOp::kDelete: return "Delete";
    case DiskOp::kFindFirst: return "FindFirst";
    case DiskOp::kFindNext: return "FindNext";
  }
  return "?";
}

bool FaultDisk::Fail(DiskOp op, std::string_view path) {
  // Logged before the comparison, so the log's size is this call's 1-based number: with fail_at_
  // 3, the third entry matches. A fail_at_ of 0 matches nothing, since the log holds at least one
  // entry here.
  log_.push_back({op, std::string(path)});
  if (log_.size() != fail_at_) return false;
  // Error 0 means a short write; other operations have no such failure.
  if (error_ == 0 && op != DiskOp::kWrite) return false;
  failed_ = true;
  return true;
}

std::string FaultDisk::PathOf(int handle) const {
  auto it = handles_.find(handle);
  return it == handles_.end() ? std::string() : it->second;
}

int FaultDisk::Opened(int e, std::string_view path, int handle) {
  if (e == 0) handles_[handle] = std::string(path);
  return e;
}

int FaultDisk::Open(std::string_view path, pc::Access access, pc::Share share, int& handle) {
  if (Fail(DiskOp::kOpen, path)) return error_;
  int e = inner_.Open(path, access, share, handle);
  return Opened(e, path, handle);
}

int FaultDisk::Create(std::string_view path, int& handle) {
  if (Fail(DiskOp::kCreate, path)) return error_;
  int e = inner_.Create(path, handle);
  return Opened(e, path, handle);
}

int FaultDisk::CreateWhole(std::string_view path, int& handle) {
  if (Fail(DiskOp::kCreate, path)) return error_;
  int e = inner_.CreateWhole(path, handle);
  if (e == 0) whole_.insert(handle);
  return Opened(e, path, handle);
}

int FaultDisk::Read(int handle, uint8_t* buf, uint32_t n, uint32_t& got) {
  got = 0;
  if (Fail(DiskOp::kRead, handle)) return error_;
  return inner_.Read(handle, buf, n, got);
}

int FaultDisk::Write(int handle, const uint8_t* buf, uint32_t n, uint32_t& written) {
  written = 0;
  uint32_t take = std::min(n, room_);
  if (Fail(DiskOp::kWrite, handle)) {
    if (error_ != 0) return error_;
    // The tighter limit wins: n = 100 with 30 bytes of room stores min(30, 50) = 30. For n = 1 the
    // half rounds down to 0.
    take = std::min(take, n / 2);
  }
  int e = inner_.Write(handle, buf, take, written);
  room_ -= written;
  if (e == 0 && written < n && whole_.count(handle)) cut_short_.insert(handle);
  return e;
}

int FaultDisk::Seek(int handle, uint32_t pos) {
  if (Fail(DiskOp::kSeek, handle)) return error_;
  return inner_.Seek(handle, pos);
}

int FaultDisk::Tell(int handle, uint32_t& pos) {
  if (Fail(DiskOp::kTell, handle)) return error_;
  return inner_.Tell(handle, pos);
}

int FaultDisk::Size(int handle, uint32_t& size) {
  if (Fail(DiskOp::kSize, handle)) return error_;
  return inner_.Size(handle, size);
}

int FaultDisk::Truncate(int handle) {
  if (Fail(DiskOp::kTruncate, handle)) return error_;
  return inner_.Truncate(handle);
}

int FaultDisk::Close(int handle) {
  // Fail looks up the handle's path, so it must run before the handle is forgotten below. Its
  // result is held back until the end because the inner handle has to be released even when this
  // call is to fail; the injected error then replaces whatever the inner disk answered.
  bool fail = Fail(DiskOp::kClose, handle);
  whole_.erase(handle);
  bool lost = cut_short_.erase(handle) > 0;
  int e = lost ? inner_.Abandon(handle) : inner_.Close(handle);
  if (e == 0) handles_.erase(handle);
  if (lost && e == 0) e = pc::dos_error::kWriteFault;
  return fail ? error_ : e;
}

// Neither counted nor logged, so an abandon doesn't shift the call numbers given to FailAt.
int FaultDisk::Abandon(int handle) {
  whole_.erase(handle);
  cut_short_.erase(handle);
  int e = inner_.Abandon(handle);
  if (e == 0) handles_.erase(handle);
  return e;
}

int FaultDisk::Rename(std::string_view from, std::string_view to) {
  if (Fail(DiskOp::kRename, std::string(from) + " -> " + std::string(to))) return error_;
  return inner_.Rename(from, to);
}

int FaultDisk::Delete(std::string_view path) {
  if (Fail(DiskOp::kDelete, path)) return error_;
  return inner_.Delete(path);
}

int FaultDisk::FindFirst(std::string_view pattern, uint8_t attributes, pc::FindData& out) {
  // Saved before Fail, so a later FindNext is logged with this pattern even if this call fails.
  last_pattern_ = std::string(pattern);
  if (Fail(DiskOp::kFindFirst, pattern)) return error_;
  return inner_.FindFirst(pattern, attributes, out);
}

int FaultDisk::FindNext(pc::FindData& out) {
  if (Fail(DiskOp::kFindNext, last_pattern_)) return error_;
  return inner_.FindNext(out);
}

}  // namespace rig
