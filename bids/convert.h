// Recordings into a dataset: where they go, what the user adds to what the
// file tells, and the conversion of a file recorded before.
#pragma once

#include <optional>
#include <string>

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

// What the user gave, into a recording's description: the entities, the
// participant, and the power line's frequency (the notch filter's when
// not given).
void ApplyTarget(const Target& target, Recording& recording);

// Converts the BDF+/EDF+ file at `path` into a recording of the dataset:
// the file copied under its BIDS name, its sidecars, and its rows in the
// dataset's tables; `data_file` names the copy. False with the reason; a
// recording already in the dataset is refused unless `target.replace`.
bool ConvertFile(const std::string& path, const Target& target,
                 std::string* data_file, std::string* error);

}  // namespace tervola::bids
