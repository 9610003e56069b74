// How `tervola impedance` judges an electrode's impedance, shared with the
// impedance map of `tervola view`.
#pragma once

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

}  // namespace tervola::tool
