// The digital input lines driven by a script instead of by a test: the
// value the lines show, in time from the start of each recording, as steps
// (from a time on, a value) and as a train of pulses (every PERIOD seconds,
// from PERIOD on, a value for LENGTH seconds). The scans' trigger value is
// the lines the host set (outputs and SetDigitalInputs) or'ed with the
// script's value at the scan's time, n / rate for scan n.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tervola::virtual_amplifier {

struct InputSchedule {
  struct Step {
    double seconds;
    uint8_t value;  // 0 to 15
  };
  std::vector<Step> steps;    // by time
  double pulse_period_s = 0;  // 0: no pulses
  double pulse_length_s = 0;
  uint8_t pulse_value = 0;

  bool empty() const { return steps.empty() && pulse_period_s <= 0; }
  // The script's value at scan `scan` of a recording at `rate` scans per
  // second: the scan at or after a time is the first one that shows it.
  uint8_t ValueAt(uint64_t scan, double rate) const;
};

// The setting's text: items separated by commas, each either SECONDS:VALUE
// (a step) or every:PERIOD:LENGTH:VALUE (the pulses), such as
// "2.0:1,2.5:0,6.0:2" or "every:1:0.1:4". Nothing when an item is
// malformed, a time negative, a value beyond 15, or a pulse not shorter
// than its period.
std::optional<InputSchedule> ParseInputSchedule(std::string_view text);

}  // namespace tervola::virtual_amplifier
