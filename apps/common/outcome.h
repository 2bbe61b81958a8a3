// What a program gathers of its run for the host's outcome line: the flow's
// facts as its view of the kit sees them go by, and how the run ended.
#pragma once
#include <string>
#include <utility>

#include "host/log.h"

namespace apps {

struct Outcome {
  host::DoorReport facts;     // selector, design, answer and rename
  bool flow_started = false;  // the kit's start-up is done
  bool flow_ended = false;    // the flow came to its own end
  std::string kit_end;        // how the kit ended the program, when it did

  // The report for the host: the facts, and how the run ended.
  void Fill(host::DoorReport& report) const {
    std::vector<std::string> messages = std::move(report.sysop_messages);
    report = facts;
    report.sysop_messages = std::move(messages);
    if (flow_ended)
      report.ended.clear();
    else if (!flow_started || facts.rename_error != 0 || kit_end.empty())
      report.ended = "error";  // a start-up failure or a run-time error
    else
      report.ended = kit_end;
  }
};

}  // namespace apps
