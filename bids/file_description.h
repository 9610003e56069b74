// A recording's description from its BDF+/EDF+ file: what the header and
// the annotations tell (the channels and their filters, the rate, the
// duration, the events, the subject, the start, the amplifier's serial).
#pragma once

#include <optional>
#include <string>

#include "bids/recording.h"

namespace tervola::bids {

// None (with the reason) when EDFlib cannot read the file.
std::optional<Recording> DescribeFile(const std::string& path,
                                      std::string* error);

// The filters a header's prefilter field names ("HP:0.5Hz LP:70Hz
// N:50Hz"), into the recording and each of its channels.
void ApplyPrefilter(const std::string& prefilter, Recording& recording);

// Whole years from a birth date to a day, both YYYY-MM-DD; none when
// either is not such a date or the day comes first.
std::optional<int> AgeInYears(const std::string& birthdate,
                              const std::string& day);

}  // namespace tervola::bids
