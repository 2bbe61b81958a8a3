/*
 * Passes output on to the inner line and gathers the bytes it takes into one pending event. That
 * event is stamped with the time of its first byte and written as a JSON line when later output
 * comes too late to merge, on a flush, or at close. Until Open succeeds, traffic passes through
 * unrecorded.
 */
#include "host/dumps/dump_cast.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>

#include "common/text.h"

namespace host {

CastRecorder::CastRecorder(pc::Line& inner, std::function<int64_t()> now_us)
    : inner_(inner), now_us_(std::move(now_us)) {}

CastRecorder::~CastRecorder() { Close(); }

std::string CastRecorder::Open(const std::string& path, int width, int height) {
  file_.open(path, std::ios::binary | std::ios::trunc);
  if (!file_) return "cannot write the recording " + path + ": " + std::strerror(errno);
  start_us_ = now_us_();
  nlohmann::json header = {{"version", 2},
                           {"width", width},
                           {"height", height},
                           {"timestamp", int64_t(std::time(nullptr))},
                           {"env", {{"TERM", "xterm-256color"}}}};
  file_ << header.dump() << '\n';
  file_.flush();
  return "";
}

void CastRecorder::Close() {
  if (!file_.is_open()) return;
  WriteEvent();
  file_.close();
}

size_t CastRecorder::Transmit(const uint8_t* buf, size_t n) {
  size_t taken = inner_.Transmit(buf, n);
  // Only the bytes the inner line took count, so a rest sent again is not recorded twice.
  if (file_.is_open() && taken > 0) {
    int64_t now = now_us_();
    // Age runs from the event's first byte: writes at 0, 6000 and 12000 us give one event holding
    // two writes and another starting at 12000.
    if (!pending_.empty() && now - pending_us_ >= kMergeUs) WriteEvent();
    if (pending_.empty()) pending_us_ = now;
    pending_.append(reinterpret_cast<const char*>(buf), taken);
  }
  return taken;
}

void CastRecorder::Flush() {
  WriteEvent();
  inner_.Flush();
}

void CastRecorder::WriteEvent() {
  if (pending_.empty() || !file_.is_open()) return;
  double t = double(pending_us_ - start_us_) / 1e6;
  nlohmann::json event = {t, "o", common::Cp437ToUtf8(pending_, common::Cp437Controls::kPassThrough)};
  file_ << event.dump() << '\n';
  file_.flush();
  pending_.clear();
}

}  // namespace host
