/*
 * Turns log text into single printable lines and writes them to stderr, syslog or a file.
 * Log::Open picks the sink and SetNode the name in front; each call of Line then escapes its text
 * with Printable before framing it for that sink. OutcomeLine builds the key=value summary of a
 * run as a plain string, and SysopTap copies sysop messages into the log on their way to the inner
 * receiver.
 */
#include "host/log.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

#include "host/consoles/console_none.h"

namespace host {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void Escape(std::string& out, unsigned char c) {
  out += "\\x";
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

// The length of the well-formed UTF-8 sequence at `at` (2..4 bytes, no
// overlong form, no surrogate, at most U+10FFFF, no C1 control), or 0.
size_t Utf8Length(std::string_view s, size_t at) {
  // Does no bounds check: past b(0) it may be used only once the length test has passed.
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[at + i]); };
  const unsigned char c = b(0);
  // C0 and C1 could only start overlong forms and F5 up would pass U+10FFFF, so they get 0, as
  // does a stray continuation byte.
  size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
  if (n == 0 || at + n > s.size()) return 0;
  for (size_t i = 1; i < n; ++i)
    if ((b(i) & 0xC0) != 0x80) return 0;
  if (c == 0xC2 && b(1) < 0xA0) return 0;   // C1 controls
  if (c == 0xE0 && b(1) < 0xA0) return 0;   // overlong
  if (c == 0xED && b(1) >= 0xA0) return 0;  // surrogates
  if (c == 0xF0 && b(1) < 0x90) return 0;   // overlong
  if (c == 0xF4 && b(1) >= 0x90) return 0;  // above U+10FFFF
  return n;
}

// A value in double quotes; a quote in it is escaped too.
std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : Printable(text)) {
    if (c == '"')
      out += "\\x22";
    else
      out += c;
  }
  return out + "\"";
}

}  // namespace

std::string Printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F) {
      out += char(c);
      ++i;
    } else if (size_t n = c >= 0x80 ? Utf8Length(text, i) : 0) {
      out.append(text.substr(i, n));
      i += n;
    } else {
      // Only the one bad byte is consumed and the scan resumes right after it: E2 41 becomes
      // \xe2A, so the letter survives.
      Escape(out, c);
      ++i;
    }
  }
  return out;
}

// who_ copies the member because the parameter has been moved from; program_ must therefore be
// declared before who_.
Log::Log(std::string program) : program_(std::move(program)), who_(program_) {}

Log::~Log() {
  if (fd_ >= 0) close(fd_);
  if (kind_ == Kind::kSyslog) closelog();
}

std::string Log::Open(const std::string& sink) {
  if (sink.empty() || sink == "stderr") {
    kind_ = Kind::kStderr;
    return "";
  }
  if (sink == "syslog") {
    // The identity is the program; the node goes into every message.
    openlog(program_.c_str(), LOG_PID | LOG_NDELAY, LOG_DAEMON);
    kind_ = Kind::kSyslog;
    return "";
  }
  // O_APPEND: every write lands at the end of the file as it is then, so
  // nodes sharing the file never write over each other's lines.
  fd_ = open(sink.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd_ < 0) return "--log " + sink + ": " + std::strerror(errno);
  // Set only once the open has succeeded, so after a failure Line keeps the sink it had.
  kind_ = Kind::kFile;
  return "";
}

void Log::SetNode(int node) {
  node_ = node;
  who_ = node > 0 ? program_ + "[" + std::to_string(node) + "]" : program_;
}

std::string Log::FileLine(std::string_view who, std::string_view text, int64_t unix_ms) {
  const time_t seconds = time_t(unix_ms / 1000);
  tm local{};
  localtime_r(&seconds, &local);
  char stamp[64];
  const size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
  char zone[8];
  std::strftime(zone, sizeof zone, "%z", &local);  // +0100
  std::string line(stamp, n);
  char ms[8];
  std::snprintf(ms, sizeof ms, ".%03d", int(unix_ms % 1000));
  // %z has no colon, so it is split after three characters: 1500 ms in zone +0100 gives
  // 1970-01-01T01:00:01.500+01:00.
  line += ms;
  line += std::string_view(zone, 3);
  line += ':';
  line += std::string_view(zone + 3, 2);
  line += ' ';
  line += who;
  line += ": ";
  line += text;
  line += '\n';
  return line;
}

void Log::WriteAll(int fd, const std::string& line) {
  // One write(2) for the line; only a short write (a full disk) writes on.
  size_t at = 0;
  while (at < line.size()) {
    const ssize_t n = write(fd, line.data() + at, line.size() - at);
    if (n < 0 && errno == EINTR) continue;
    // Any other error, or a write of nothing, drops the rest of the line; the caller isn't told.
    if (n <= 0) return;
    at += size_t(n);
  }
}

void Log::Line(std::string_view text, Level level) {
  // Escaped before the framing, so a newline in the text becomes \x0a and one call stays one line.
  const std::string shown = Printable(text);
  switch (kind_) {
    case Kind::kStderr: WriteAll(STDERR_FILENO, who_ + ": " + shown + "\n"); return;
    case Kind::kSyslog: {
      const std::string message = node_ > 0 ? "node " + std::to_string(node_) + ": " + shown : shown;
      // The message goes through "%s" so that a percent sign in it isn't taken as a format.
      syslog(level == Level::kError ? LOG_ERR : LOG_INFO, "%s", message.c_str());
      return;
    }
    case Kind::kFile: {
      const int64_t ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
              .count();
      WriteAll(fd_, FileLine(who_, shown, ms));
      return;
    }
  }
}

std::string OutcomeLine(const DoorReport& r, int exit_code, int signal, bool host_error) {
  std::string line = "run: selector=" + (r.has_selector ? Quoted(r.selector) : std::string("none"));
  line += " design=" + (r.design > 0 ? std::to_string(r.design) : std::string("none"));
  // A NUL answer is shown as "", which keeps it apart from none.
  line += " answer=" + (r.answered ? Quoted(std::string_view(&r.answer, r.answer ? 1 : 0)) : std::string("none"));
  if (!r.rename_tried) {
    line += " rename=none";
  } else {
    line += r.rename_error == 0 ? " rename=done" : " rename=failed error=" + std::to_string(r.rename_error);
    line += " from=" + Quoted(r.rename_from) + " to=" + Quoted(r.rename_to);
  }
  line += " exit=" + std::to_string(exit_code);
  std::string ended = r.ended.empty() ? "normal" : r.ended;
  if (host_error) ended = "host error";
  // A signal outranks a host error, which outranks r.ended. Signal 11 on Linux ends up as
  // signal-SIGSEGV; one without an abbreviation shows its number.
  if (signal > 0) {
    const char* abbrev = sigabbrev_np(signal);
    ended = std::string("signal SIG") + (abbrev ? abbrev : std::to_string(signal).c_str());
  }
  // Keeps the value of end= a single word.
  for (char& c : ended)
    if (c == ' ') c = '-';
  return line + " end=" + ended;
}

void SysopTap::SysopMessage(std::string_view cp437_line) {
  // The log gets the stored UTF-8 form, while the inner receiver gets the original CP437 bytes.
  messages_.push_back(SysopLineUtf8(cp437_line));
  if (log_) log_->Line(messages_.back());
  inner_.SysopMessage(cp437_line);
}

}  // namespace host
