// How `tervola impedance` judges an electrode's impedance, shared with the
// impedance map of `tervola view`.
#pragma once

#include "console.h"

namespace tervola::tool {

struct Thresholds {
  double good_kohm = 10;
  double fair_kohm = 25;
  double open_kohm = 500;
};

enum class Verdict { kGood, kFair, kPoor, kOpen, kNoSignal };

Verdict Judge(double ohm, const Thresholds& thresholds);
// "good", "fair", "poor", "open" or "no signal".
const char* VerdictName(Verdict verdict);

// The table of measured impedances on the console's output: its header,
// then one row per electrode with its kOhm and verdict (in colour on a
// terminal).
void PrintImpedanceHeader(const Console& console);
void PrintImpedance(const Console& console, int electrode, double ohm,
                    const Thresholds& thresholds);

}  // namespace tervola::tool
