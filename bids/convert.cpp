/*
 * Completes a recording's description with what its file does not tell, then hands it to the
 * dataset. ConvertFile reads the description from the file, lets ApplyTarget put in what the user
 * gave and ApplySession what the session knew, and then prepares the dataset, copies the data and
 * writes the sidecars. The Recording is the one state these steps share, and each changes it in
 * place.
 */
#include "bids/convert.h"

#include <cmath>
#include <cstdio>

#include "bids/dataset.h"
#include "bids/file_description.h"

namespace tervola::bids {
namespace {

using Groups = std::array<bool, 4>;

// "groups A and C (channels 1-4, 9-12)", or empty for none.
std::string GroupsInWords(const Groups& groups) {
  // Group g covers channels 4g+1 to 4g+4: with groups 0 and 2 on, the letters become "A, C" and
  // the channels "1-4, 9-12". Two groups already make four letters' worth of text, so a size of 1
  // means a single group.
  std::string letters, channels;
  for (int g = 0; g < 4; ++g) {
    if (!groups[g]) continue;
    if (!letters.empty()) letters += ", ", channels += ", ";
    letters += static_cast<char>('A' + g);
    channels += std::to_string(4 * g + 1) + "-" + std::to_string(4 * g + 4);
  }
  if (letters.empty()) return "";
  return (letters.size() == 1 ? "group " : "groups ") + letters +
         " (channels " + channels + ")";
}

std::string SwitchInWords(const char* kind, const Groups& groups) {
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

// One virtual amplifier among several marks the whole recording as virtual. For real ones the
// manufacturer is emptied, and the hardware version comes from the first amplifier alone.
void DescribeAmplifiers(const std::vector<AmplifierFacts>& amplifiers,
                        Recording& recording) {
  bool any_virtual = false;
  recording.serial_numbers.clear();
  for (const AmplifierFacts& amplifier : amplifiers) {
    recording.serial_numbers.push_back(amplifier.serial);
    any_virtual |= amplifier.is_virtual;
  }
  recording.manufacturer = any_virtual ? "tervola (virtual amplifier)" : "";
  recording.model =
      any_virtual
          ? "virtual 16-channel amplifier"
          : "16-channel USB biosignal amplifier" +
                (amplifiers.empty() || amplifiers[0].hardware_version.empty()
                     ? std::string()
                     : ", hardware version " + amplifiers[0].hardware_version);
}

void ApplySession(const SessionFacts& facts, Recording& recording) {
  if (!facts.amplifiers.empty())
    DescribeAmplifiers(facts.amplifiers, recording);
  if (facts.reference)
    recording.reference = SwitchInWords("reference", *facts.reference);
  if (facts.ground) recording.ground = SwitchInWords("ground", *facts.ground);
  // The electrodes of the recorded channels, in scan order, as the file's
  // channels are.
  for (size_t i = 0; i < facts.channels.size() && i < recording.channels.size();
       ++i) {
    // Index i is the signal's place in the file, while the impedances are keyed by amplifier
    // channel: with channels {3, 7}, the second signal takes the impedance of electrode 7.
    auto measured = facts.impedance_ohm.find(facts.channels[i]);
    if (measured == facts.impedance_ohm.end()) continue;
    // To the ohm: the sidecar shows what the measurement can tell apart.
    const double kohm = std::round(measured->second) / 1000;
    Channel& channel = recording.channels[i];
    for (Electrode& electrode : recording.electrodes)
      if (electrode.name == channel.name) electrode.impedance_kohm = kohm;
    // A value equal to the limit passes. The negated comparison also marks a channel whose
    // impedance is not a number, which a plain "greater than" would let through.
    if (facts.bad_above_kohm && !(kohm <= *facts.bad_above_kohm)) {
      channel.bad = true;
      channel.status_description =
          "impedance " + Kiloohm(kohm) + " kOhm above " +
          Kiloohm(*facts.bad_above_kohm) + " kOhm before the recording";
    }
  }
}

void ApplyTarget(const Target& target, Recording& recording) {
  recording.entities = target.entities;
  if (target.age_years) recording.participant.age_years = target.age_years;
  if (!target.sex.empty()) recording.participant.sex = target.sex;
  // Without a frequency from the user, the notch filter's stands in for the power line's.
  recording.power_line_frequency_hz =
      target.line_frequency_hz ? target.line_frequency_hz : recording.notch_hz;
  if (!target.software_version.empty())
    recording.software_versions = "tervola " + target.software_version;
}

bool ConvertFile(const std::string& path, const Target& target,
                 const SessionFacts& facts, std::string* data_file,
                 std::string* error) {
  auto recording = DescribeFile(path, error);
  if (!recording) return false;
  ApplyTarget(target, *recording);
  ApplySession(facts, *recording);
  *data_file =
      DataFile(target.root, target.entities, recording->data_extension);
  // Each step runs only if the one before succeeded, so a refused recording is neither copied nor
  // described. The name in data_file is set before them and says nothing about success.
  return PrepareRecording(target.root, target.entities,
                          recording->data_extension, target.replace, error) &&
         CopyDataFile(path, target.root, target.entities,
                      recording->data_extension, target.replace, error) &&
         WriteRecording(target.root, *recording, target.replace, error);
}

}  // namespace tervola::bids
