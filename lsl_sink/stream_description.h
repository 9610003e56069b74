// What a session publishes about itself on the Lab Streaming Layer: the
// stream's name, type and source, and the description that recorders
// (LabRecorder's XDF files) and analysis programs read: the channels with
// their labels, units, kinds and positions, the amplifier, the cap and the
// filters in effect.
#pragma once

#include <lsl_cpp.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "session/session.h"

namespace tervola::lsl_sink {

// A filter the amplifier applies to every channel, in Hz; 0 is no edge.
struct FilterInEffect {
  enum class Kind { kBandpass, kNotch } kind = Kind::kBandpass;
  double lower_hz = 0;
  double upper_hz = 0;
  int order = 0;
};

// What the session's info does not say by itself.
struct OutletSettings {
  std::string name;         // empty: "tervola <serial>"
  std::string labelscheme;  // the montage the labels follow ("10-20"); empty
                            // when the user named the channels
  std::vector<FilterInEffect> filters;
};

// Where an electrode sits: millimetres on an idealised head sphere of
// 85 mm, X to the right ear, Y to the nose, Z up.
struct Location {
  double x = 0, y = 0, z = 0;
};

// The kind of signal a label names: the word before its first space
// ("EOG left" is EOG; "EKG" is called ECG), EEG for a bare position, MISC
// for a kind LSL has no name for.
std::string ChannelType(std::string_view label);

// The position a label names ("EEG C3"), when it is one of the 10-20
// system's.
std::optional<Location> TenTwentyLocation(std::string_view label);

// The label of trigger value `index` of a scan: "Trigger" for the driving
// amplifier's, "Trigger <serial>" for another amplifier's.
std::string TriggerLabel(const session::SessionInfo& info, size_t index);

// "tervola <serial>", the serials joined by "+" for several amplifiers.
std::string DefaultStreamName(const session::SessionInfo& info);
std::string SourceId(const session::SessionInfo& info);

// The samples' stream: float32 in microvolts, one channel per value of a
// scan (the trigger values last, as TRIG channels), at the session's rate.
lsl::stream_info DataStreamInfo(const session::SessionInfo& info,
                                const OutletSettings& settings);
// The markers' stream: one string channel at an irregular rate.
lsl::stream_info MarkerStreamInfo(const session::SessionInfo& info,
                                  const OutletSettings& settings);

}  // namespace tervola::lsl_sink
