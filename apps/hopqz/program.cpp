#include "apps/hopqz/program.h"

#include "core/door_kit.h"
#include "core/flow.h"
#include "kit_b/kit.h"
#include "pc/machine.h"

namespace hopqz {

namespace {

// The fast-logon flow's view of door kit B.
class FlowKit : public core::DoorKit {
 public:
  FlowKit(pc::Machine& m, kit_b::Kit& kit) : m_(m), kit_(kit) {}

  const core::ProgramVariant& variant() const override { return core::kHopqz; }
  void DoorWrite(std::string_view text) override { kit_.DoorWrite(text); }
  void DoorWriteLn(std::string_view text) override { kit_.DoorWriteLn(text); }
  void DoorWriteRawLn(std::string_view text) override { kit_.DoorWriteRawLn(text); }
  void DoorPause() override { kit_.DoorPause(); }
  // An answer line of at most one character; a bare Enter is no answer.
  char ReadAnswer() override {
    const common::Text line = kit_.DoorReadLine(1);
    return line.empty() ? char(0) : line[0];
  }
  void LocalLine(std::string_view text) override { m_.crt().SysopLine(text); }
  bool FileExists(std::string_view path) override { return kit_.KitFileExists(path); }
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
  kit_b::Kit& kit_;
};

}  // namespace

void Program(pc::Machine& m) {
  // The video routines and the serial layer's three modules start first;
  // the kit's end-of-program step joins the exit chain with the kit.
  std::shared_ptr<kit_b::Kit> kit = kit_b::Kit::Start(m);
  kit->DoorInit();
  FlowKit flow(m, *kit);
  pc::Halt(core::RunFastLogon(flow));
}

int RunProgram(pc::Machine& m) {
  return m.Run([&m] { Program(m); });
}

}  // namespace hopqz
