// hopgate-demo: builds a sample Korven BBS in a temporary directory and runs
// HOPKOR on it (or, with --bbs qz, a Quarry/Z BBS with HOPQZ), in this
// terminal as a local logon, or on a telnet line.
//   hopgate-demo                 local logon, design R (random)
//   hopgate-demo --listen 2323   a caller connects with telnet 127.0.0.1 2323
//   hopgate-demo --bbs qz        HOPQZ on a sample Quarry/Z BBS
//   hopgate-demo --keep DIR --setup-only   write the BBS, print the command
//   hopgate-demo --keep DIR --refresh      a new call on a kept BBS
// Exit codes: the door's; 1 when the BBS or the port cannot be set up; 64 a
// wrong command line.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/programs.h"
#include "common/version.h"
#include "tools/demo/sample_bbs.h"

namespace fs = std::filesystem;

namespace {

constexpr int kUsageError = 64;

// What differs between the two sample BBSes.
struct Door {
  const common::ProgramFacts& facts;
  demo::Bbs bbs;
  std::string program;  // the door program to run
};

// `s` as one word for a POSIX shell: as it stands when that is safe, else in
// single quotes (DOS paths carry backslashes, which a shell would eat).
std::string ShellQuote(const std::string& s) {
  const char* safe = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_@%+=:,./-";
  if (!s.empty() && s.find_first_not_of(safe) == std::string::npos) return s;
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The door's command line on the sample BBS in `root`, ready to paste into a
// shell.
std::string CommandLine(const Door& door, const fs::path& root, const std::vector<std::string>& args) {
  std::string line = "cd " + ShellQuote(root.string()) + " && " + std::string(door.facts.env_var) + "=" +
                     ShellQuote(std::string(door.facts.bbs_dir));
  line += " " + ShellQuote(door.program);
  for (const auto& a : args) line += " " + ShellQuote(a);
  return line;
}

// A listening socket on 127.0.0.1:port, open before the caller is told to
// connect; -1 with the error on stderr.
int ListenOn(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 1) != 0) {
    std::fprintf(stderr, "hopgate-demo: cannot listen on 127.0.0.1:%d: %s\n", port, std::strerror(errno));
    close(fd);
    return -1;
  }
  return fd;
}

// Runs the door in `root` with `args`; the caller's socket, if any, is its
// fd 3. Returns the exit code.
int RunDoor(const Door& door, const fs::path& root, const std::vector<std::string>& args, int caller_fd) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (chdir(root.c_str()) != 0) _exit(127);
    if (caller_fd >= 0 && caller_fd != 3 && dup2(caller_fd, 3) < 0) _exit(127);
    setenv(std::string(door.facts.env_var).c_str(), std::string(door.facts.bbs_dir).c_str(), 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(door.program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(door.program.c_str(), argv.data());
    std::perror(door.program.c_str());
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Tells what became of the logon file after the door ended with `code`.
void Report(const Door& door, const fs::path& root, int code) {
  const bool logon = fs::exists(root / "BBS/WELCOME.BBS"), temp = fs::exists(root / "BBS/WELCOME.TMP");
  std::printf("\n%s ended with exit code %d.\n", std::string(door.facts.title).c_str(), code);
  if (temp && !logon)
    std::printf(
        "The logon file is hidden as %s: the BBS skips that screen.\n"
        "A restore run (design B) renames it back.\n",
        demo::kTempFile);
  else if (logon && !temp)
    std::printf("The logon file is still %s: the caller logs on as usual.\n", demo::kLogonFile);
  else
    std::printf("Unexpected: logon file %s, temporary file %s.\n", logon ? "present" : "missing",
                temp ? "present" : "missing");
}

void PrintKorvenKeys(int port) {
  if (port) {
    std::printf("The caller answers Y (fast logon), C (advertisement) or anything else.\n");
  } else {
    std::printf("You are the caller at the local keyboard: answer Y for a fast logon,\n");
    std::printf("C for the advertisement, or any other key to log on as usual.\n");
  }
  std::printf(
      "Sysop keys while it waits (the status bar at the top shows what they change):\n"
      "  F1, F2       line chat (two opening screens); F3 split chat. Esc or F1 ends a chat,\n"
      "               and the prompt then takes it as Enter. In line chat BRB and IMHO are\n"
      "               written out in full.\n"
      "  F10          hide or show the status bar     Alt-M  25 or 50 lines\n"
      "  Alt-1..Alt-0 status bar pages 1-10          Alt-I  information pages\n"
      "  Alt-Q        capture to KORVEN\\LOGS\\KORCAP.1 on or off\n"
      "  Alt-V        show the caller a file named at this keyboard\n"
      "  Alt-A, Alt-C (F7), Alt-F  the ANSI, C and F flags; Alt-G  skip the text files\n"
      "  Shift-F1     send the caller the sysop's macro\n"
      "  PgUp, PgDn   give or take five minutes of the caller's time (and count as no answer)\n"
      "  Alt-H        hang up                         Alt-X  exit to the BBS (exit code 100)\n");
  std::printf("The caller has seven minutes: after PgDn the door warns them by name with the minutes\n");
  std::printf("left, a text of the BBS's string table whose MCI codes @USERNAME@ and @TIMELEFT@ it fills in.\n\n");
}

void PrintQuarryKeys(int port) {
  if (port) {
    std::printf(
        "The caller answers with one letter and Enter: Y (fast logon), C (advertisement) or\n"
        "anything else; the sysop may answer at this keyboard too.\n");
  } else {
    std::printf("You are the caller at the local keyboard: type Y and Enter for a fast logon,\n");
    std::printf("C and Enter for the advertisement (Enter or Space ends its pause), or just Enter.\n");
  }
  std::printf(
      "Sysop keys while it waits (the status bar at the top shows what they change):\n"
      "  F1           chat with the caller; F1, Esc or a line \"exit\" from either side ends it\n"
      "  F10          hide or show the status bar\n"
      "  Alt-Q        capture to QZ\\CAP\\QZCAP1.CAP on or off\n"
      "  Alt-A, Alt-S, Alt-C, Alt-F  the ANSI mode and the S, C and F flags\n"
      "  Shift-F1     send the caller the sysop's macro\n"
      "  PgUp, PgDn   give or take five minutes of the caller's time\n"
      "  Alt-H, Alt-X end the call (the door record is written back)\n");
  std::printf(
      "The caller has seven minutes: below two the door warns them once. Five minutes\n"
      "without a key from either side end the call.\n\n");
}

std::string DefaultProgram(const char* argv0, const std::string& name) {
  // Next to this program in the build tree, or on the PATH.
  fs::path self = fs::weakly_canonical(fs::path(argv0));
  for (const fs::path& p : {self.parent_path() / name, self.parent_path() / ("../../apps/" + name + "/" + name)})
    if (fs::exists(p)) return fs::weakly_canonical(p).string();
  return name;
}

int Usage(const std::string& message) {
  std::fprintf(stderr, "hopgate-demo: %s (see --help)\n", message.c_str());
  return kUsageError;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Runs HOPKOR, the fast-logon door, on a sample Korven BBS (or HOPQZ on a Quarry/Z BBS)."};
  int port = 0;
  std::string design = "R", keep, hopkor = DefaultProgram(argv[0], "hopkor"), hopqz = DefaultProgram(argv[0], "hopqz"),
              kind = "korven";
  app.add_option("--bbs", kind, "the sample BBS: korven (HOPKOR) or qz (Quarry/Z, HOPQZ)")
      ->check(CLI::IsMember({"korven", "kor", "qz"}));
  app.add_option("--hopqz", hopqz, "the hopqz program to run");
  app.add_option("--listen", port, "wait for a telnet caller on 127.0.0.1:PORT instead of a local logon")
      ->check(CLI::Range(1, 65535));
  app.add_option("--design", design, "design selector: 1-5, R (random) or B (restore run)");
  app.add_option("--keep", keep, "build the BBS in this directory and keep it");
  app.add_option("--hopkor", hopkor, "the hopkor program to run");
  bool setup_only = false, refresh = false;
  app.add_flag("--setup-only", setup_only, "only build the sample BBS (in the --keep directory) and print the command");
  app.add_flag("--refresh", refresh,
               "with --keep: a new call on the BBS kept there (seven minutes from now), nothing else rewritten");
  app.set_version_flag("--version", common::VersionLine("hopgate-demo"));
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    return Usage(e.what());
  }
  if ((setup_only || refresh) && keep.empty())
    return Usage(std::string(setup_only ? "--setup-only" : "--refresh") + " needs --keep DIR");

  const Door door = kind == "qz" ? Door{common::kHopqz, demo::Bbs::kQuarry, hopqz}
                                 : Door{common::kHopkor, demo::Bbs::kKorven, hopkor};
  fs::path root;
  if (keep.empty()) {
    std::string tmpl = (fs::temp_directory_path() / "hopgate-demo-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
      std::perror("hopgate-demo: mkdtemp");
      return 1;
    }
    root = tmpl;
  } else {
    root = fs::absolute(keep);
  }
  std::string err;
  if (refresh) {
    err = demo::StartNewCall(root.string(), door.bbs);
  } else {
    demo::SampleBbs bbs;
    bbs.baud = port ? 19200 : 0;
    err = door.bbs == demo::Bbs::kQuarry ? demo::WriteSampleQuarryBbs(root.string(), bbs)
                                         : demo::WriteSampleBbs(root.string(), bbs);
  }
  if (!err.empty()) {
    std::fprintf(stderr, "hopgate-demo: %s\n", err.c_str());
    return 1;
  }

  const std::vector<std::string> door_args = {"1", design, demo::kLogonFile, demo::kTempFile};
  if (setup_only) {
    std::vector<std::string> args = door_args;
    if (port) args.insert(args.begin(), {"--com", "1=listen:127.0.0.1:" + std::to_string(port)});
    std::printf("%s\n", CommandLine(door, root, args).c_str());
    return 0;
  }
  // The port is open before the caller is told of it: one who connects at
  // once waits in the queue until the door starts.
  const int listen_fd = port ? ListenOn(port) : -1;
  if (port && listen_fd < 0) return 1;
  std::printf("A sample %s BBS is in %s (drive C: for the door).\n", std::string(door.facts.bbs).c_str(), root.c_str());
  std::printf("Its logon file is %s; the door offers to hide it.\n\n", demo::kLogonFile);
  if (port)
    std::printf(
        "The door starts for a caller on 127.0.0.1:%d. In another terminal, connect with:\n\n    telnet 127.0.0.1 %d\n\n",
        port, port);
  if (door.bbs == demo::Bbs::kQuarry)
    PrintQuarryKeys(port);
  else
    PrintKorvenKeys(port);
  if (isatty(STDIN_FILENO)) {
    std::printf("Press Enter to start...");
    std::fflush(stdout);
    int c;
    while ((c = std::getchar()) != '\n' && c != EOF) {
    }
  }
  std::vector<std::string> args = door_args;
  int caller = -1;
  if (port) {
    std::printf("Waiting for the caller on 127.0.0.1:%d...\n", port);
    std::fflush(stdout);
    while ((caller = accept(listen_fd, nullptr, nullptr)) < 0 && errno == EINTR) {
    }
    close(listen_fd);
    if (caller < 0) {
      std::fprintf(stderr, "hopgate-demo: no caller: %s\n", std::strerror(errno));
      return 1;
    }
    args.insert(args.begin(), {"--com", "1=fd:3"});
  }
  std::fflush(stdout);
  const int code = RunDoor(door, root, args, caller);
  if (caller >= 0) close(caller);
  Report(door, root, code);
  if (keep.empty()) {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  return code;
}
