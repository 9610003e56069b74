// The texts of a recording's sidecar files and of the dataset's shared
// files, made from its description.
#pragma once

#include <string>

#include "bids/recording.h"

namespace tervola::bids {

inline constexpr const char* kBidsVersion = "1.8.0";

std::string EegJson(const Recording& recording);
std::string ChannelsTsv(const Recording& recording);
std::string CoordsystemJson(const Recording& recording);
std::string EventsTsv(const Recording& recording);
std::string EventsJson(const Recording& recording);
std::string DatasetDescriptionJson(const Recording& recording);
std::string ParticipantsJson();

}  // namespace tervola::bids
