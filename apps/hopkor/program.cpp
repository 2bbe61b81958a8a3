#include "apps/hopkor/program.h"

#include "apps/common/machine_flow_kit.h"
#include "core/flow.h"
#include "kit_a/kit.h"
#include "pc/machine.h"

namespace hopkor {

namespace {

// The fast-logon flow's view of door kit A.
class FlowKit : public apps::MachineFlowKit {
 public:
  FlowKit(pc::Machine& m, kit_a::Kit& kit) : MachineFlowKit(m), kit_(kit) {}

  const core::ProgramVariant& variant() const override { return core::kHopkor; }
  void DoorWrite(std::string_view text) override { kit_.DoorWrite(text); }
  void DoorWriteLn(std::string_view text) override { kit_.DoorWriteLn(text); }
  void DoorWriteRawLn(std::string_view text) override { kit_.DoorWriteRawLn(text); }
  void DoorPause() override { kit_.DoorPause(); }
  char ReadAnswer() override { return char(kit_.DoorGetKey()); }
  bool FileExists(std::string_view path) override { return kit_.FileExists(path); }

 private:
  kit_a::Kit& kit_;
};

}  // namespace

void Program(pc::Machine& m) {
  // The local console is the program's standard input and output from the
  // start; the kit's end-of-program step joins the exit chain with the kit.
  std::shared_ptr<kit_a::Kit> kit = kit_a::Kit::Start(m);
  kit->comm().UartReset();
  kit->DoorInit();
  FlowKit flow(m, *kit);
  pc::Halt(core::RunFastLogon(flow));
}

int RunProgram(pc::Machine& m) {
  return m.Run([&m] { Program(m); });
}

}  // namespace hopkor
