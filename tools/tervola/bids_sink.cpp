/*
 * Collects what a session knew and, when it ends, merges it with a description read from the
 * finished data file to write the dataset entry. Open must run first, because Close uses the
 * session information it stored.
 */
#include "bids_sink.h"

#include <array>

#include "bids/convert.h"
#include "bids/dataset.h"
#include "bids/file_description.h"

namespace tervola::tool {
namespace {

std::array<bool, 4> Groups(const GroupFlags& flags) {
  std::array<bool, 4> groups{};
  // Flags of 1, 0, 0, 2 become true, false, false, true.
  for (int g = 0; g < 4; ++g) groups[g] = flags.group[g] != 0;
  return groups;
}

}  // namespace

bids::SessionFacts SessionFacts(const session::SessionInfo& info,
                                const MeasuredImpedances& impedances) {
  bids::SessionFacts facts;
  for (const session::AmplifierInfo& amplifier : info.amplifiers)
    facts.amplifiers.push_back(
        {amplifier.serial,
         amplifier.is_virtual || amplifier.backend == "virtual",
         amplifier.hardware_version});
  facts.impedance_ohm = impedances.ohm;
  facts.bad_above_kohm = impedances.bad_above_kohm;
  // Without a plan, the reference, ground and channels stay at their defaults; the first two are
  // also left so outside measure mode.
  if (!info.plan) return facts;
  if (info.plan->mode == session::kMeasureMode) {
    facts.reference = Groups(info.plan->reference);
    facts.ground = Groups(info.plan->ground);
  }
  facts.channels.assign(info.plan->channels.begin(), info.plan->channels.end());
  return facts;
}

bool BidsSink::Open(const session::SessionInfo& info, std::string*) {
  info_ = info;
  return true;
}

bool BidsSink::Close(const session::SessionEnd&, std::string* error) {
  const BiosignalFile& file = file_.file();
  // A recording that left no file or no scans is a success, but written() stays false.
  if (!file.at_target() || file.scans_written() == 0) return true;
  auto recording = bids::DescribeFile(file.target(), error);
  if (!recording) return false;
  bids::ApplyTarget(target_, *recording);
  bids::ApplySession(SessionFacts(info_, impedances_), *recording);
  written_ =
      bids::WriteRecording(target_.root, *recording, target_.replace, error);
  return written_;
}

}  // namespace tervola::tool
