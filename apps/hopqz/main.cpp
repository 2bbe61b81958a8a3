// hopqz [host options] NODE SELECTOR LOGONFILE TEMPFILE
#include <cstdio>
#include <cstdlib>

#include "apps/common/outcome.h"
#include "apps/common/restore_run.h"
#include "apps/hopqz/program.h"
#include "host/launcher.h"

int main(int argc, char** argv) {
  apps::Outcome outcome;
  host::Program program{common::kHopqz, [&outcome](pc::Machine& m) { hopqz::ProgramWithOutcome(m, &outcome); },
                        &hopqz::NodeNumber, &apps::IsRestoreRun,
                        [&outcome](host::DoorReport& report) { hopqz::Report(outcome, report); }};
  const int code = host::Launch(program, argc, argv);
  // Every file and line is closed by now; with the C streams flushed the
  // process ends without the destructors of static objects, which only free
  // what the kernel frees at once.
  std::fflush(nullptr);
  std::_Exit(code);
}
