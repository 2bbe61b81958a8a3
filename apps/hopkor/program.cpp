#include "apps/hopkor/program.h"

#include "core/door_kit.h"
#include "core/flow.h"
#include "kit_a/kit.h"
#include "pc/machine.h"

namespace hopkor {

namespace {

// The fast-logon flow's view of door kit A.
class FlowKit : public core::DoorKit {
 public:
  FlowKit(pc::Machine& m, kit_a::Kit& kit) : m_(m), kit_(kit) {}

  const core::ProgramVariant& variant() const override { return core::kHopkor; }
  void DoorWrite(std::string_view text) override { kit_.DoorWrite(text); }
  void DoorWriteLn(std::string_view text) override { kit_.DoorWriteLn(text); }
  void DoorWriteRawLn(std::string_view text) override { kit_.DoorWriteRawLn(text); }
  void DoorPause() override { kit_.DoorPause(); }
  char ReadAnswer() override { return char(kit_.DoorGetKey()); }
  void LocalLine(std::string_view text) override { m_.crt().SysopLine(text); }
  bool FileExists(std::string_view path) override { return kit_.FileExists(path); }
  void StuffKeys(std::string_view keys) override {
    for (char c : keys) {
      pc::Regs r;
      r.set_ah(0x05);  // store a keystroke: scan code 0 in CH, the character in CL
      r.set_cl(uint8_t(c));
      m_.Intr(0x16, r);
    }
  }
  void Rename(std::string_view from, std::string_view to) override {
    pc::File file;
    file.Assign(m_.dos(), from);
    pc::IoCheck(file.Rename(to));
  }
  int ParamCount() override { return m_.dos().ParamCount(); }
  std::string ParamStr(int i) override { return m_.dos().ParamStr(i); }
  core::TimeOfDay GetTime() override {
    core::TimeOfDay t;
    m_.dos().GetTime(t.hour, t.minute, t.second, t.hundredths);
    return t;
  }

 private:
  pc::Machine& m_;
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
