// Starts a door program on the model PC from a Linux command line: host
// options, drives, lines, console, the machine, the dumps at exit. Returns
// the process exit code (the DOS exit code, 64 for bad host options, 1
// when the host cannot provide what the run needs, 128 + the signal when a
// stop signal ended it).
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/programs.h"
#include "host/log.h"
#include "host/options.h"

namespace pc {
class Machine;
}

namespace host {

struct Program {
  // The program's name, DOS path, environment and the records a drop file
  // gives it.
  const common::ProgramFacts& facts;
  std::function<void(pc::Machine&)> run;
  // The node number the door finds in its parameters, 0 when they name none
  // (%N of --console listen:PATH); unset: 0.
  std::function<int(const std::vector<std::string>& door_args)> node_number;
  // Whether the door's parameters ask for a run that never opens the
  // caller's line (the restore run); unset: none. An attached line such a
  // run leaves alone is no cause for a notice.
  std::function<bool(const std::vector<std::string>& door_args)> restore_run;
  // After the run: what the door did, for the log's outcome line; unset:
  // nothing but the exit code and how the run ended.
  std::function<void(DoorReport&)> report;
};

// Runs the program on a model PC as the command line says; returns the exit
// code. The process is to end right after it (the programs' main calls
// _Exit): the model's memory is left to the kernel to take back at exit.
int Launch(const Program& program, int argc, char** argv);

}  // namespace host
