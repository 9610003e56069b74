#include "bids_sink.h"

#include <cmath>

#include "bids/dataset.h"
#include "bids/file_description.h"

namespace tervola::tool {
namespace {

// "groups A and C (channels 1-4, 9-12)", or empty for none.
std::string GroupsInWords(const GroupFlags& groups) {
  std::string letters, channels;
  for (int g = 0; g < 4; ++g) {
    if (!groups.group[g]) continue;
    if (!letters.empty()) letters += ", ", channels += ", ";
    letters += static_cast<char>('A' + g);
    channels += std::to_string(4 * g + 1) + "-" + std::to_string(4 * g + 4);
  }
  if (letters.empty()) return "";
  return (letters.size() == 1 ? "group " : "groups ") + letters +
         " (channels " + channels + ")";
}

std::string SwitchInWords(const char* kind, const GroupFlags& groups) {
  const std::string on = GroupsInWords(groups);
  if (on.empty()) return std::string("no group's ") + kind + " switch on";
  return std::string("the ") + kind + " switch of " + on;
}

std::string Kiloohm(double kohm) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", kohm);
  return text;
}

}  // namespace

void DescribeSession(const session::SessionInfo& info,
                     const MeasuredImpedances& impedances,
                     bids::Recording& recording) {
  bool any_virtual = false;
  recording.serial_numbers.clear();
  for (const session::AmplifierInfo& amplifier : info.amplifiers) {
    recording.serial_numbers.push_back(amplifier.serial);
    any_virtual |= amplifier.is_virtual || amplifier.backend == "virtual";
  }
  recording.manufacturer = any_virtual ? "tervola (virtual amplifier)" : "";
  recording.model =
      any_virtual ? "virtual 16-channel amplifier"
                  : "16-channel USB biosignal amplifier" +
                        (info.amplifiers.empty() ||
                                 info.amplifiers[0].hardware_version.empty()
                             ? std::string()
                             : ", hardware version " +
                                   info.amplifiers[0].hardware_version);
  if (info.plan && info.plan->mode == session::kMeasureMode) {
    recording.reference = SwitchInWords("reference", info.plan->reference);
    recording.ground = SwitchInWords("ground", info.plan->ground);
  }
  if (!info.plan) return;
  // The electrodes of the recorded channels, in scan order, as the file's
  // channels are.
  for (size_t i = 0;
       i < info.plan->channels.size() && i < recording.channels.size(); ++i) {
    auto measured = impedances.ohm.find(info.plan->channels[i]);
    if (measured == impedances.ohm.end()) continue;
    // To the ohm: the sidecar shows what the measurement can tell apart.
    const double kohm = std::round(measured->second) / 1000;
    bids::Channel& channel = recording.channels[i];
    for (bids::Electrode& electrode : recording.electrodes)
      if (electrode.name == channel.name) electrode.impedance_kohm = kohm;
    if (impedances.bad_above_kohm && !(kohm <= *impedances.bad_above_kohm)) {
      channel.bad = true;
      channel.status_description =
          "impedance " + Kiloohm(kohm) + " kOhm above " +
          Kiloohm(*impedances.bad_above_kohm) + " kOhm before the recording";
    }
  }
}

bool BidsSink::Open(const session::SessionInfo& info, std::string*) {
  info_ = info;
  return true;
}

bool BidsSink::Close(const session::SessionEnd&, std::string* error) {
  const BiosignalFile& file = file_.file();
  if (!file.at_target() || file.scans_written() == 0) return true;
  auto recording = bids::DescribeFile(file.target(), error);
  if (!recording) return false;
  bids::ApplyTarget(target_, *recording);
  DescribeSession(info_, impedances_, *recording);
  written_ =
      bids::WriteRecording(target_.root, *recording, target_.replace, error);
  return written_;
}

}  // namespace tervola::tool
