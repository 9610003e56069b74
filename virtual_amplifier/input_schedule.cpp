/*
 * Turns a text setting into timed steps plus one pulse train, and works out the value at a scan.
 * The parser splits at commas and then at colons, refuses the whole text at its first bad item,
 * and sorts the steps by time, an order ValueAt relies on. ValueAt converts each time to the first
 * scan that shows it, takes the latest step begun, and or's in the pulse covering the scan.
 */
#include "virtual_amplifier/input_schedule.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "platform/platform.h"

namespace tervola::virtual_amplifier {
namespace {

// The first scan at or after `seconds`, allowing for the rounding of a
// time that is meant to fall on a scan.
uint64_t FirstScanAt(double seconds, double rate) {
  // In doubles 0.07 * 100 comes out just above 7, and ceil alone would give scan 8; taking off a
  // millionth of a scan gives 7.
  return static_cast<uint64_t>(std::ceil(seconds * rate - 1e-6));
}

std::optional<double> Seconds(const std::string& text) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // strtod reads empty text as 0 with `end` at the terminator, so emptiness needs its own test; it
  // also accepts "inf" and "nan".
  if (text.empty() || *end != '\0' || !std::isfinite(value) || value < 0)
    return std::nullopt;
  return value;
}

std::optional<uint8_t> LineValue(const std::string& text) {
  const auto value = platform::ParseSettingNumber(text);
  if (!value || *value > 15) return std::nullopt;
  return static_cast<uint8_t>(*value);
}

std::vector<std::string> Split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t at = text.find(separator, start);
    // With no separator left, `at` is npos and substr clips the huge count to the end of the text.
    // Empty text thus gives one empty part, which ParseInputSchedule refuses.
    std::string part(text.substr(start, at - start));
    part.erase(0, part.find_first_not_of(" \t"));
    part.erase(part.find_last_not_of(" \t") + 1);
    parts.push_back(part);
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

}  // namespace

uint8_t InputSchedule::ValueAt(uint64_t scan, double rate) const {
  uint8_t value = 0;
  for (const Step& step : steps) {
    // Needs the steps in time order: the first one not yet begun ends the search.
    if (scan < FirstScanAt(step.seconds, rate)) break;
    value = step.value;
  }
  if (pulse_period_s > 0 && rate > 0) {
    const double seconds = static_cast<double>(scan) / rate;
    // The pulse that may cover the scan: the last one begun by its time.
    for (double k = std::floor(seconds / pulse_period_s) + 1; k >= 1; --k) {
      // With period 1, length 0.1 and rate 1000, scan 2050 starts at k = 3, whose onset, scan
      // 3000, is still ahead; k = 2 covers scans 2000 to 2099, so the pulse shows. Starting one
      // above the floor catches an onset that rounding puts slightly late.
      const double onset = k * pulse_period_s;
      if (scan < FirstScanAt(onset, rate)) continue;
      if (scan < FirstScanAt(onset + pulse_length_s, rate))
        value |= pulse_value;
      break;
    }
  }
  return value;
}

std::optional<InputSchedule> ParseInputSchedule(std::string_view text) {
  InputSchedule schedule;
  for (const std::string& item : Split(text, ',')) {
    const std::vector<std::string> fields = Split(item, ':');
    if (fields.size() == 4 && fields[0] == "every") {
      auto period = Seconds(fields[1]), length = Seconds(fields[2]);
      auto value = LineValue(fields[3]);
      if (!period || !length || !value || *period <= 0 || *length >= *period)
        return std::nullopt;
      // A second "every" item replaces the first, as there is room for one train only.
      schedule.pulse_period_s = *period;
      schedule.pulse_length_s = *length;
      schedule.pulse_value = *value;
    } else if (fields.size() == 2) {
      auto seconds = Seconds(fields[0]);
      auto value = LineValue(fields[1]);
      if (!seconds || !value) return std::nullopt;
      schedule.steps.push_back({*seconds, *value});
    } else {
      return std::nullopt;
    }
  }
  // Stable, so that of two steps at the same time the one later in the text wins in ValueAt.
  std::stable_sort(
      schedule.steps.begin(), schedule.steps.end(),
      [](const InputSchedule::Step& a, const InputSchedule::Step& b) {
        return a.seconds < b.seconds;
      });
  return schedule;
}

}  // namespace tervola::virtual_amplifier
