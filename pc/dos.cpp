/*
 * Answers the program's DOS calls from the values given at construction and from the machine. The
 * constructor limits the command tail and splits it once into the parameters ParamStr returns;
 * date and time come from the machine's clock, vectors from its CPU, and directory searches from
 * the Disk, which may be null.
 */
#include "pc/dos.h"

#include "common/ascii.h"
#include "pc/machine.h"

namespace pc {

Dos::Dos(Machine& m, Disk* disk, std::string program_path, std::string command_tail,
         std::vector<std::pair<std::string, std::string>> environment)
    : m_(m),
      disk_(disk),
      program_(std::move(program_path)),
      tail_(std::move(command_tail)),
      env_(std::move(environment)) {
  // The command tail holds at most 126 characters.
  if (tail_.size() > 126) tail_.resize(126);
  // Runs of blanks and tabs count as one separator, so " A  B" yields "A" and "B" and no empty
  // parameter; quotes have no special meaning.
  size_t i = 0;
  while (i < tail_.size()) {
    while (i < tail_.size() && (tail_[i] == ' ' || tail_[i] == '\t')) ++i;
    size_t start = i;
    while (i < tail_.size() && tail_[i] != ' ' && tail_[i] != '\t') ++i;
    if (i > start) params_.push_back(tail_.substr(start, i - start));
  }
}

std::string Dos::ParamStr(int i) const {
  if (i == 0) return program_;
  if (i < 1 || i > int(params_.size())) return {};
  return params_[size_t(i - 1)];
}

std::string Dos::GetEnv(std::string_view name) const {
  for (const auto& [k, v] : env_)
    if (common::ascii::EqualsIgnoreCase(k, name)) return v;
  return {};
}

void Dos::GetDate(int& year, int& month, int& day, int& day_of_week) {
  DateTime t = m_.clock().LocalTime();
  year = t.year;
  month = t.month;
  day = t.day;
  day_of_week = t.day_of_week;
}

void Dos::GetTime(int& hour, int& minute, int& second, int& hundredths) {
  DateTime t = m_.clock().LocalTime();
  hour = t.hour;
  minute = t.minute;
  second = t.second;
  hundredths = t.hundredths;
}

int Dos::FindFirst(std::string_view path, uint8_t attributes, SearchRec& s) {
  if (!disk_) return dos_error::kInvalidDrive;
  return disk_->FindFirst(path, attributes, s);
}

int Dos::FindNext(SearchRec& s) {
  // Without a disk a search cannot continue, so this reports its ordinary end (18), while
  // FindFirst reports an invalid drive (15).
  if (!disk_) return dos_error::kNoMoreFiles;
  return disk_->FindNext(s);
}

Vector Dos::GetIntVec(uint8_t n) { return m_.cpu().GetVector(n); }
void Dos::SetIntVec(uint8_t n, Vector v) { m_.cpu().SetVector(n, std::move(v)); }

}  // namespace pc
