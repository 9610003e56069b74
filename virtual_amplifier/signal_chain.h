// The amplifier's digital processing of each scan, from the sixteen
// front-end values (signal_model.h) to the values that go out on the data
// pipe. Per recorded channel, in this order:
//   1. bipolar derivation: the channel's value minus its partner's front-end
//      value, when the bipolar table names a partner;
//   2. the band-pass cascade, then the notch cascade, as uploaded for the
//      channel (BiquadCascade);
//   3. scaling: value * factor + offset, the channel's entries of the
//      stored scaling table, applied last.
// A scan holds one 32-bit float per entry of the channel list, in list
// order (an entry 0 records 0.0; a channel listed twice appears twice),
// then, while the trigger line is on, one trigger value: the state of the
// four digital lines as request 0xC4 reads them (bits 0 to 3: outputs 1 and
// 2, inputs 3 and 4), as a float from 0 to 15, not scaled.
//
// The chain works a block of scans at a time on the recorded channels
// only, side by side (the filter sections of all channels in one bank), so
// that the compiler vectorises it across channels.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "protocol/coefficient_convention.h"
#include "virtual_amplifier/signal_model.h"

namespace tervola::virtual_amplifier {

// The cascade of second-order sections of one uploaded coefficient set,
// with the filters' coefficient convention (coefficient_convention.h):
// sections of five, b0 b1 b2 a1 a2 with a0 = 1, sections of five zeros
// skipped. Coefficients that the upload did not carry count as 0, so an
// empty upload passes values unchanged, as the unit set does.
class BiquadCascade {
 public:
  void Load(std::span<const double> coefficients);
  void Reset();
  double Process(double x);

 private:
  friend class SignalChain;
  struct Stage {
    protocol::convention::Section section;
    double z1 = 0, z2 = 0;  // transposed direct form II state
  };
  std::array<Stage, protocol::convention::kSectionCount> stages_{};
  unsigned active_ = 0;
};

// What the configuration requests set for the processing.
struct ChainSettings {
  std::vector<uint8_t> channels;  // the channel list, entries 0 to 16
  std::array<uint8_t, kAmplifierChannels> bipolar_partners{};
  std::array<std::vector<double>, kAmplifierChannels> bandpass;
  std::array<std::vector<double>, kAmplifierChannels> notch;
  std::array<float, kAmplifierChannels> scale_factors;
  std::array<float, kAmplifierChannels> scale_offsets{};
  bool trigger_line = false;

  ChainSettings() { scale_factors.fill(1.0f); }
};

class SignalChain {
 public:
  SignalChain() { Configure(ChainSettings{}); }
  // Takes new settings; a channel's filter state carries on unless its
  // coefficients changed.
  void Configure(const ChainSettings& settings);
  // Clears every filter's state, as at the start of a recording.
  void Reset();

  unsigned values_per_scan() const {
    return static_cast<unsigned>(settings_.channels.size()) +
           (settings_.trigger_line ? 1 : 0);
  }
  // The channels (1 to 16) whose front-end values ProcessBlock takes, in
  // its order: the recorded channels, then the bipolar partners that are
  // not recorded themselves.
  const std::vector<uint8_t>& inputs() const { return inputs_; }

  // Processes `scans` scans: front-end values as SignalModel::Generate
  // writes them for inputs(), and the digital lines of each scan (the
  // same for all when `digital_lines` has one entry); writes
  // values_per_scan() floats per scan to `out`.
  void ProcessBlock(const double* front_end, size_t scans,
                    std::span<const uint8_t> digital_lines, float* out);
  // One scan from the front-end values of all sixteen channels.
  void Process(const std::array<double, kAmplifierChannels>& front_end,
               uint8_t digital_lines, float* scan);

 private:
  // The sections of the recorded channels, channel by channel side by
  // side: band-pass sections, then notch sections, then unit sections up
  // to the longest cascade.
  struct SectionBank {
    using Row = std::array<double, kAmplifierChannels>;
    unsigned sections = 0;
    std::array<Row, 2 * protocol::convention::kSectionCount> b0, b1, b2, a1, a2,
        z1, z2;
  };
  void LoadBank();
  void SaveBank();
  // ProcessBlock's body, and its versions for each processor.
  TERVOLA_INLINED_BODY void ProcessBlockBody(
      const double* front_end, size_t scans,
      std::span<const uint8_t> digital_lines, float* out);
  TERVOLA_AVX2_VERSION void ProcessBlockAvx2(
      const double* front_end, size_t scans,
      std::span<const uint8_t> digital_lines, float* out);
  void ProcessBlockBaseline(const double* front_end, size_t scans,
                            std::span<const uint8_t> digital_lines, float* out);

  ChainSettings settings_;
  std::array<BiquadCascade, kAmplifierChannels> bandpass_;
  std::array<BiquadCascade, kAmplifierChannels> notch_;
  // The recorded channels (0-based), each once, ascending: lane j is
  // recorded_[j].
  std::vector<uint8_t> recorded_;
  std::vector<uint8_t> inputs_;
  // Per lane: the partner's lane in the front-end values, or -1.
  std::array<int, kAmplifierChannels> partner_lane_{};
  bool bipolar_ = false;
  // Per entry of the channel list: its lane, or -1 for an entry 0.
  std::vector<int> entry_lane_;
  // The list is the lanes in order, so values go out as they are.
  bool list_is_lanes_ = false;
  SectionBank bank_;
};

}  // namespace tervola::virtual_amplifier
