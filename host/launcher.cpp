#include "host/launcher.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <filesystem>
#include <memory>
#include <optional>

#include "host/clock.h"
#include "host/console_none.h"
#include "host/console_tty.h"
#include "host/drives.h"
#include "host/dump.h"
#include "host/dump_cast.h"
#include "host/line.h"
#include "host/options.h"
#include "host/stop_signals.h"
#include "pc/machine.h"

extern char** environ;

namespace host {

namespace {

std::vector<std::pair<std::string, std::string>> HostEnvironment() {
  std::vector<std::pair<std::string, std::string>> env;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    size_t eq = entry.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    if (entry.compare(0, 8, "HOPGATE_") == 0) continue;  // ours, not the door's
    env.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
  }
  return env;
}

bool UsesStdio(const HostOptions& o) {
  for (const auto& [n, line_name] : o.com)
    if (line_name == "stdio") return true;
  return false;
}

}  // namespace

int Launch(const Program& program, int argc, char** argv) {
  ParseResult parsed = ParseHostOptions(program.name, argc, argv, program.usage);
  if (!parsed.options) {
    std::fputs(parsed.message.c_str(), parsed.exit_code == 0 ? stdout : stderr);
    return parsed.exit_code;
  }
  const HostOptions& o = *parsed.options;
  auto fail = [&](const std::string& msg) {
    std::fprintf(stderr, "%s: %s\n", program.name.c_str(), msg.c_str());
    return 1;
  };
  // A caller who hangs up closes our sockets; the write must fail, not kill us.
  signal(SIGPIPE, SIG_IGN);

  Drives drives;
  try {
    for (const auto& [letter, dir] : o.drives) drives.Map(letter, dir);
  } catch (const std::exception& e) {
    return fail(e.what());
  }

  RealClock clock;
  LineOptions line_options;
  line_options.telnet = o.telnet ? Telnet::kOn : Telnet::kOff;
  line_options.notices = &std::cerr;
  line_options.answer_timeout_ms = o.answer_timeout_s < 0 ? -1 : o.answer_timeout_s * 1000;
  // Declared before the lines so it outlives them: a signal during their
  // last drain waits instead of killing the process before the output is out.
  // Started once the lines are open, so a signal ends a wait for the caller.
  std::optional<StopSignals> stop;
  std::vector<std::unique_ptr<HostLine>> lines(8);
  std::unique_ptr<CastRecorder> recorder;
  pc::MachineConfig cfg;
  for (const auto& [n, line_name] : o.com) {
    std::string error;
    std::unique_ptr<HostLine>& line = lines[size_t(n - 1)];
    line = OpenLine(line_name, line_options, error);
    if (!line) return fail("COM" + std::to_string(n) + ": " + error);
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
  HeadlessConsole headless;
  std::unique_ptr<TtyConsole> tty;
  cfg.console = &headless;
  if (console_kind == "tty") {
    if (UsesStdio(o)) return fail("--console tty cannot share the terminal with a stdio line");
    tty = std::make_unique<TtyConsole>();
    if (std::string err = tty->Open(); !err.empty()) return fail("console: " + err);
    clock.Watch(tty.get());
    cfg.console = tty.get();
  }

  cfg.clock = &clock;
  cfg.disk = &drives;
  cfg.uart = o.uart;
  cfg.fossil = o.fossil;
  cfg.pace = o.pace;
  cfg.heap_bytes = size_t(o.heap_kb) * 1024;
  cfg.adapter = o.adapter;
  cfg.program_path = program.dos_exe;
  cfg.command_tail = o.command_tail;
  cfg.environment = HostEnvironment();
  pc::Machine machine(cfg);
  stop.emplace(!UsesStdio(o));
  clock.Watch(&*stop);
  machine.AddServiced(&*stop);
  int code = machine.Run([&] { program.run(machine); });
  if (stop->Caught()) std::fprintf(stderr, "%s: stopped by %s\n", program.name.c_str(), strsignal(stop->Caught()));

  if (recorder) recorder->Close();
  std::string dump_error;
  if (!o.screen_dump.empty())
    dump_error = WriteScreenDump(ScreenSnapshot::Of(machine.video()), o.screen_dump);
  if (dump_error.empty() && !o.keys_out.empty())
    dump_error = WriteFileBytes(o.keys_out, KeysOut(machine.keyboard().Contents()));
  if (!dump_error.empty()) std::fprintf(stderr, "%s: %s\n", program.name.c_str(), dump_error.c_str());
  return code;
}

}  // namespace host
