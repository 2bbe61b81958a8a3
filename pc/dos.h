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

namespace pc {

class Machine;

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

  Disk* disk() { return disk_; }

 private:
  Machine& m_;
  Disk* disk_;
  std::string program_;
  std::string tail_;
  std::vector<std::string> params_;
  std::vector<std::pair<std::string, std::string>> env_;
};

}  // namespace pc
