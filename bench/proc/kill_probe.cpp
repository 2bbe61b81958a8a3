// Stops HOPKOR or HOPQZ at random moments and checks what every run leaves:
// the logon file under exactly one of its two names with its bytes, every
// record of the BBS byte for byte as it was or as a complete run writes it
// (never short, never mixed; but for the caller's time left), the exit code the README gives, no SIGABRT and
// no run that does not end. The paths: "y" (the logon file hidden), "n"
// (nothing renamed), "restore" (put back) and "hangup" (the caller hangs up
// at the prompt, so the kit writes its record: NODE.1 in HOPKOR, QZDOOR.1 in
// HOPQZ); the signals SIGKILL, SIGTERM, SIGINT and SIGHUP. Half of the
// moments fall in the run's first part (start-up, prompt, wait), half after
// the caller's answer or hang-up, where the rename and the record write are.
// Each path is first run once without a signal, for its time and the
// records a complete run writes. The runs go into TMPDIR (a FUSE or NFS
// mount there tests that file system).
//   kill_probe --program hopkor --door BUILD/apps/hopkor/hopkor
//              --demo BUILD/tools/demo/hopgate-demo --floors BUILD/bench/proc
//              [--runs 100] [--seed N] [--signals KILL TERM INT HUP]
// --runs is per path and signal. Exits non-zero when any run broke a check.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bench/proc/proc_probe.h"
#include "tests/rig/proc_status.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

enum class Path { kYes, kNo, kRestore, kHangUp };
constexpr Path kPaths[] = {Path::kYes, Path::kNo, Path::kRestore, Path::kHangUp};
constexpr int kSignals[] = {SIGKILL, SIGTERM, SIGINT, SIGHUP};

const char* PathName(Path p) {
  switch (p) {
    case Path::kYes: return "y";
    case Path::kNo: return "n";
    case Path::kRestore: return "restore";
    case Path::kHangUp: return "hangup";
  }
  return "?";
}

// The records' TIMELEFT fields, the only bytes two complete runs write
// differently: the door computes them from the clock and the logon time
// (kit A only once its wait has looked at the time), so they are not
// compared.
struct TimeField {
  size_t record_size, offset;
};
constexpr TimeField kTimeFields[] = {{1453, 368}, {106, 93}};

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The regular files of a BBS tree by their path in it, without the run's log.
std::map<std::string, std::string> Files(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    std::string rel = fs::relative(e.path(), root).string();
    if (rel == "run.log") continue;
    out[rel] = ReadFile(e.path());
  }
  return out;
}

bool Appended(const std::string& rel) {
  // The capture and log files grow by whatever the run wrote.
  std::string name = fs::path(rel).filename().string();
  return name.find(".TXT") != std::string::npos || name.find(".CAP") != std::string::npos ||
         name.rfind("KORCAP", 0) == 0;
}

// `got` is `want` but for its TIMELEFT.
bool SameButTime(const std::string& got, const std::string& want) {
  if (got.size() != want.size()) return false;
  for (const TimeField& f : kTimeFields) {
    if (got.size() != f.record_size) continue;
    return got.compare(0, f.offset, want, 0, f.offset) == 0 &&
           got.compare(f.offset + 4, std::string::npos, want, f.offset + 4, std::string::npos) == 0;
  }
  return got == want;
}

struct Setup {
  proc::Kind kind;
  fs::path door, scratch, templ;
  std::map<std::string, std::string> before;  // the template's files
  std::string logon;                          // the logon file's bytes
  // Per path, from its run without a signal: the files after it, the time
  // from the start to the end of the prompt and from the answer to the exit.
  struct Reference {
    std::map<std::string, std::string> after;
    double prompt_ms = 0, end_ms = 0, exit_ms = 0;
    size_t prompt_bytes = 0;
  };
  std::map<Path, Reference> ref;
};

struct Run {
  Path path;
  int sig = 0;  // 0: no signal
  bool late = false;
  double delay_ms = 0;
};

struct Result {
  proc::Ended end;
  bool hung = false, acted = false;
  double prompt_ms = 0, end_ms = 0, exit_ms = 0;
  size_t prompt_bytes = 0;
  std::map<std::string, std::string> after;
  std::string log;
};

// One run in a fresh copy of the BBS.
Result Go(const Setup& s, const Run& r, const fs::path& bbs) {
  proc::CopyBbs(s.templ, bbs);
  if (r.path == Path::kRestore) fs::rename(bbs / proc::kHostLogon, bbs / proc::kHostTemp);
  const proc::Connection c = proc::Connect();
  Result out;
  proc::Child child = proc::Start(proc::DoorArgs(s.door, r.path == Path::kRestore ? "B" : "4"), bbs,
                                  proc::EnvOf(s.kind), c.door, bbs / "run.log");
  const auto t0 = proc::Clock::now();
  while (!rig::SignalBlocked(child.pid) && proc::Clock::now() < t0 + 3s) {
    pollfd p{child.report, POLLIN, 0};
    if (poll(&p, 1, 0) > 0) break;  // ended already
    usleep(100);
  }
  const auto started = proc::Clock::now();
  const auto ms = [](double v) { return std::chrono::microseconds(int64_t(v * 1000)); };
  auto kill_at = proc::Clock::time_point::max();
  if (r.sig && (!r.late || r.path == Path::kRestore)) kill_at = started + ms(r.delay_ms);
  const size_t prompt = r.path == Path::kRestore ? 0 : s.ref.count(r.path) ? s.ref.at(r.path).prompt_bytes : 0;
  std::string got;
  int caller = c.caller;
  bool ended = false;
  auto acted_at = proc::Clock::time_point(), last_byte = started;
  const auto give_up = proc::Clock::now() + 15s;
  while (!ended) {
    const auto now = proc::Clock::now();
    if (now >= give_up) {
      out.hung = true;
      kill(child.pid, SIGKILL);
      break;
    }
    if (now >= kill_at) {
      kill(child.pid, r.sig);
      kill_at = proc::Clock::time_point::max();
    }
    // A kill due within two milliseconds is waited for exactly.
    const bool due = kill_at != proc::Clock::time_point::max();
    if (due && kill_at - now < 2ms) {
      while (proc::Clock::now() < kill_at) {
      }
      continue;
    }
    const int wait_ms = due ? int(std::min<int64_t>(
                                  50, std::chrono::duration_cast<std::chrono::milliseconds>(kill_at - now).count() - 1))
                            : 50;
    pollfd p[2] = {{child.report, POLLIN, 0}, {caller, POLLIN, 0}};
    if (poll(p, caller >= 0 ? 2 : 1, wait_ms) < 0) continue;
    if (p[0].revents) ended = true;
    if (caller >= 0 && p[1].revents) {
      char buf[8192];
      ssize_t n = read(caller, buf, sizeof buf);
      if (n > 0) {
        got.append(buf, size_t(n));
        last_byte = proc::Clock::now();
      }
      if (n == 0) {
        close(caller);
        caller = -1;
      }
    }
    // The caller acts once the whole prompt is in (a run without a signal
    // learns its size from a line that stays quiet), unless the kill is to
    // come before it.
    if (ended || r.path == Path::kRestore || out.acted || caller < 0 || (r.sig && !r.late)) continue;
    pollfd quiet{caller, POLLIN, 0};
    if (prompt ? got.size() < prompt : got.empty() || poll(&quiet, 1, 300) != 0) continue;
    out.prompt_ms = proc::Ms(started, last_byte);
    out.prompt_bytes = got.size();
    if (r.path == Path::kHangUp) {
      close(caller);
      caller = -1;
    } else {
      std::string answer = s.kind.answer;
      if (r.path == Path::kNo) answer[0] = 'n';
      proc::WriteAll(caller, answer);
    }
    out.acted = true;
    acted_at = proc::Clock::now();
    if (r.sig) kill_at = acted_at + ms(r.delay_ms);
  }
  out.end = proc::Reap(child);
  if (caller >= 0) close(caller);
  out.end_ms = proc::Ms(started, out.end.at);
  if (out.acted) out.exit_ms = proc::Ms(acted_at, out.end.at);
  out.after = Files(bbs);
  out.log = ReadFile(bbs / "run.log");
  return out;
}

// What a run broke, empty when nothing.
std::vector<std::string> Check(const Setup& s, const Run& r, const Result& o, int& temps) {
  std::vector<std::string> broke;
  if (o.hung) broke.push_back("did not end within 15 s");
  if (o.end.killed_by == SIGABRT || o.log.find("terminate called") != std::string::npos) broke.push_back("SIGABRT");
  const bool at_logon = o.after.count(proc::kHostLogon), at_temp = o.after.count(proc::kHostTemp);
  if (at_logon + at_temp != 1) {
    broke.push_back(at_logon ? "both names of the logon file" : "neither name of the logon file");
  } else if (o.after.at(at_logon ? proc::kHostLogon : proc::kHostTemp) != s.logon) {
    broke.push_back("the logon file's bytes changed");
  }
  const Setup::Reference& ref = s.ref.at(r.path);
  std::set<std::string> names;
  for (const auto& [rel, bytes] : s.before) names.insert(rel);
  for (const auto& [rel, bytes] : o.after) names.insert(rel);
  for (const std::string& rel : names) {
    if (rel == proc::kHostLogon || rel == proc::kHostTemp) continue;
    if (fs::path(rel).filename().string()[0] == '.') {
      ++temps;  // a record's temporary file, which the next writer removes
      continue;
    }
    auto was = s.before.find(rel), now = o.after.find(rel), full = ref.after.find(rel);
    if (now == o.after.end()) {
      if (was != s.before.end()) broke.push_back(rel + " is gone");
      continue;
    }
    if (Appended(rel)) {
      if (was != s.before.end() && now->second.compare(0, was->second.size(), was->second) != 0)
        broke.push_back(rel + " lost what it held");
      continue;
    }
    const bool old = was != s.before.end() && now->second == was->second;
    const bool whole = full != ref.after.end() && SameButTime(now->second, full->second);
    if (!old && !whole) {
      std::string why =
          rel + " is neither the old record nor the new one (" + std::to_string(now->second.size()) + " bytes";
      if (full != ref.after.end() && full->second.size() == now->second.size()) {
        size_t at = 0;
        while (now->second[at] == full->second[at]) ++at;
        why += ", the new one's from byte " + std::to_string(at);
      }
      broke.push_back(why + ")");
    }
  }
  // The exit code: the signal's (SIGHUP on a socket line stops the door as
  // the others do), or the door's own when it ended first, with its work done.
  const int own = 0;
  const bool done = r.path == Path::kYes ? at_temp : at_logon;
  if (r.sig == SIGKILL) {
    if (o.end.killed_by != SIGKILL && !(o.end.code == own && done))
      broke.push_back("exit " + std::to_string(o.end.code));
  } else if (r.sig) {
    if (o.end.killed_by) {
      broke.push_back(std::string("died of ") + strsignal(o.end.killed_by));
    } else if (o.end.code != 128 + r.sig && !(o.end.code == own && done)) {
      broke.push_back("exit " + std::to_string(o.end.code) + (o.end.code == own ? " without the run's work done" : ""));
    }
  } else if (o.end.code != own || !done) {
    broke.push_back("exit " + std::to_string(o.end.code) + " of a run without a signal");
  }
  return broke;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Stops HOPKOR or HOPQZ at random moments and checks the BBS after every run."};
  std::string program, door, demo, floors;
  int runs = 100;
  unsigned seed = std::random_device{}();
  app.add_option("--program", program, "hopkor or hopqz")->required();
  app.add_option("--door", door, "the program")->required()->check(CLI::ExistingFile);
  app.add_option("--demo", demo, "hopgate-demo, which writes the sample BBS")->required()->check(CLI::ExistingFile);
  app.add_option("--floors", floors, "the directory of proc_launch")->required()->check(CLI::ExistingDirectory);
  app.add_option("--runs", runs, "runs of each path and signal (default 100)")->check(CLI::PositiveNumber);
  app.add_option("--seed", seed, "the random moments' seed");
  std::vector<std::string> signal_names = {"KILL", "TERM", "INT", "HUP"};
  app.add_option("--signals", signal_names, "the signals (default KILL TERM INT HUP)")
      ->check(CLI::IsMember({"KILL", "TERM", "INT", "HUP"}));
  CLI11_PARSE(app, argc, argv);

  proc::Scratch scratch("kill-probe");
  Setup s;
  s.kind = proc::KindNamed(program);
  s.door = fs::canonical(door);
  proc::SetFloorDir(floors);
  s.scratch = scratch.path();
  s.templ = scratch.path() / "template";
  if (!proc::WriteTemplate(fs::canonical(demo).string(), s.kind, s.templ)) return 1;
  s.before = Files(s.templ);
  s.logon = s.before.at(proc::kHostLogon);
  const fs::path bbs = s.scratch / "run";

  int failed = 0;
  for (Path p : kPaths) {
    Run r{p};
    Result o = Go(s, r, bbs);
    s.ref[p] = {o.after, o.prompt_ms, o.end_ms, o.exit_ms, o.prompt_bytes};
    int temps = 0;
    std::vector<std::string> broke = Check(s, r, o, temps);
    if (!broke.empty() || (p != Path::kRestore && !o.acted)) {
      std::fprintf(stderr, "kill_probe: the %s run without a signal went wrong: %s\n%s", PathName(p),
                   broke.empty() ? "no prompt" : broke.front().c_str(), o.log.c_str());
      return 1;
    }
  }

  std::mt19937 rng(seed);
  std::printf("kill_probe: %s = %s, %d runs of each path and signal, seed %u, in %s\n", s.kind.name.c_str(),
              s.door.c_str(), runs, seed, fs::temp_directory_path().c_str());
  std::printf("%-8s %-8s %6s %8s %8s %7s %6s\n", "path", "signal", "runs", "stopped", "ended", "temps", "broke");
  for (Path p : kPaths) {
    const Setup::Reference& ref = s.ref[p];
    for (int sig : kSignals) {
      if (std::find(signal_names.begin(), signal_names.end(), sigabbrev_np(sig)) == signal_names.end()) continue;
      int stopped = 0, ended = 0, temps = 0, broke_runs = 0;
      for (int i = 0; i < runs; ++i) {
        Run r{p, sig};
        r.late = p == Path::kRestore ? false : std::uniform_int_distribution<int>(0, 1)(rng) == 1;
        // After the answer: up to half again the time a complete run takes
        // to its exit; before it, anywhere in the prompt's time and as long
        // again and two milliseconds of the wait for the answer.
        const double span = p == Path::kRestore ? ref.end_ms * 1.5 : r.late ? ref.exit_ms * 1.5 : ref.prompt_ms * 2 + 2;
        r.delay_ms = std::uniform_real_distribution<double>(0, std::max(span, 0.1))(rng);
        Result o = Go(s, r, bbs);
        std::vector<std::string> broke = Check(s, r, o, temps);
        (o.end.killed_by || o.end.code == 128 + sig ? stopped : ended)++;
        if (broke.empty()) continue;
        ++broke_runs;
        std::string all;
        for (const std::string& b : broke) all += (all.empty() ? "" : "; ") + b;
        std::fprintf(stderr, "kill_probe: %s %s %s +%.3f ms: %s\n", PathName(p), strsignal(sig),
                     r.late ? "after the answer" : "from the start", r.delay_ms, all.c_str());
        if (!o.log.empty()) std::fprintf(stderr, "  it said: %s", o.log.c_str());
      }
      failed += broke_runs;
      std::printf("%-8s %-8s %6d %8d %8d %7d %6d\n", PathName(p), sigabbrev_np(sig), runs, stopped, ended, temps,
                  broke_runs);
    }
  }
  for (Path p : kPaths)
    std::printf(
        "kill_probe: the %s run without a signal: prompt in %.1f ms, %.1f ms from the answer to the exit, %.1f ms "
        "in all\n",
        PathName(p), s.ref[p].prompt_ms, s.ref[p].exit_ms, s.ref[p].end_ms);
  std::printf("broke %d\n", failed);
  return failed ? 1 : 0;
}
