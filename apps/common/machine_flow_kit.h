// What the fast-logon flow's view of a door kit does on the machine rather
// than through the kit: the sysop's local line, stuffing keys into
// the BIOS keyboard buffer, renaming a file, the command line and the time of
// day. Each program's own view adds the kit's calls on top.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/door_kit.h"
#include "pc/machine.h"

namespace apps {

class MachineFlowKit : public core::DoorKit {
 public:
  explicit MachineFlowKit(pc::Machine& m) : m_(m) {}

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
    pc::IoCheck(file.Rename(to));
  }
  int ParamCount() override { return m_.dos().ParamCount(); }
  std::string ParamStr(int i) override { return m_.dos().ParamStr(i); }
  core::TimeOfDay GetTime() override {
    core::TimeOfDay t;
    m_.dos().GetTime(t.hour, t.minute, t.second, t.hundredths);
    return t;
  }

 protected:
  pc::Machine& m_;
};

}  // namespace apps
