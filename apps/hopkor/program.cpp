#include "apps/hopkor/program.h"

#include <string_view>

#include "apps/common/machine_flow_kit.h"
#include "core/flow.h"
#include "kit_a/kit.h"
#include "pc/machine.h"

namespace hopkor {

namespace {

// The fast-logon flow's view of door kit A.
class FlowKit : public apps::MachineFlowKit {
 public:
  FlowKit(pc::Machine& m, kit_a::Kit& kit, apps::Outcome* outcome) : MachineFlowKit(m, outcome), kit_(kit) {}

  const core::ProgramVariant& variant() const override { return core::kHopkor; }
  void DoorWrite(std::string_view text) override { kit_.DoorWrite(text); }
  void DoorWriteLn(std::string_view text) override { kit_.DoorWriteLn(text); }
  void DoorWriteRawLn(std::string_view text) override { kit_.DoorWriteRawLn(text); }
  void DoorPause() override { kit_.DoorPause(); }
  char ReadAnswer() override { return Answered(char(kit_.DoorGetKey())); }
  bool FileExists(std::string_view path) override { return kit_.FileExists(path); }

 private:
  kit_a::Kit& kit_;
};

}  // namespace

void Program(pc::Machine& m) { ProgramWithOutcome(m, nullptr); }

void ProgramWithOutcome(pc::Machine& m, apps::Outcome* outcome) {
  // The local console is the program's standard input and output from the
  // start; the kit's end-of-program step joins the exit chain with the kit.
  std::shared_ptr<kit_a::Kit> kit = kit_a::Kit::Start(m);
  kit->comm().UartReset();
  kit->DoorInit();
  if (outcome) outcome->flow_started = true;
  FlowKit flow(m, *kit, outcome);
  // The end of the program's body: Halt with the flow's code, by returning.
  m.runner().SetReturnCode(core::RunFastLogon(flow));
  if (outcome) outcome->flow_ended = true;
}

int NodeNumber(const std::vector<std::string>& door_args) {
  if (door_args.empty()) return 0;
  // Parameter 1 is the first word of the command tail.
  const std::string_view first = door_args.front();
  return kit_a::Kit::NodeNumberOf(first.substr(0, first.find(' ')));
}

void Report(const apps::Outcome& outcome, host::DoorReport& report) {
  // The kit ends the program itself with a line for the sysop that says why.
  struct Reason {
    std::string_view text, ended;
  };
  static constexpr Reason kReasons[] = {
      {"Lost carrier", "carrier lost"}, {"User timeout", "time out"}, {"Usertime expired", "time out"},
      {"Sysop hangup.", "sysop key"},   {"Sysop exit.", "sysop key"}, {"Forced logoff", "event"},
  };
  apps::Outcome seen = outcome;
  for (const std::string& line : report.sysop_messages)
    for (const Reason& r : kReasons)
      if (line.ends_with(r.text)) seen.kit_end = r.ended;
  seen.Fill(report);
}

}  // namespace hopkor
