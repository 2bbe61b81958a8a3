// The file services of the run-time library over the DOS drives: typed and
// untyped files of N-byte records, and text files read by lines. Every
// operation returns its I/O result (0 = ok, else a DOS or run-time error
// number), as IOResult gives it with I/O checking off; door code that wants
// the checked form passes it to pc::IoCheck. An error is never left pending
// for a later operation.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"
#include "pc/disk.h"

namespace pc {

class Dos;

// Run-time I/O errors of the file services, beside the DOS numbers.
namespace io_error {
constexpr int kDiskRead = 100,  // a read past the end, a short record
    kDiskWrite = 101,           // a write that did not fit (disk full)
    kNotAssigned = 102, kNotOpen = 103, kNotOpenForInput = 104, kNotOpenForOutput = 105;
}  // namespace io_error

enum class FileState : uint8_t { kUnassigned, kClosed, kInput, kOutput, kInOut };

// What a file record holds in common: the name, the state, the DOS handle.
// Destroying an open file closes its handle; a file must not outlive the
// drives it was opened on.
class FileBase {
 public:
  FileBase() = default;
  ~FileBase();
  FileBase(const FileBase&) = delete;
  FileBase& operator=(const FileBase&) = delete;
  FileBase(FileBase&& other) noexcept;
  FileBase& operator=(FileBase&& other) noexcept;

  // Names the file (closing it first if it is open); nothing is opened.
  void Assign(Dos& dos, std::string_view name);
  // Renames the closed file on the disk; the record takes the new name.
  int Rename(std::string_view new_name);
  // Deletes the closed file.
  int Erase();

  const std::string& name() const { return name_; }
  FileState mode() const { return mode_; }
  int handle() const { return handle_; }

 protected:
  bool IsOpen() const {
    return mode_ == FileState::kInput || mode_ == FileState::kOutput || mode_ == FileState::kInOut;
  }
  // 102 unless assigned; closes an open file first, as Reset and Rewrite do.
  int PrepareOpen();
  // Opens the existing file with the sharing mode of FileMode, and its access
  // unless `access` is given (text files: read for Reset, read/write for
  // Append).
  int OpenExisting(std::optional<Access> access);
  // `abandon`: the program did not close the file itself.
  void CloseHandle(bool abandon = false);

  Dos* dos_ = nullptr;
  Disk* disk_ = nullptr;
  std::string name_;
  FileState mode_ = FileState::kUnassigned;
  int handle_ = -1;
};

// A typed or untyped file of records of rec_size bytes.
class File : public FileBase {
 public:
  // Opens an existing file in the DOS open mode FileMode (access and sharing).
  int Reset(uint32_t rec_size = 128);
  // Creates the file, or empties an existing one, opened read/write. The
  // records written go in place of the old contents at the close (a record
  // file is written whole); until then the file keeps them.
  int Rewrite(uint32_t rec_size = 128);
  int Close();

  // One record of exactly rec_size bytes. A short record is error 100 and
  // leaves `record` as it was.
  int Read(std::span<uint8_t> record);
  int Write(std::span<const uint8_t> record);
  // `count` records into or from `buf`. With `result`, the number of whole
  // records moved is stored there and a short transfer is no error; without
  // it a short read is 100 and a short write 101.
  int BlockRead(std::span<uint8_t> buf, uint32_t count, uint32_t* result = nullptr);
  int BlockWrite(std::span<const uint8_t> buf, uint32_t count, uint32_t* result = nullptr);

  int Seek(uint32_t record);
  int FilePos(uint32_t& record);
  int FileSize(uint32_t& records);
  int Eof(bool& at_end);
  // Cuts the file at the current position.
  int Truncate();

  uint32_t rec_size() const { return rec_size_; }

 private:
  int CheckOpen() const;
  uint32_t rec_size_ = 128;
};

// A text file. Lines end at CR LF, LF or CR; Ctrl-Z ends the text. Output
// goes to DOS at the end of every Write and WriteLn, so nothing is lost when
// the program ends with the file still open.
class TextFile : public FileBase {
 public:
  // Opens an existing file for reading, in the sharing mode of FileMode.
  int Reset();
  // Creates the file, or empties an existing one, for writing.
  int Rewrite();
  // Opens an existing file for writing at its end, in the sharing mode of
  // FileMode; a Ctrl-Z in its last 128 bytes is cut off together with
  // whatever follows it.
  int Append();
  int Close();

  // The next line, without its line end. At most 255 characters are kept;
  // the rest of a longer line is skipped. At the end of the file the line is
  // empty and no error.
  int ReadLn(common::Text& line);
  // Skips the rest of the current line.
  int ReadLn();
  // One character; Ctrl-Z (26) at the end of the file.
  int Read(char& c);
  int Eof(bool& at_end);
  // At a line end or at the end of the file.
  int Eoln(bool& at_end);

  int Write(std::string_view s);
  int WriteLn(std::string_view s = {});

  // The size of the read buffer (128 bytes unless set).
  void SetTextBuf(uint32_t size);

 private:
  // The next byte without taking it; -1 at the physical end of the file.
  int Peek(int& c);
  int CheckInput() const;
  int CheckOutput() const;

  std::vector<uint8_t> buf_;
  size_t pos_ = 0;
  size_t end_ = 0;
  uint32_t buf_size_ = 128;
};

}  // namespace pc
