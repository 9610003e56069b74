// The labels of recorded channels, as EDF+ names signals: the kind of
// signal, a space, then the position ("EEG Fp1"). They come from a montage
// (which position each amplifier channel sits on) or from the user.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tervola::tool {

// The montages by name: "10-20" (the default) and "numbered".
inline constexpr std::string_view kDefaultMontage = "10-20";
std::vector<std::string_view> MontageNames();

// The label of amplifier channel `channel` (1 to 16) in `montage`; none
// for an unknown montage or channel.
std::optional<std::string> MontageLabel(std::string_view montage, int channel);

// Labels from a comma-separated list, one per channel. A label without a
// space is an EEG position and gets the "EEG " prefix; one with a space
// ("ECG chest") is taken as it is. None (with the reason) for a list of
// another length, an empty or repeated label, one longer than the 16
// characters a label field holds, or one that is not printable ASCII.
std::optional<std::vector<std::string>> ParseLabels(std::string_view list,
                                                    size_t channels,
                                                    std::string* error);

}  // namespace tervola::tool
