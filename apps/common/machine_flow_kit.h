// What the fast-logon flow's view of a door kit does on the machine rather
// than through the kit: the sysop's local line, stuffing keys into
// the BIOS keyboard buffer, renaming a file, the command line and the time of
// day. Each program's own view adds the kit's calls on top. What the flow
// reads and does goes into the run's Outcome as it goes by.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "apps/common/outcome.h"
#include "core/door_kit.h"
#include "core/flow.h"
#include "pc/crt.h"
#include "pc/dos.h"
#include "pc/dos_file.h"
#include "pc/machine.h"

namespace apps {

class MachineFlowKit : public core::DoorKit {
 public:
  MachineFlowKit(pc::Machine& m, Outcome* outcome) : m_(m), outcome_(outcome ? outcome : &unused_) {}

  void LocalLine(std::string_view text) override { m_.crt().SysopLine(text); }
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
    host::DoorReport& r = outcome_->facts;
    r.rename_tried = true;
    r.rename_from = from;
    r.rename_to = to;
    r.rename_error = file.Rename(to);
    pc::IoCheck(r.rename_error);
  }
  int ParamCount() override { return m_.dos().ParamCount(); }
  std::string ParamStr(int i) override {
    std::string value = m_.dos().ParamStr(i);
    // The selector: the flow reads it first, and a digit is the design.
    if (i == 2 && !outcome_->facts.has_selector) {
      outcome_->facts.has_selector = ParamCount() >= 2;
      outcome_->facts.selector = value;
      if (value.size() == 1 && value[0] >= '1' && value[0] <= '5') outcome_->facts.design = value[0] - '0';
    }
    return value;
  }
  // The flow asks for the time only to draw the random design.
  core::TimeOfDay GetTime() override {
    core::TimeOfDay t;
    m_.dos().GetTime(t.hour, t.minute, t.second, t.hundredths);
    outcome_->facts.design = core::RandomDesign(t);
    return t;
  }

 protected:
  // The caller's answer as the flow gets it.
  char Answered(char answer) {
    outcome_->facts.answered = true;
    outcome_->facts.answer = answer;
    return answer;
  }
  pc::Machine& m_;

 private:
  Outcome unused_;
  Outcome* outcome_;
};

}  // namespace apps
