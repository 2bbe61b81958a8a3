// hopgate-demo: builds a sample Korven BBS in a temporary directory and runs
// HOPKOR on it (or, with --bbs qz, a Quarry/Z BBS with HOPQZ), in this
// terminal as a local logon, or on a telnet line.
//   hopgate-demo                 local logon, design R (random)
//   hopgate-demo --listen 2323   a caller connects with telnet 127.0.0.1 2323
//   hopgate-demo --bbs qz        HOPQZ on a sample Quarry/Z BBS
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/demo/sample_bbs.h"

namespace fs = std::filesystem;

namespace {

// Runs the program in a child process and waits for it. The result is its exit code, -1 when fork
// fails, 127 when the child cannot enter the directory or start the program, or 128 plus the
// signal number, so a kill by signal 9 gives 137.
int RunDoor(const std::string& program, const fs::path& root, const char* env_name, const char* env_value,
            const std::vector<std::string>& args) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (chdir(root.c_str()) != 0) _exit(127);
    // Set after the fork, so the variable reaches the door and leaves this process's environment
    // as it was.
    setenv(env_name, env_value, 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(program.c_str(), argv.data());
    std::perror(program.c_str());
    // Reached only when execvp fails. _exit leaves out the exit handlers and stdio buffers copied
    // from the parent, whose pending output would otherwise appear twice.
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs the door on the sample BBS in `root` (COM1 listening on `port`, if
// any) and tells what became of the logon file; returns the exit code.
int RunAndReport(const std::string& program, const char* shown_name, const fs::path& root, const char* env_name,
                 const char* env_value, int port, const std::string& design) {
  std::vector<std::string> args;
  // Port 0 stands for a local logon and adds no arguments; another port adds "--com" and its value
  // as two separate strings, since no shell splits them.
  if (port) args = {"--com", "1=listen:127.0.0.1:" + std::to_string(port)};
  args.insert(args.end(), {"1", design, demo::kLogonFile, demo::kTempFile});
  const int code = RunDoor(program, root, env_name, env_value, args);
  // The door was given DOS names; these are the same files by host path, with root as drive C:.
  // They must be looked at before the caller removes the tree.
  const bool logon = fs::exists(root / "BBS/WELCOME.BBS"), temp = fs::exists(root / "BBS/WELCOME.TMP");
  std::printf("\n%s ended with exit code %d.\n", shown_name, code);
  // Hiding is a rename, so normally exactly one of the two files is there; both or neither ends in
  // the last branch.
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
  return code;
}

// Starts from this program's own place. A path that is found comes back absolute, because RunDoor
// changes directory before it starts the program.
std::string DefaultProgram(const char* argv0, const std::string& name) {
  // Next to this program in the build tree, or on the PATH.
  fs::path self = fs::weakly_canonical(fs::path(argv0));
  // From /b/tools/demo/hopgate-demo the second try for hopkor is /b/apps/hopkor/hopkor.
  for (fs::path p : {self.parent_path() / name, self.parent_path() / ("../../apps/" + name + "/" + name)})
    if (fs::exists(p)) return fs::weakly_canonical(p).string();
  // A name without a slash makes execvp search the PATH.
  return name;
}

// HOPQZ on the sample Quarry/Z BBS.
int RunQuarry(const std::string& hopqz, const fs::path& root, int port, const std::string& design, bool setup_only,
              bool keep) {
  demo::SampleBbs bbs;
  // A nonzero baud puts the caller on the serial line; at zero the door record is also marked
  // local through set_LOCALONLY.
  bbs.baud = port ? 19200 : 0;
  if (std::string err = demo::WriteSampleQuarryBbs(root.string(), bbs); !err.empty()) {
    std::fprintf(stderr, "hopgate-demo: %s\n", err.c_str());
    return 1;
  }
  const std::string line = port ? " --com 1=listen:127.0.0.1:" + std::to_string(port) : "";
  // Returns before the removal at the end, so the tree is there for the printed command; main lets
  // this through only with --keep.
  if (setup_only) {
    std::printf("cd %s && SYSTEM='C:\\QZ' %s%s 1 %s %s %s\n", root.c_str(), hopqz.c_str(), line.c_str(), design.c_str(),
                demo::kLogonFile, demo::kTempFile);
    return 0;
  }
  std::printf("A sample Quarry/Z BBS is in %s (drive C: for the door).\n", root.c_str());
  std::printf("Its logon file is %s; the door offers to hide it.\n\n", demo::kLogonFile);
  if (port) {
    std::printf("The door waits for a caller. In another terminal, connect with:\n\n    telnet 127.0.0.1 %d\n\n", port);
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
  // The seven minutes come from set_TIMELEFT(7 * 60) in WriteSampleQuarryBbs, so the text and the
  // record have to change together.
  std::printf(
      "The caller has seven minutes: below two the door warns them once. Five minutes\n"
      "without a key from either side end the call.\n\n");
  // With input from a pipe or file there is no pause, and the input is left unread for the door.
  if (isatty(STDIN_FILENO)) {
    std::printf("Press Enter to start...");
    std::fflush(stdout);
    int c;
    // Takes the whole line, so that stray keys typed before Enter do not reach the door as an
    // answer. c is an int to tell EOF from a character; end of input ends the pause as well.
    while ((c = std::getchar()) != '\n' && c != EOF) {
    }
  }
  const int code = RunAndReport(hopqz, "HOPQZ", root, "SYSTEM", "C:\\QZ", port, design);
  if (!keep) {
    // With the error code, a failed removal does not throw and the door's exit code is still
    // returned.
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Runs HOPKOR, the fast-logon door, on a sample Korven BBS (or HOPQZ on a Quarry/Z BBS)."};
  int port = 0;
  std::string design = "R", keep, hopkor = DefaultProgram(argv[0], "hopkor"), hopqz = DefaultProgram(argv[0], "hopqz"),
              kind = "korven";
  // "kor" is another word for "korven": only "qz" is tested below, and the other two run HOPKOR.
  app.add_option("--bbs", kind, "the sample BBS: korven (HOPKOR) or qz (Quarry/Z, HOPQZ)")
      ->check(CLI::IsMember({"korven", "kor", "qz"}));
  app.add_option("--hopqz", hopqz, "the hopqz program to run");
  app.add_option("--listen", port, "wait for a telnet caller on 127.0.0.1:PORT instead of a local logon");
  app.add_option("--design", design, "design selector: 1-5, R (random) or B (restore run)");
  app.add_option("--keep", keep, "build the BBS in this directory and keep it");
  app.add_option("--hopkor", hopkor, "the hopkor program to run");
  bool setup_only = false;
  app.add_flag("--setup-only", setup_only, "only build the sample BBS (in the --keep directory) and print the command");
  // Returns from main on a bad option or after --help, before a directory is made.
  CLI11_PARSE(app, argc, argv);

  fs::path root;
  if (keep.empty()) {
    std::string tmpl = (fs::temp_directory_path() / "hopgate-demo-XXXXXX").string();
    // mkdtemp replaces the six X in the buffer itself, so it needs a writable string, and tmpl
    // then holds the new directory's name.
    if (!mkdtemp(tmpl.data())) {
      std::perror("mkdtemp");
      return 1;
    }
    root = tmpl;
  } else {
    // Made absolute so that the printed cd command works from another directory too.
    root = fs::absolute(keep);
  }
  if (kind == "qz") {
    if (setup_only && keep.empty()) {
      std::fprintf(stderr, "hopgate-demo: --setup-only needs --keep DIR\n");
      return 2;
    }
    return RunQuarry(hopqz, root, port, design, setup_only, !keep.empty());
  }
  demo::SampleBbs bbs;
  bbs.baud = port ? 19200 : 0;
  if (std::string err = demo::WriteSampleBbs(root.string(), bbs); !err.empty()) {
    std::fprintf(stderr, "hopgate-demo: %s\n", err.c_str());
    return 1;
  }

  if (setup_only) {
    if (keep.empty()) {
      std::fprintf(stderr, "hopgate-demo: --setup-only needs --keep DIR\n");
      return 2;
    }
    // The temporary string built for the port lives until the end of the whole printf call, so its
    // c_str stays valid.
    std::printf("cd %s && KORVEN='C:\\KORVEN' %s%s 1 %s %s %s\n", root.c_str(), hopkor.c_str(),
                port ? (" --com 1=listen:127.0.0.1:" + std::to_string(port)).c_str() : "", design.c_str(),
                demo::kLogonFile, demo::kTempFile);
    return 0;
  }
  std::printf("A sample Korven BBS is in %s (drive C: for the door).\n", root.c_str());
  std::printf("Its logon file is %s; the door offers to hide it.\n\n", demo::kLogonFile);
  if (port) {
    std::printf("The door waits for a caller. In another terminal, connect with:\n\n    telnet 127.0.0.1 %d\n\n", port);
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
  if (isatty(STDIN_FILENO)) {
    std::printf("Press Enter to start...");
    std::fflush(stdout);
    int c;
    while ((c = std::getchar()) != '\n' && c != EOF) {
    }
  }

  int code = RunAndReport(hopkor, "HOPKOR", root, "KORVEN", "C:\\KORVEN", port, design);
  // RunDoor has waited for the door to end, so its files are no longer in use by it; a directory
  // given with --keep is left alone.
  if (keep.empty()) {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  // The shell sees the low eight bits, so the -1 of a failed fork shows as 255.
  return code;
}
