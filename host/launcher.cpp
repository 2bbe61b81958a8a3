#include "host/launcher.h"

#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>

#include "host/clock.h"
#include "host/consoles/console_listen.h"
#include "host/consoles/console_none.h"
#include "host/consoles/console_tty.h"
#include "host/drives.h"
#include "host/drop_overlay.h"
#include "host/dumps/dump.h"
#include "host/dumps/dump_cast.h"
#include "host/lines/line.h"
#include "host/log.h"
#include "host/options.h"
#include "host/stop_signals.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "pc/pages.h"
#include "pc/uart.h"

extern char** environ;

namespace host {

namespace {

std::vector<std::pair<std::string, std::string>> HostEnvironment() {
  std::vector<std::pair<std::string, std::string>> env;
  size_t count = 0;
  for (char** e = environ; e && *e; ++e) ++count;
  env.reserve(count);
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    const size_t eq = entry.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    if (entry.starts_with("HOPGATE_")) continue;  // ours, not the door's
    env.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
  }
  return env;
}

bool UsesStdio(const HostOptions& o) {
  for (const auto& [n, line_name] : o.com)
    if (line_name == "stdio") return true;
  return false;
}

// Whether opening the lines can wait (for a caller, a pty's far end, the
// terminal type) and so needs the stop signals' fd to end the wait. Only an
// inherited socket with a fixed character set is sure not to: the signalfd
// is then made at the program's first wait, if it has one.
bool LinesMayWaitAtOpen(const HostOptions& o, const DropFileRun& drop) {
  if (o.charset == Charset::kAuto) return true;
  for (const auto& [n, line_name] : drop.disk ? drop.com : o.com)
    if (line_name.rfind("fd:", 0) != 0) return true;
  return false;
}

// The longest command tail DOS passes (127 bytes with its closing CR).
constexpr size_t kDosTailMax = 126;

// One line per event: the model's time in seconds, then the event.
class TraceWriter : public pc::TraceSink {
 public:
  TraceWriter(pc::Clock& clock, FILE* out) : clock_(clock), out_(out) {}
  void Trace(const pc::TraceEvent& e) override {
    int64_t us = clock_.NowUs();
    std::fprintf(out_, "%6lld.%06lld %s\n", static_cast<long long>(us / 1000000), static_cast<long long>(us % 1000000),
                 pc::TraceText(e).c_str());
  }

 private:
  pc::Clock& clock_;
  FILE* out_;
};

// What the run's outcome line tells, beside the door's report.
struct RunRecord {
  bool started = false;  // the host options were good: this is a run
  bool host_error = false;
  int signal = 0;
  DoorReport report;
};

int Run(const Program& program, int argc, char** argv, Log& log, RunRecord& record);

// Why the caller saw nothing, when the host can tell: the program reached a
// COM port without a line, or never opened the line that is attached.
class LineNotices {
 public:
  explicit LineNotices(Log& log) : log_(log) {}
  std::function<void(int)> UnattachedHook() {
    return [this](int com) {
      told_ = true;
      const std::string n = std::to_string(com);
      log_.Line("COM" + n + " has no line attached; attach one with --com " + n + "=LINE");
    };
  }
  // At the end of a run that was to talk to its caller.
  void AfterRun(pc::Machine& machine, const HostOptions& o) const {
    if (told_) return;  // the program's port is another one, told already
    for (const auto& [n, line_name] : o.com) {
      const pc::Uart* uart = machine.uart(n);
      if (line_name == "none" || !uart || uart->Programmed()) continue;
      log_.Line("the door never opened COM" + std::to_string(n) +
                ", so its caller saw nothing: the door record says the call is local (LOCALONLY, or BAUD or "
                "PORTSPEED 0)");
    }
  }

 private:
  Log& log_;
  bool told_ = false;
};

// Memory held back for the moment the host has none left: given back just
// before std::bad_alloc is thrown, so that the exception itself and the
// unwinding to the report can still be had.
char* g_reserve = nullptr;
constexpr size_t kReserveBytes = 256 * 1024;

void OnOutOfMemory() {
  delete[] g_reserve;
  g_reserve = nullptr;
  throw std::bad_alloc();
}

}  // namespace

int Launch(const Program& program, int argc, char** argv) {
  // From the first moment on, a stop signal arrives as an event, never as
  // the default action: during start-up, while a line waits for its caller,
  // and after the door has ended.
  BlockStopSignals();
  // One short run of a few hundred kilobytes: the heap grows in large steps
  // and is never given back before the end, and the line's and the reserve's
  // blocks come from it too, instead of a mapping and an unmapping each.
  mallopt(M_TOP_PAD, 1 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  // A file-size limit makes a write short (an I/O error the door handles)
  // instead of killing the process in the middle of a record.
  signal(SIGXFSZ, SIG_IGN);
  // A host that cannot give what the run needs (memory above all) is a host
  // problem: one line, exit code 1, and the unwinding has given the terminal
  // and the lines back.
  int code = 1;
  Log log(std::string(program.facts.name));
  RunRecord record;
  try {
    g_reserve = new char[kReserveBytes];
    std::set_new_handler(OnOutOfMemory);
    code = Run(program, argc, argv, log, record);
  } catch (const std::bad_alloc&) {
    log.Line("out of memory on the host", Log::Level::kError);
    record.host_error = true;
  } catch (const std::exception& e) {
    log.Line(e.what(), Log::Level::kError);
    record.host_error = true;
  }
  if (record.started) log.Line(OutcomeLine(record.report, code, record.signal, record.host_error));
  // The reserve stays: the process ends now and the kernel takes it back.
  std::set_new_handler(nullptr);
  return code;
}

namespace {

int Run(const Program& program, int argc, char** argv, Log& log, RunRecord& record) {
  const std::string name(program.facts.name);
  const DoorUsage usage{std::string(common::kDoorParameters), "Environment: " + std::string(program.facts.env_var) +
                                                                  "=" + std::string(program.facts.bbs_dir) +
                                                                  ", the BBS's directory as a DOS path"};
  ParseResult parsed = ParseHostOptions(name, argc, argv, usage);
  if (!parsed.options) {
    std::fputs(parsed.message.c_str(), parsed.exit_code == 0 ? stdout : stderr);
    return parsed.exit_code;
  }
  const HostOptions& o = *parsed.options;
  const int node = program.node_number ? program.node_number(o.door_args) : 0;
  log.SetNode(node);
  if (std::string err = log.Open(o.log); !err.empty()) {
    log.Line(err, Log::Level::kError);
    return 1;
  }
  record.started = true;
  auto fail = [&](const std::string& msg) {
    log.Line(msg, Log::Level::kError);
    record.host_error = true;
    return 1;
  };
  // A caller who hangs up closes our sockets; the write must fail, not kill us.
  signal(SIGPIPE, SIG_IGN);

  Drives drives;
  // Why a DOS call failed on the host, once, for the sysop.
  drives.SetNotice([&log](const std::string& text) { log.Line(text); });
  try {
    for (const auto& [letter, dir] : o.drives) drives.Map(letter, dir);
  } catch (const std::exception& e) {
    return fail(e.what());
  }

  if (o.command_tail.size() > kDosTailMax)
    log.Line("the door's parameters are " + std::to_string(o.command_tail.size()) +
             " characters; DOS passes the first " + std::to_string(kDosTailMax));

  RealClock clock;
  // Before the lines: the drop file may name one.
  DropFileRun drop;
  if (!o.dropfile.empty()) {
    const std::string param = o.door_args.empty() ? "" : o.door_args[0];
    if (std::string err = SetUpDropFile(o, program.facts.drop_kit, node, param, clock.LocalTime(), drives, drop);
        !err.empty())
      return fail(err);
  }
  // Before the lines, so a signal ends a wait for the caller, and outliving
  // them, so a signal during their last drain cannot cut the final output.
  StopSignals stop(!UsesStdio(o));
  auto stopped = [&](int sig) {
    log.Line(std::string("stopped by ") + strsignal(sig));
    record.signal = sig;
    return 128 + sig;
  };
  LineOptions line_options;
  line_options.telnet = o.telnet ? Telnet::kOn : Telnet::kOff;
  line_options.notice = [&log](const std::string& text) { log.Line(text); };
  line_options.answer_timeout_ms = o.answer_timeout_s < 0 ? -1 : o.answer_timeout_s * 1000;
  line_options.stop_fd = LinesMayWaitAtOpen(o, drop) ? stop.PollFd() : -1;
  line_options.charset = o.charset;
  std::vector<std::unique_ptr<HostLine>> lines(8);
  std::unique_ptr<CastRecorder> recorder;
  pc::MachineConfig cfg;
  for (const auto& [n, line_name] : drop.disk ? drop.com : o.com) {
    std::string error;
    std::unique_ptr<HostLine>& line = lines[size_t(n - 1)];
    line = OpenLine(line_name, line_options, error);
    if (int sig = stop.Take()) return stopped(sig);
    if (!line) return fail("COM" + std::to_string(n) + ": " + error + drop.Origin(n));
    clock.Watch(line.get());
    cfg.com[size_t(n - 1)] = line.get();
    // The recording is of the first line's caller.
    if (!o.record.empty() && !recorder) {
      recorder = std::make_unique<CastRecorder>(*line, [&clock] { return clock.NowUs(); });
      if (std::string err = recorder->Open(o.record); !err.empty()) return fail(err);
      cfg.com[size_t(n - 1)] = recorder.get();
    }
  }

  // The sysop's console: the terminal when we have one that is not the line.
  std::string console_kind = o.console;
  if (console_kind.empty())
    console_kind = isatty(STDIN_FILENO) && isatty(STDOUT_FILENO) && !UsesStdio(o) ? "tty" : "none";
  // The consoles leave the sysop's lines to the log (SysopTap below).
  HeadlessConsole headless(nullptr);
  std::unique_ptr<TtyConsole> tty;
  std::unique_ptr<ListenConsole> listen;
  cfg.console = &headless;
  if (console_kind == "listen") {
    // Headless, with the screen and keyboard served to hopgate-attach.
    std::string who = name + (node > 0 ? " node " + std::to_string(node) : "");
    listen = std::make_unique<ListenConsole>(ListenConsoleOptions{ExpandNodePath(o.console_path, node), who, nullptr});
    if (std::string err = listen->Open(); !err.empty()) return fail("console: " + err);
    for (Pollable* p : listen->Pollables()) clock.Watch(p);
    cfg.console = listen.get();
  }
  if (console_kind == "tty") {
    if (UsesStdio(o)) return fail("--console tty cannot share the terminal with a stdio line");
    tty = std::make_unique<TtyConsole>();
    if (std::string err = tty->Open(); !err.empty()) return fail("console: " + err);
    clock.Watch(tty.get());
    cfg.console = tty.get();
  }

  // A screen shows the sysop's lines itself; the log gets them too unless
  // it is that screen's terminal.
  SysopTap tap(*cfg.console, console_kind != "tty" || !log.ToStderr() ? &log : nullptr);
  cfg.console = &tap;
  cfg.clock = &clock;
  cfg.disk = &drives;
  cfg.uart = o.uart;
  cfg.fossil = o.fossil;
  cfg.pace = o.pace;
  cfg.heap_bytes = size_t(o.heap_kb) * 1024;
  cfg.adapter = o.adapter;
  cfg.program_path = std::string(program.facts.dos_exe);
  cfg.command_tail = o.command_tail;
  cfg.environment = HostEnvironment();
  if (drop.disk) drop.Configure(cfg);
  std::unique_ptr<FILE, int (*)(FILE*)> trace_file(nullptr, &std::fclose);
  std::optional<TraceWriter> trace;
  if (o.trace_io) {
    FILE* out = stderr;
    if (!o.trace_file.empty()) {
      trace_file.reset(std::fopen(o.trace_file.c_str(), "w"));
      if (!trace_file) return fail("--trace: " + o.trace_file + ": " + std::strerror(errno));
      out = trace_file.get();
    }
    cfg.trace = &trace.emplace(clock, out);
  }
  LineNotices notices(log);
  cfg.unattached_com = notices.UnattachedHook();
  pc::Machine machine(std::move(cfg));
  clock.Watch(&stop);
  machine.AddServiced(&stop);
  int code = machine.Run([&] { program.run(machine); });
  if (stop.Caught()) stopped(stop.Caught());
  // A door stopped before it came to its port is told nothing; one that
  // waited for input (at a local prompt, say) had come past it.
  if ((!stop.Caught() || machine.idle().Waits() > 0) && !(program.restore_run && program.restore_run(o.door_args)))
    notices.AfterRun(machine, o);
  // A signal after the door's own end leaves that end as it was.
  if (record.signal != 0 && code != 128 + record.signal) record.signal = 0;
  record.report.sysop_messages = tap.messages();
  if (program.report) program.report(record.report);

  if (recorder) recorder->Close();
  std::string dump_error;
  if (!o.screen_dump.empty()) dump_error = WriteScreenDump(ScreenSnapshot::Of(machine.video()), o.screen_dump);
  if (dump_error.empty() && !o.keys_out.empty())
    dump_error = WriteFileBytes(o.keys_out, KeysOut(machine.keyboard().Contents()));
  if (!dump_error.empty()) log.Line(dump_error, Log::Level::kError);
  pc::Pages::LeaveToExit();
  return code;
}

}  // namespace

}  // namespace host
