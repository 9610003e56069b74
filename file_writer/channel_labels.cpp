/*
 * Makes the signal labels of a recording, either from a fixed table of electrode positions looked
 * up by channel number or from a comma-separated list. Both ways put the same prefix before a bare
 * position, and a list is refused at its first bad entry, before its length is compared with the
 * channel count.
 */
#include "channel_labels.h"

#include <algorithm>
#include <array>
#include <set>

namespace tervola::tool {
namespace {

constexpr size_t kLabelWidth = 16;
constexpr size_t kChannels = 16;
constexpr std::string_view kEegPrefix = "EEG ";

// The sixteen lateral positions of the 10-20 system, left before right
// from front to back: the montage the virtual amplifier's signals follow.
constexpr std::array<std::string_view, kChannels> kTenTwenty = {
    "Fp1", "Fp2", "F7", "F3", "F4", "F8", "T7", "C3",
    "C4",  "T8",  "P7", "P3", "P4", "P8", "O1", "O2"};

}  // namespace

std::vector<std::string_view> MontageNames() { return {"10-20", "numbered"}; }

std::optional<std::string> MontageLabel(std::string_view montage, int channel) {
  // Channels count from 1, so channel 3 of "10-20" reads entry 2 of the table and gives "EEG F7";
  // in "numbered" it gives "EEG Ch3".
  if (channel < 1 || channel > static_cast<int>(kChannels)) return std::nullopt;
  if (montage == "10-20")
    return std::string(kEegPrefix) + std::string(kTenTwenty[channel - 1]);
  if (montage == "numbered")
    return std::string(kEegPrefix) + "Ch" + std::to_string(channel);
  return std::nullopt;
}

std::optional<std::vector<std::string>> ParseLabels(std::string_view list,
                                                    size_t channels,
                                                    std::string* error) {
  std::vector<std::string> labels;
  std::set<std::string> seen;
  while (true) {
    const size_t comma = list.find(',');
    std::string label(list.substr(0, comma));
    // An empty entry stays empty here, so that the check below refuses it instead of seeing "EEG
    // ".
    if (label.find(' ') == std::string::npos && !label.empty())
      label = std::string(kEegPrefix) + label;
    const bool printable = std::all_of(label.begin(), label.end(), [](char c) {
      return c >= 0x20 && c < 0x7F;
    });
    if (label.empty() || !printable || label.size() > kLabelWidth) {
      *error = "each label is 1 to " +
               std::to_string(kLabelWidth - kEegPrefix.size()) +
               " printable ASCII characters (" + std::to_string(kLabelWidth) +
               " with its kind, such as 'ECG chest'), not '" +
               std::string(list.substr(0, comma)) + "'";
      return std::nullopt;
    }
    // Compared with the prefix in place, so "Fp1,EEG Fp1" counts as a repeat.
    if (!seen.insert(label).second) {
      *error = "the label '" + label + "' is given twice";
      return std::nullopt;
    }
    labels.push_back(label);
    // Must come before the step past the comma: npos + 1 wraps to 0, and the same entry would be
    // read again.
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  if (labels.size() != channels) {
    *error = std::to_string(labels.size()) + " labels for " +
             std::to_string(channels) + " channels";
    return std::nullopt;
  }
  return labels;
}

}  // namespace tervola::tool
