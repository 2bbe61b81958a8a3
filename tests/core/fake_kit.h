// A door kit for the flow's tests: records every call in order, keeps files
// as a set of names and renames them with DOS's rules.
#pragma once
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/door_kit.h"

namespace core_test {

enum class Call { kWrite, kWriteLn, kWriteRawLn, kPause, kAnswer, kLocal, kStuff, kRename };

struct Event {
  Call call;
  std::string text;
  bool operator==(const Event&) const = default;
};

// Thrown where the real kit would stop the program with a run-time error.
struct RunTimeStop {
  int code;
};

// The text without its X-codes and clear-screen codes: what a screen shows.
std::string Visible(std::string_view text);

class FakeKit : public core::DoorKit {
 public:
  explicit FakeKit(std::vector<std::string> params, core::ProgramVariant d = core::kHopkor)
      : params_(std::move(params)), variant_(d) {}

  const core::ProgramVariant& variant() const override { return variant_; }
  void DoorWrite(std::string_view t) override { events.push_back({Call::kWrite, std::string(t)}); }
  void DoorWriteLn(std::string_view t) override { events.push_back({Call::kWriteLn, std::string(t)}); }
  void DoorWriteRawLn(std::string_view t) override { events.push_back({Call::kWriteRawLn, std::string(t)}); }
  void DoorPause() override { events.push_back({Call::kPause, ""}); }
  char ReadAnswer() override {
    events.push_back({Call::kAnswer, std::string(1, answer)});
    return answer;
  }
  void LocalLine(std::string_view t) override { events.push_back({Call::kLocal, std::string(t)}); }
  bool FileExists(std::string_view path) override { return files.count(std::string(path)) != 0; }
  void StuffKeys(std::string_view keys) override { events.push_back({Call::kStuff, std::string(keys)}); }
  void Rename(std::string_view from, std::string_view to) override;
  int ParamCount() override { return int(params_.size()); }
  std::string ParamStr(int i) override {
    return i >= 1 && i <= int(params_.size()) ? params_[size_t(i - 1)] : std::string();
  }
  core::TimeOfDay GetTime() override { return time; }

  // What the caller's terminal receives, X-codes dropped.
  std::string CallerText() const;
  // Only the events of one kind.
  std::vector<std::string> Texts(Call c) const;

  char answer = 0;
  core::TimeOfDay time;
  std::set<std::string> files;
  std::vector<Event> events;

 private:
  std::vector<std::string> params_;
  core::ProgramVariant variant_;
};

}  // namespace core_test
