// HOPQZ on a machine: the modules' start order (the video routines, the
// serial layer, door kit B's start-up), the fast-logon flow and the exit
// code. The host side (options, lines, console) builds the machine and calls
// this.
#pragma once

namespace pc {
class Machine;
}

namespace hopqz {

// The program as the runner runs it; it ends by pc::Halt or a run-time error.
void Program(pc::Machine& m);
// Runs the program on the machine to its end; returns the DOS exit code.
int RunProgram(pc::Machine& m);

}  // namespace hopqz
