// The host's log: every line the host writes about a run (host problems,
// notices, the lines meant for the sysop, and one outcome line at the end of
// the run), prefixed with the program and the node ("hopkor[7]: "), to
// stderr, to syslog(3) with the daemon facility, or appended to a file that
// many nodes may share.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "pc/console_device.h"

namespace host {

class Log {
 public:
  enum class Level { kInfo, kError };

  explicit Log(std::string program);
  ~Log();
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  // Sends the lines to `sink`: "stderr", "syslog" or the path of a file;
  // "" or what went wrong (then the lines stay on stderr).
  std::string Open(const std::string& sink);
  // The node the lines name from now on; 0 names none ("hopkor: ").
  void SetNode(int node);
  // One line; whatever `text` holds, it is written as one line of
  // printable text (see Printable) in one write(2).
  void Line(std::string_view text, Level level = Level::kInfo);

  bool ToStderr() const { return kind_ == Kind::kStderr; }
  // "hopkor[7]" or "hopkor".
  const std::string& Who() const { return who_; }

  // The line as a file gets it: local time with milliseconds and offset,
  // then the prefixed text and a line end.
  static std::string FileLine(std::string_view who, std::string_view text, int64_t unix_ms);

 private:
  enum class Kind { kStderr, kSyslog, kFile };
  void WriteAll(int fd, const std::string& line);
  std::string program_, who_;
  int node_ = 0;
  Kind kind_ = Kind::kStderr;
  int fd_ = -1;
};

// Text for a log line that cannot break it or a terminal that shows it:
// printable ASCII and well-formed UTF-8 stay, every control byte (C0, DEL,
// C1) and every byte of malformed UTF-8 become \xNN. The outcome line's
// quoted values have their double quotes as \x22 too.
std::string Printable(std::string_view text);

// What a program tells of its run, for the outcome line. The launcher fills
// `sysop_messages` (every line meant for the sysop, in UTF-8) before it asks
// the program for the rest.
struct DoorReport {
  std::vector<std::string> sysop_messages;
  bool has_selector = false;
  std::string selector;  // parameter 2 as the door read it
  int design = 0;        // the prompt design shown, 0 = none
  bool answered = false;
  char answer = 0;  // the caller's answer (0 = an empty one)
  bool rename_tried = false;
  std::string rename_from, rename_to;
  int rename_error = 0;  // the DOS error of a failed rename
  // How the door ended when the flow did not come to its end: "carrier
  // lost", "time out", "sysop key", "event", "error"; "" = the flow's end.
  std::string ended;
};

// The outcome line: selector, design, answer, rename, exit code and how the
// run ended (`signal` > 0: stopped by that signal; `host_error`: the host
// could not give what the run needs).
std::string OutcomeLine(const DoorReport& report, int exit_code, int signal, bool host_error);

// The sysop's console with every sysop message kept for the report and,
// when `log` is set, also written to the log.
class SysopTap : public pc::ConsoleDevice {
 public:
  SysopTap(pc::ConsoleDevice& inner, Log* log) : inner_(inner), log_(log) {}
  void Pump(pc::Keyboard& kb) override { inner_.Pump(kb); }
  void Present(pc::Video& video) override { inner_.Present(video); }
  int64_t PresentIntervalUs() const override { return inner_.PresentIntervalUs(); }
  void Tone(int hz) override { inner_.Tone(hz); }
  void ProgramEnded(pc::Video& video) override { inner_.ProgramEnded(video); }
  void SysopMessage(std::string_view cp437_line) override;

  const std::vector<std::string>& messages() const { return messages_; }

 private:
  pc::ConsoleDevice& inner_;
  Log* log_;
  std::vector<std::string> messages_;
};

}  // namespace host
