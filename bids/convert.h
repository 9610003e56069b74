// Recordings into a dataset: where they go, what the user adds to what the
// file tells, and the conversion of a file recorded before.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bids/recording.h"

namespace tervola::bids {

struct Target {
  std::string root;
  Entities entities;
  bool replace = false;  // a recording already in the dataset is replaced
  std::optional<double> line_frequency_hz;
  std::optional<int> age_years;
  std::string sex;  // "M", "F", or empty: as the file says
  std::string software_version;
};

// One amplifier that recorded.
struct AmplifierFacts {
  std::string serial;
  bool is_virtual = false;
  std::string hardware_version;  // empty when not known
};

// What the recording knew that its file does not say. Empty parts leave
// the file's description as it is.
struct SessionFacts {
  std::vector<AmplifierFacts> amplifiers;  // in the order they recorded
  // The groups (A to D) whose reference and ground switches were on; none
  // outside measure mode, where the switches do not apply.
  std::optional<std::array<bool, 4>> reference, ground;
  // The amplifier channel (1 to 16) of each of the file's signals, in
  // order: the electrodes the impedances belong to.
  std::vector<int> channels;
  std::map<int, double> impedance_ohm;   // measured before, by electrode
  std::optional<double> bad_above_kohm;  // such channels are marked bad
};

// The amplifiers into a recording's description: their serials, and the
// maker and model, which say so for a virtual amplifier.
void DescribeAmplifiers(const std::vector<AmplifierFacts>& amplifiers,
                        Recording& recording);

// What the session knew, into a recording's description.
void ApplySession(const SessionFacts& facts, Recording& recording);

// What the user gave, into a recording's description: the entities, the
// participant, and the power line's frequency (the notch filter's when
// not given).
void ApplyTarget(const Target& target, Recording& recording);

// Converts the BDF+/EDF+ file at `path` into a recording of the dataset:
// the file copied under its BIDS name, its sidecars (with what `facts`
// add), and its rows in the dataset's tables; `data_file` names the copy.
// False with the reason; a recording already in the dataset is refused
// unless `target.replace`.
bool ConvertFile(const std::string& path, const Target& target,
                 const SessionFacts& facts, std::string* data_file,
                 std::string* error);

}  // namespace tervola::bids
