#include "tests/rig/disk.h"

#include <algorithm>

#include "host/drives.h"

namespace rig {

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

bool FaultDisk::Fail(DiskOp op) {
  ops_.push_back(op);
  if (++calls_ != fail_at_) return false;
  // Error 0 means a short write; other operations have no such failure.
  if (error_ == 0 && op != DiskOp::kWrite) return false;
  failed_ = true;
  return true;
}

int FaultDisk::Open(std::string_view path, pc::Access access, pc::Share share, int& handle) {
  if (Fail(DiskOp::kOpen)) return error_;
  return inner_.Open(path, access, share, handle);
}

int FaultDisk::Create(std::string_view path, int& handle) {
  if (Fail(DiskOp::kCreate)) return error_;
  return inner_.Create(path, handle);
}

int FaultDisk::Read(int handle, uint8_t* buf, uint32_t n, uint32_t& got) {
  got = 0;
  if (Fail(DiskOp::kRead)) return error_;
  return inner_.Read(handle, buf, n, got);
}

int FaultDisk::Write(int handle, const uint8_t* buf, uint32_t n, uint32_t& written) {
  written = 0;
  uint32_t take = std::min(n, room_);
  if (Fail(DiskOp::kWrite)) {
    if (error_ != 0) return error_;
    take = std::min(take, n / 2);
  }
  int e = inner_.Write(handle, buf, take, written);
  room_ -= written;
  return e;
}

int FaultDisk::Seek(int handle, uint32_t pos) {
  if (Fail(DiskOp::kSeek)) return error_;
  return inner_.Seek(handle, pos);
}

int FaultDisk::Tell(int handle, uint32_t& pos) {
  if (Fail(DiskOp::kTell)) return error_;
  return inner_.Tell(handle, pos);
}

int FaultDisk::Size(int handle, uint32_t& size) {
  if (Fail(DiskOp::kSize)) return error_;
  return inner_.Size(handle, size);
}

int FaultDisk::Truncate(int handle) {
  if (Fail(DiskOp::kTruncate)) return error_;
  return inner_.Truncate(handle);
}

int FaultDisk::Close(int handle) {
  bool fail = Fail(DiskOp::kClose);
  int e = inner_.Close(handle);
  return fail ? error_ : e;
}

int FaultDisk::Rename(std::string_view from, std::string_view to) {
  if (Fail(DiskOp::kRename)) return error_;
  return inner_.Rename(from, to);
}

int FaultDisk::Delete(std::string_view path) {
  if (Fail(DiskOp::kDelete)) return error_;
  return inner_.Delete(path);
}

int FaultDisk::FindFirst(std::string_view pattern, uint8_t attributes, pc::FindData& out) {
  if (Fail(DiskOp::kFindFirst)) return error_;
  return inner_.FindFirst(pattern, attributes, out);
}

int FaultDisk::FindNext(pc::FindData& out) {
  if (Fail(DiskOp::kFindNext)) return error_;
  return inner_.FindNext(out);
}

}  // namespace rig
