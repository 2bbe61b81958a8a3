// HOPQZ on a machine: the modules' start order (the video routines, the
// serial layer, door kit B's start-up), the fast-logon flow and the exit
// code. The host side (options, lines, console) builds the machine and calls
// this.
#pragma once
#include <string>
#include <vector>

namespace pc {
class Machine;
}
namespace apps {
struct Outcome;
}
namespace host {
struct DoorReport;
}

namespace hopqz {

// The program as the runner runs it; it ends by pc::Halt or a run-time error.
void Program(pc::Machine& m);
// The same, with what it did gathered in `outcome` (null: nowhere).
void ProgramWithOutcome(pc::Machine& m, apps::Outcome* outcome);
// The host's report of a run from what Program gathered in `outcome`.
void Report(const apps::Outcome& outcome, host::DoorReport& report);
// The node number the door's start-up reads from its first parameter
// (1..255), or 0 when that names no node; for the host before the program runs.
int NodeNumber(const std::vector<std::string>& door_args);

}  // namespace hopqz
