// hopqz [host options] NODE SELECTOR LOGONFILE TEMPFILE
#include "apps/hopqz/program.h"
#include "host/launcher.h"

int main(int argc, char** argv) {
  // NodeNumber needs no machine and gives 0 outside 1..255.
  host::Program program{"hopqz", "C:\\HOPQZ.EXE",
                        "NODE SELECTOR LOGONFILE TEMPFILE   (SYSTEM=C:\\QZ in the environment)",
                        [](pc::Machine& m) { hopqz::Program(m); }, &hopqz::NodeNumber};
  // Returning from main also destroys static objects and flushes the C streams.
  return host::Launch(program, argc, argv);
}
