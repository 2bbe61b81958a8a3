// hopkor [host options] NODE SELECTOR LOGONFILE TEMPFILE
#include "apps/hopkor/program.h"
#include "host/launcher.h"

// Bundles the door's body and node-number parser into one record, then lets the host launcher run
// it and supply the exit code.
int main(int argc, char** argv) {
  // Program passes a null Outcome, so this run gathers no facts about how it ended.
  host::Program program{"hopkor", "C:\\HOPKOR.EXE",
                        "NODE SELECTOR LOGONFILE TEMPFILE   (KORVEN=C:\\KORVEN in the environment)",
                        [](pc::Machine& m) { hopkor::Program(m); }, &hopkor::NodeNumber};
  return host::Launch(program, argc, argv);
}
