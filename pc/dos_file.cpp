/*
 * Implements record files (File) and text files (TextFile) over the handle calls of a Disk,
 * returning 0 or an error number from each operation. The shared base keeps name, state and
 * handle: Assign binds a name and a Dos, opening goes through PrepareOpen, and the state becomes
 * an open one only after the disk call succeeds, so a failed open leaves the file closed but still
 * assigned. File moves whole records of rec_size_ bytes straight to and from the disk. TextFile
 * buffers input only: Peek refills the buffer, and Eof, Eoln, Read and ReadLn are built on it,
 * while output goes to the disk at once.
 */
#include "pc/dos_file.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <memory>

#include "pc/dos.h"

namespace pc {

namespace {

namespace err = dos_error;

// DOS critical errors (19 write-protected .. 31 general failure) reach the
// program as run-time errors 150..162.
int FromDisk(int e) { return e >= 19 && e <= 31 ? e + 131 : e; }

// Ends a text file before its physical end: the readers stop at it without consuming it, and
// Append cuts the file there.
constexpr uint8_t kCtrlZ = 26;
// ReadLn keeps this many characters of a line; the rest are consumed and dropped.
constexpr size_t kMaxLine = 255;
// Append looks for a Ctrl-Z in this many bytes at the end of the file.
constexpr uint32_t kAppendScan = 128;

}  // namespace

// --- FileBase ---

// A file still open when its record goes away was not closed by the program
// (the program ended meanwhile): a record written whole keeps its old
// contents.
FileBase::~FileBase() { CloseHandle(true); }

FileBase::FileBase(FileBase&& other) noexcept
    : dos_(other.dos_), disk_(other.disk_), name_(std::move(other.name_)), mode_(other.mode_), handle_(other.handle_) {
  // The source must give up the handle, or its destructor would close it under the new owner.
  other.mode_ = FileState::kUnassigned;
  other.handle_ = -1;
}

// The file held so far is closed before its handle is overwritten; the self test keeps an
// assignment to itself from closing the file.
FileBase& FileBase::operator=(FileBase&& other) noexcept {
  if (this != &other) {
    CloseHandle();
    dos_ = other.dos_;
    disk_ = other.disk_;
    name_ = std::move(other.name_);
    mode_ = other.mode_;
    handle_ = other.handle_;
    other.mode_ = FileState::kUnassigned;
    other.handle_ = -1;
  }
  return *this;
}

void FileBase::CloseHandle(bool abandon) {
  // The disk's answer is dropped here, so a failed close goes unseen. Only the Close methods of
  // File and TextFile report it.
  if (IsOpen() && disk_) abandon ? disk_->Abandon(handle_) : disk_->Close(handle_);
  // An unassigned record stays unassigned, so PrepareOpen still refuses it.
  if (IsOpen()) mode_ = FileState::kClosed;
  handle_ = -1;
}

void FileBase::Assign(Dos& dos, std::string_view name) {
  CloseHandle();
  dos_ = &dos;
  disk_ = dos.disk();
  name_ = std::string(name);
  mode_ = FileState::kClosed;
}

// Opening a file that is already open closes it first. The assignment is tested before disk_,
// since dos_ and disk_ are set by Assign.
int FileBase::PrepareOpen() {
  if (mode_ == FileState::kUnassigned) return io_error::kNotAssigned;
  CloseHandle();
  if (!disk_) return err::kInvalidDrive;
  return err::kNone;
}

// Needs an assigned file that is not open; both other cases give the same error. The name changes
// only after the disk has renamed, so a failure leaves the record on the old file.
int FileBase::Rename(std::string_view new_name) {
  if (mode_ != FileState::kClosed) return io_error::kNotAssigned;
  if (!disk_) return err::kInvalidDrive;
  if (int e = disk_->Rename(name_, new_name)) return FromDisk(e);
  name_ = std::string(new_name);
  return err::kNone;
}

int FileBase::Erase() {
  if (mode_ != FileState::kClosed) return io_error::kNotAssigned;
  if (!disk_) return err::kInvalidDrive;
  return FromDisk(disk_->Delete(name_));
}

// --- File ---

int File::CheckOpen() const { return mode_ == FileState::kInOut ? err::kNone : io_error::kNotOpen; }

// A given access replaces the access bits of FileMode, which are then not checked; the sharing
// bits count either way. With FileMode 42h, File::Reset opens read/write with deny-none (4), and
// TextFile::Reset opens read-only with the same sharing. The caller sets mode_ after success.
int FileBase::OpenExisting(std::optional<Access> access) {
  uint8_t open_mode = dos_->FileMode();
  uint8_t mode_access = open_mode & 0x07, share = (open_mode >> 4) & 0x07;
  if (!access && mode_access > uint8_t(Access::kReadWrite)) return err::kInvalidAccessCode;
  if (share > uint8_t(Share::kDenyNone)) return err::kInvalidAccessCode;
  return FromDisk(disk_->Open(name_, access.value_or(Access(mode_access)), Share(share), handle_));
}

int File::Reset(uint32_t rec_size) {
  assert(rec_size > 0);
  if (int e = PrepareOpen()) return e;
  if (int e = OpenExisting(std::nullopt)) return e;
  rec_size_ = rec_size;
  mode_ = FileState::kInOut;
  return err::kNone;
}

int File::Rewrite(uint32_t rec_size) {
  assert(rec_size > 0);
  if (int e = PrepareOpen()) return e;
  // The new contents take the name only at the close, on drives that support it; the destructor
  // abandons them instead.
  if (int e = disk_->CreateWhole(name_, handle_)) return FromDisk(e);
  rec_size_ = rec_size;
  mode_ = FileState::kInOut;
  return err::kNone;
}

int File::Close() {
  if (int e = CheckOpen()) return e;
  // For a file written whole, this is where a failure to put the new contents in place shows. The
  // handle is given up even then, so the close cannot be repeated.
  int e = disk_->Close(handle_);
  mode_ = FileState::kClosed;
  handle_ = -1;
  return FromDisk(e);
}

namespace {

// Copies `n` bytes but for the stretches of zeros that fall on zeros: memory
// the program has not written yet (a fresh heap block) then stays untouched,
// the kernel's shared zero page, neither faulted in nor the program's own. A
// string table of mostly empty strings costs only its pages with text.
void CopyOverZeros(uint8_t* dst, const uint8_t* src, size_t n) {
  static constexpr uint8_t kZeros[64] = {};
  for (size_t at = 0; at < n; at += sizeof kZeros) {
    const size_t len = std::min(sizeof kZeros, n - at);
    // Zeros must still be copied over old non-zero bytes; only a stretch that is zero on both
    // sides is skipped. For n = 100 the stretches are 64 and 36 bytes.
    if (std::memcmp(src + at, kZeros, len) != 0 || std::memcmp(dst + at, kZeros, len) != 0)
      std::memcpy(dst + at, src + at, len);
  }
}

}  // namespace

int File::Read(std::span<uint8_t> record) {
  assert(record.size() == rec_size_);
  if (int e = CheckOpen()) return e;
  // The record is read aside, so a short one leaves it as it was; records
  // of up to 1 KiB (the string table's 256 bytes) on the stack.
  uint8_t small[1024];
  std::unique_ptr<uint8_t[]> large;
  uint8_t* tmp = small;
  // Plain new[] leaves the bytes unset, where make_unique would clear them first; `large` owns the
  // block until return.
  if (rec_size_ > sizeof small) tmp = (large = std::unique_ptr<uint8_t[]>(new uint8_t[rec_size_])).get();
  uint32_t got = 0;
  if (int e = disk_->Read(handle_, tmp, rec_size_, got)) return FromDisk(e);
  // A short read, including one of 0 bytes at the end of the file, is an error, and the caller's
  // record is still unchanged.
  if (got != rec_size_) return io_error::kDiskRead;
  CopyOverZeros(record.data(), tmp, rec_size_);
  return err::kNone;
}

int File::Write(std::span<const uint8_t> record) {
  assert(record.size() == rec_size_);
  if (int e = CheckOpen()) return e;
  uint32_t written = 0;
  if (int e = disk_->Write(handle_, record.data(), rec_size_, written)) return FromDisk(e);
  return written == rec_size_ ? err::kNone : io_error::kDiskWrite;
}

// Reads straight into buf, so a short read does change it. With `result` given, a short read is a
// success and only whole records count: at 128 bytes a record, 1000 bytes read give 7. Without it,
// anything short is kDiskRead.
int File::BlockRead(std::span<uint8_t> buf, uint32_t count, uint32_t* result) {
  if (result) *result = 0;
  if (int e = CheckOpen()) return e;
  uint64_t bytes = uint64_t(count) * rec_size_;
  assert(buf.size() >= bytes);
  uint32_t got = 0;
  if (int e = disk_->Read(handle_, buf.data(), uint32_t(bytes), got)) return FromDisk(e);
  if (result) {
    *result = got / rec_size_;
    return err::kNone;
  }
  return got == bytes ? err::kNone : io_error::kDiskRead;
}

// Mirrors BlockRead: a full disk shows as a smaller `result`, or as kDiskWrite when the caller
// passes none.
int File::BlockWrite(std::span<const uint8_t> buf, uint32_t count, uint32_t* result) {
  if (result) *result = 0;
  if (int e = CheckOpen()) return e;
  uint64_t bytes = uint64_t(count) * rec_size_;
  assert(buf.size() >= bytes);
  uint32_t written = 0;
  if (int e = disk_->Write(handle_, buf.data(), uint32_t(bytes), written)) return FromDisk(e);
  if (result) {
    *result = written / rec_size_;
    return err::kNone;
  }
  return written == bytes ? err::kNone : io_error::kDiskWrite;
}

int File::Seek(uint32_t record) {
  if (int e = CheckOpen()) return e;
  uint64_t pos = uint64_t(record) * rec_size_;
  // Clamped rather than wrapped: record 2000000h of 256 bytes is byte 200000000h, which cut to 32
  // bits would land on the start of the file.
  return FromDisk(disk_->Seek(handle_, uint32_t(std::min<uint64_t>(pos, UINT32_MAX))));
}

int File::FilePos(uint32_t& record) {
  record = 0;
  if (int e = CheckOpen()) return e;
  uint32_t pos = 0;
  if (int e = disk_->Tell(handle_, pos)) return FromDisk(e);
  record = pos / rec_size_;
  return err::kNone;
}

int File::FileSize(uint32_t& records) {
  records = 0;
  if (int e = CheckOpen()) return e;
  uint32_t size = 0;
  if (int e = disk_->Size(handle_, size)) return FromDisk(e);
  // A partial record at the end is not counted, yet Eof compares bytes: 1000 bytes in records of
  // 256 give 3 records, and at record 3 (byte 768) Eof is still false while Read fails with
  // kDiskRead.
  records = size / rec_size_;
  return err::kNone;
}

int File::Eof(bool& at_end) {
  // Preset to true so that a loop reading until the end stops when an error is returned.
  at_end = true;
  if (int e = CheckOpen()) return e;
  uint32_t pos = 0, size = 0;
  if (int e = disk_->Tell(handle_, pos)) return FromDisk(e);
  if (int e = disk_->Size(handle_, size)) return FromDisk(e);
  at_end = pos >= size;
  return err::kNone;
}

int File::Truncate() {
  if (int e = CheckOpen()) return e;
  return FromDisk(disk_->Truncate(handle_));
}

// --- TextFile ---

int TextFile::CheckInput() const {
  if (mode_ == FileState::kInput) return err::kNone;
  return mode_ == FileState::kOutput ? io_error::kNotOpenForInput : io_error::kNotOpen;
}

int TextFile::CheckOutput() const {
  if (mode_ == FileState::kOutput) return err::kNone;
  return mode_ == FileState::kInput ? io_error::kNotOpenForOutput : io_error::kNotOpen;
}

int TextFile::Reset() {
  if (int e = PrepareOpen()) return e;
  if (int e = OpenExisting(Access::kRead)) return e;
  pos_ = end_ = 0;
  mode_ = FileState::kInput;
  return err::kNone;
}

int TextFile::Rewrite() {
  if (int e = PrepareOpen()) return e;
  // Create, not CreateWhole: an existing file is emptied at once, not at the close.
  if (int e = disk_->Create(name_, handle_)) return FromDisk(e);
  pos_ = end_ = 0;
  mode_ = FileState::kOutput;
  return err::kNone;
}

// Opens read/write because the tail must be read before writing. The first Ctrl-Z in the tail
// becomes the new end: in a file of 300 bytes the scan starts at 172, and a Ctrl-Z at tail index
// 100 cuts the file to 272.
int TextFile::Append() {
  if (int e = PrepareOpen()) return e;
  if (int e = OpenExisting(Access::kReadWrite)) return e;
  pos_ = end_ = 0;
  mode_ = FileState::kOutput;
  // The file already counts as open, so each later failure must close it again; the first error is
  // the one returned.
  auto fail = [this](int e) {
    disk_->Close(handle_);
    mode_ = FileState::kClosed;
    handle_ = -1;
    return FromDisk(e);
  };
  uint32_t size = 0;
  if (int e = disk_->Size(handle_, size)) return fail(e);
  uint32_t scan = std::min(size, kAppendScan);
  uint32_t end = size;
  if (scan > 0) {
    uint8_t tail[kAppendScan];
    uint32_t got = 0;
    if (int e = disk_->Seek(handle_, size - scan)) return fail(e);
    if (int e = disk_->Read(handle_, tail, scan, got)) return fail(e);
    auto z = std::find(tail, tail + got, kCtrlZ);
    if (z != tail + got) end = size - scan + uint32_t(z - tail);
  }
  // Needed even without a Ctrl-Z, as the scan has moved the position; Truncate also cuts at this
  // position.
  if (int e = disk_->Seek(handle_, end)) return fail(e);
  if (end != size)
    if (int e = disk_->Truncate(handle_)) return fail(e);
  return err::kNone;
}

int TextFile::Close() {
  if (!IsOpen()) return io_error::kNotOpen;
  int e = disk_->Close(handle_);
  mode_ = FileState::kClosed;
  handle_ = -1;
  pos_ = end_ = 0;
  return FromDisk(e);
}

// At least 1, since Peek would take a read of 0 bytes for the end of the file.
void TextFile::SetTextBuf(uint32_t size) { buf_size_ = std::max<uint32_t>(size, 1); }

// Gives the next byte as 0..255, or -1 at the end of the file, without consuming it; callers
// advance pos_ themselves. After the end or a failed read pos_ still equals end_, so the next call
// asks the disk again.
int TextFile::Peek(int& c) {
  c = -1;
  if (pos_ == end_) {
    // The buffer only grows; after a smaller SetTextBuf just its first buf_size_ bytes are filled.
    if (buf_.size() < buf_size_) buf_.resize(buf_size_);
    uint32_t got = 0;
    if (int e = disk_->Read(handle_, buf_.data(), buf_size_, got)) return FromDisk(e);
    pos_ = 0;
    end_ = got;
    if (got == 0) return err::kNone;
  }
  c = buf_[pos_];
  return err::kNone;
}

int TextFile::Eof(bool& at_end) {
  at_end = true;
  if (int e = CheckInput()) return e;
  int c;
  if (int e = Peek(c)) return e;
  at_end = c < 0 || c == kCtrlZ;
  return err::kNone;
}

int TextFile::Eoln(bool& at_end) {
  at_end = true;
  if (int e = CheckInput()) return e;
  int c;
  if (int e = Peek(c)) return e;
  at_end = c < 0 || c == kCtrlZ || c == '\r' || c == '\n';
  return err::kNone;
}

// At the end the result is Ctrl-Z with no error, and repeated calls give the same.
int TextFile::Read(char& c) {
  c = char(kCtrlZ);
  if (int e = CheckInput()) return e;
  int next;
  if (int e = Peek(next)) return e;
  if (next < 0 || next == kCtrlZ) return err::kNone;
  c = char(next);
  ++pos_;
  return err::kNone;
}

// A line ends at CR, LF, CR LF, Ctrl-Z or the end of the file. At the end it returns an empty line
// without an error, so callers need Eof to tell that from a blank line. On a disk error `line`
// holds what was read so far.
int TextFile::ReadLn(common::Text& line) {
  std::string text;
  if (int e = CheckInput()) {
    line = common::Text(text);
    return e;
  }
  int c;
  while (true) {
    if (int e = Peek(c)) {
      line = common::Text(text);
      return e;
    }
    if (c < 0 || c == kCtrlZ || c == '\r' || c == '\n') break;
    if (text.size() < kMaxLine) text.push_back(char(c));
    ++pos_;
  }
  line = common::Text(text);
  if (c == '\r') {
    ++pos_;
    // Peeking again lets CR and LF be taken as one line end even when the buffer ran out between
    // them.
    if (int e = Peek(c)) return e;
    if (c == '\n') ++pos_;
  } else if (c == '\n') {
    ++pos_;
  }
  return err::kNone;
}

int TextFile::ReadLn() {
  common::Text skipped;
  return ReadLn(skipped);
}

int TextFile::Write(std::string_view s) {
  if (int e = CheckOutput()) return e;
  if (s.empty()) return err::kNone;
  uint32_t written = 0;
  if (int e = disk_->Write(handle_, reinterpret_cast<const uint8_t*>(s.data()), uint32_t(s.size()), written))
    return FromDisk(e);
  // Fewer bytes written without an error means a full disk.
  return written == s.size() ? err::kNone : io_error::kDiskWrite;
}

int TextFile::WriteLn(std::string_view s) {
  // Joined first so that the text and its line end go to the disk in one write.
  std::string out(s);
  out += "\r\n";
  return Write(out);
}

}  // namespace pc
