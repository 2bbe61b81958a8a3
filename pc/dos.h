// DOS services: the command line with the DOS split and ParamStr/ParamCount
// behaviour, the environment, date and time of day, interrupt vectors, and
// the file services of the run-time library over a Disk.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pc/clock.h"
#include "pc/cpu.h"
#include "pc/disk.h"
#include "pc/dos_file.h"

namespace pc {

class Machine;

// A directory search in progress, as FindFirst and FindNext fill it.
using SearchRec = FindData;

class Dos {
 public:
  Dos(Machine& m, Disk* disk, std::string program_path, std::string command_tail,
      std::vector<std::pair<std::string, std::string>> environment);

  // The command tail split at blanks (and tabs); parameter 0 is the program.
  int ParamCount() const { return int(params_.size()); }
  std::string ParamStr(int i) const;
  const std::string& CommandTail() const { return tail_; }

  // The value of an environment variable (name compared in upper case), or empty.
  std::string GetEnv(std::string_view name) const;

  // int 21h 2Ah / 2Ch.
  void GetDate(int& year, int& month, int& day, int& day_of_week);
  void GetTime(int& hour, int& minute, int& second, int& hundredths);

  // int 21h 25h / 35h.
  Vector GetIntVec(uint8_t n);
  void SetIntVec(uint8_t n, Vector v);

  // The open mode of Reset for typed and untyped files (FileMode): access
  // in bits 0-2, sharing in bits 4-6. 2 = read/write, compatibility mode.
  // Text files take only the sharing mode from it.
  uint8_t FileMode() const { return file_mode_; }
  void SetFileMode(uint8_t mode) { file_mode_ = mode; }

  // Directory search with wild cards (int 21h 4Eh/4Fh); 18 when nothing (more)
  // matches, 3 when the directory is missing.
  int FindFirst(std::string_view path, uint8_t attributes, SearchRec& s);
  int FindNext(SearchRec& s);

  Disk* disk() { return disk_; }

 private:
  Machine& m_;
  Disk* disk_;
  std::string program_;
  std::string tail_;
  std::vector<std::string> params_;
  std::vector<std::pair<std::string, std::string>> env_;
  uint8_t file_mode_ = OpenMode(Access::kReadWrite, Share::kCompat);
};

}  // namespace pc
