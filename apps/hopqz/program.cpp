#include "apps/hopqz/program.h"

#include <algorithm>

#include "apps/common/machine_flow_kit.h"
#include "core/flow.h"
#include "kit_b/kit.h"
#include "pc/machine.h"

namespace hopqz {

namespace {

// The fast-logon flow's view of door kit B.
class FlowKit : public apps::MachineFlowKit {
 public:
  FlowKit(pc::Machine& m, kit_b::Kit& kit, apps::Outcome* outcome) : MachineFlowKit(m, outcome), kit_(kit) {}

  const core::ProgramVariant& variant() const override { return core::kHopqz; }
  void DoorWrite(std::string_view text) override { kit_.DoorWrite(text); }
  void DoorWriteLn(std::string_view text) override { kit_.DoorWriteLn(text); }
  void DoorWriteRawLn(std::string_view text) override { kit_.DoorWriteRawLn(text); }
  void DoorPause() override { kit_.DoorPause(); }
  // An answer line of at most one character; a bare Enter is no answer.
  char ReadAnswer() override {
    const common::Text line = kit_.DoorReadLine(1);
    return Answered(line.empty() ? char(0) : line[0]);
  }
  bool FileExists(std::string_view path) override { return kit_.KitFileExists(path); }

 private:
  kit_b::Kit& kit_;
};

}  // namespace

void Program(pc::Machine& m) { ProgramWithOutcome(m, nullptr); }

void ProgramWithOutcome(pc::Machine& m, apps::Outcome* outcome) {
  // The video routines and the serial layer's three modules start first;
  // the kit's end-of-program step joins the exit chain with the kit.
  std::shared_ptr<kit_b::Kit> kit = kit_b::Kit::Start(m);
  // The tick count when the flow starts, for the exit step below.
  auto flow_ticks = std::make_shared<uint32_t>(0);
  if (outcome) {
    // On the exit chain: when the kit ended the program, its shut-down door
    // record and clocks tell why (the kit shows no reason). Only the sysop's
    // Alt-X or Alt-H ends the door before the idle limit; after it, a
    // sysop's key and the idle limit look alike, and the idle limit is taken.
    m.runner().AddExitProc([outcome, flow_ticks, weak = std::weak_ptr<kit_b::Kit>(kit)] {
      std::shared_ptr<kit_b::Kit> k = weak.lock();
      if (!k || !outcome->flow_started || outcome->flow_ended) return;
      if (k->door_info().CARRIERLOST())
        outcome->kit_end = "carrier lost";
      else if (k->door_info().TIMELEFT() <= 0 || k->ElapsedSeconds(*flow_ticks) >= kit_b::Kit::kIdleLimit)
        outcome->kit_end = "time out";
      else
        outcome->kit_end = "sysop key";
    });
  }
  kit->DoorInit();
  *flow_ticks = kit->Ticks();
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
  return kit_b::Kit::NodeNumberOf(first.substr(0, first.find(' ')));
}

void Report(const apps::Outcome& outcome, host::DoorReport& report) { outcome.Fill(report); }

}  // namespace hopqz
