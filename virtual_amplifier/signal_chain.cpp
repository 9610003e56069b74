/*
 * Filters, scales and lays out the channels of each scan as floats. Configure loads a bandpass and
 * a notch cascade per channel, works out which input lane feeds which output value, and copies the
 * filters into a bank ordered by section and then lane, so that one section runs over all lanes in
 * a single inner loop. While blocks are processed the filter state lives in that bank; SaveBank
 * returns it to the cascades before a new configuration moves the lanes, and LoadBank fetches it
 * again. ProcessBlock and Process share this state, so scans must come in time order.
 */
#include "virtual_amplifier/signal_chain.h"

#include <algorithm>

namespace tervola::virtual_amplifier {

void BiquadCascade::Load(std::span<const double> coefficients) {
  namespace convention = protocol::convention;
  // Coefficients beyond a short span stay zero, and those beyond a full set are ignored.
  convention::Coefficients set{};
  std::copy_n(coefficients.begin(), std::min(coefficients.size(), set.size()),
              set.begin());
  active_ = 0;
  for (size_t s = 0; s < convention::kSectionCount; ++s) {
    const convention::Section section = convention::SectionAt(set, s);
    // A unit section changes nothing either; leaving it out saves work.
    const bool unit = section.b0 == 1 && section.b1 == 0 && section.b2 == 0 &&
                      section.a1 == 0 && section.a2 == 0;
    if (section.IsSkipped() || unit) continue;
    // Kept sections move up to the front: if only sections 0 and 2 count, they become stages 0 and
    // 1. Entries from `active_` on are leftovers that Process does not read.
    stages_[active_++] = Stage{section};
  }
}

void BiquadCascade::Reset() {
  for (Stage& stage : stages_) stage.z1 = stage.z2 = 0;
}

double BiquadCascade::Process(double x) {
  for (unsigned s = 0; s < active_; ++s) {
    Stage& stage = stages_[s];
    const protocol::convention::Section& q = stage.section;
    // A transposed direct form II section with two delay values. z1 must be updated before z2,
    // because it needs the old z2. With b0 = b1 = 0.5 and the rest 0, inputs 1, 1 give 0.5 and
    // then 1. ProcessBlockBody repeats this arithmetic per lane, so the two must stay alike.
    const double y = q.b0 * x + stage.z1;
    stage.z1 = q.b1 * x - q.a1 * y + stage.z2;
    stage.z2 = q.b2 * x - q.a2 * y;
    x = y;
  }
  return x;
}

void SignalChain::Configure(const ChainSettings& settings) {
  // Must come first: it reads the bank through the old lanes and the old stage counts, both of
  // which change below.
  SaveBank();
  for (unsigned i = 0; i < kAmplifierChannels; ++i) {
    // Only changed coefficients are loaded, so a filter that stays the same keeps its running
    // state across the call.
    if (settings.bandpass[i] != settings_.bandpass[i])
      bandpass_[i].Load(settings.bandpass[i]);
    if (settings.notch[i] != settings_.notch[i])
      notch_[i].Load(settings.notch[i]);
  }
  settings_ = settings;

  const auto valid = [](unsigned channel) {
    return channel >= 1 && channel <= kAmplifierChannels;
  };
  // Duplicates and channels out of range drop out here, and `recorded_` comes out ascending and
  // counted from 0. The list 3, 1, 3, 0 gives lanes {0, 2}, and further down the entry lanes {1,
  // 0, 1, -1}.
  std::array<bool, kAmplifierChannels> listed{};
  for (uint8_t channel : settings_.channels)
    if (valid(channel)) listed[channel - 1] = true;
  recorded_.clear();
  for (unsigned i = 0; i < kAmplifierChannels; ++i)
    if (listed[i]) recorded_.push_back(static_cast<uint8_t>(i));
  // Inputs hold channel numbers from 1, the recorded lanes first, so that lane j reads input j. A
  // partner that is not itself recorded is appended: with lanes {0, 2} and channel 2 as partner of
  // channel 3, inputs become {1, 3, 2} and partner_lane_[1] is 2.
  inputs_.clear();
  for (uint8_t i : recorded_) inputs_.push_back(i + 1);
  const auto input_lane = [&](uint8_t channel) {
    auto at = std::find(inputs_.begin(), inputs_.end(), channel);
    if (at == inputs_.end()) at = inputs_.insert(inputs_.end(), channel);
    return static_cast<int>(at - inputs_.begin());
  };
  bipolar_ = false;
  for (size_t j = 0; j < recorded_.size(); ++j) {
    const uint8_t partner = settings_.bipolar_partners[recorded_[j]];
    partner_lane_[j] = valid(partner) ? input_lane(partner) : -1;
    bipolar_ = bipolar_ || partner_lane_[j] >= 0;
  }
  entry_lane_.clear();
  for (uint8_t channel : settings_.channels) {
    const auto at = std::find(recorded_.begin(), recorded_.end(), channel - 1);
    entry_lane_.push_back(
        valid(channel) ? static_cast<int>(at - recorded_.begin()) : -1);
  }
  // True when the output is the lanes in their own order, which lets the block loop write straight
  // to `out`.
  list_is_lanes_ = entry_lane_.size() == recorded_.size();
  for (size_t e = 0; e < entry_lane_.size() && list_is_lanes_; ++e)
    list_is_lanes_ = entry_lane_[e] == static_cast<int>(e);
  LoadBank();
}

void SignalChain::LoadBank() {
  bank_.sections = 0;
  // The longest filter chain among the recorded channels sets the depth of the bank for all lanes.
  for (uint8_t i : recorded_)
    bank_.sections =
        std::max(bank_.sections, bandpass_[i].active_ + notch_[i].active_);
  for (size_t j = 0; j < recorded_.size(); ++j) {
    const uint8_t i = recorded_[j];
    for (unsigned s = 0; s < bank_.sections; ++s) {
      const unsigned bandpass = bandpass_[i].active_;
      const BiquadCascade::Stage* stage =
          s < bandpass                       ? &bandpass_[i].stages_[s]
          : s - bandpass < notch_[i].active_ ? &notch_[i].stages_[s - bandpass]
                                             : nullptr;
      // Lanes with shorter chains are filled up with sections that pass their input through, so
      // the inner loop needs no branch per lane.
      const BiquadCascade::Stage unit{{1, 0, 0, 0, 0}};
      const BiquadCascade::Stage& q = stage ? *stage : unit;
      bank_.b0[s][j] = q.section.b0;
      bank_.b1[s][j] = q.section.b1;
      bank_.b2[s][j] = q.section.b2;
      bank_.a1[s][j] = q.section.a1;
      bank_.a2[s][j] = q.section.a2;
      bank_.z1[s][j] = q.z1;
      bank_.z2[s][j] = q.z2;
    }
  }
}

void SignalChain::SaveBank() {
  for (size_t j = 0; j < recorded_.size(); ++j) {
    const uint8_t i = recorded_[j];
    const unsigned bandpass = bandpass_[i].active_;
    const unsigned sections = bandpass + notch_[i].active_;
    // Filler sections of shorter chains have no stage to go back to, so each lane stops at its own
    // count.
    for (unsigned s = 0; s < sections && s < bank_.sections; ++s) {
      BiquadCascade::Stage& stage = s < bandpass
                                        ? bandpass_[i].stages_[s]
                                        : notch_[i].stages_[s - bandpass];
      stage.z1 = bank_.z1[s][j];
      stage.z2 = bank_.z2[s][j];
    }
  }
}

void SignalChain::Reset() {
  for (unsigned i = 0; i < kAmplifierChannels; ++i) {
    bandpass_[i].Reset();
    notch_[i].Reset();
  }
  // The bank holds its own copy of the state, so clearing the cascades alone would have no effect
  // on the next block.
  LoadBank();
}

void SignalChain::ProcessBlock(const double* front_end, size_t scans,
                               std::span<const uint8_t> digital_lines,
                               float* out) {
  // Chosen on the first call and kept. Both versions run ProcessBlockBody, so a change to the
  // arithmetic belongs there.
  static const auto version = ForThisProcessor(
      &SignalChain::ProcessBlockAvx2, &SignalChain::ProcessBlockBaseline);
  (this->*version)(front_end, scans, digital_lines, out);
}

void SignalChain::ProcessBlockAvx2(const double* front_end, size_t scans,
                                   std::span<const uint8_t> digital_lines,
                                   float* out) {
  ProcessBlockBody(front_end, scans, digital_lines, out);
}

void SignalChain::ProcessBlockBaseline(const double* front_end, size_t scans,
                                       std::span<const uint8_t> digital_lines,
                                       float* out) {
  ProcessBlockBody(front_end, scans, digital_lines, out);
}

void SignalChain::ProcessBlockBody(const double* front_end, size_t scans,
                                   std::span<const uint8_t> digital_lines,
                                   float* out) {
  // `front_end` holds one value per input for each scan, in the order of `inputs_`, and `out`
  // takes values_per_scan() floats per scan.
  const size_t lanes = recorded_.size();
  const size_t stride = inputs_.size();
  const size_t values = values_per_scan();
  std::array<double, kAmplifierChannels> factor, offset;
  for (size_t j = 0; j < lanes; ++j) {
    factor[j] = settings_.scale_factors[recorded_[j]];
    offset[j] = settings_.scale_offsets[recorded_[j]];
  }
  SectionBank& bank = bank_;
  if (lanes == 1 && stride == 1 && values == 1 && bank.sections == 0) {
    // One channel, only scaled: the same operations in one pass that
    // vectorises across scans.
    for (size_t n = 0; n < scans; ++n)
      out[n] = static_cast<float>(front_end[n] * factor[0] + offset[0]);
    return;
  }
  for (size_t n = 0; n < scans; ++n, front_end += stride, out += values) {
    std::array<double, kAmplifierChannels> x;
    for (size_t j = 0; j < lanes; ++j) x[j] = front_end[j];
    // The partner is taken from the raw inputs, not from `x`, so a partner that is itself bipolar
    // still counts with its own unreferenced value.
    if (bipolar_)
      for (size_t j = 0; j < lanes; ++j)
        if (partner_lane_[j] >= 0) x[j] -= front_end[partner_lane_[j]];
    // Sections run in order because each feeds the next, while the lanes within one are
    // independent and can be computed side by side.
    for (unsigned s = 0; s < bank.sections; ++s) {
      for (size_t j = 0; j < lanes; ++j) {
        const double y = bank.b0[s][j] * x[j] + bank.z1[s][j];
        bank.z1[s][j] =
            bank.b1[s][j] * x[j] - bank.a1[s][j] * y + bank.z2[s][j];
        bank.z2[s][j] = bank.b2[s][j] * x[j] - bank.a2[s][j] * y;
        x[j] = y;
      }
    }
    if (list_is_lanes_) {
      for (size_t j = 0; j < lanes; ++j)
        out[j] = static_cast<float>(x[j] * factor[j] + offset[j]);
    } else {
      // Lanes are scaled once and then copied out by list entry, so a channel listed twice gives
      // equal values and an invalid entry gives 0.
      std::array<float, kAmplifierChannels> y;
      for (size_t j = 0; j < lanes; ++j)
        y[j] = static_cast<float>(x[j] * factor[j] + offset[j]);
      for (size_t e = 0; e < entry_lane_.size(); ++e)
        out[e] = entry_lane_[e] >= 0 ? y[entry_lane_[e]] : 0.0f;
    }
    if (settings_.trigger_line) {
      // A single entry holds for the whole block; otherwise there must be one for each scan. The
      // trigger is the last value of the scan and carries the low four bits, so 0x35 gives 5.
      const uint8_t lines =
          digital_lines.size() == 1 ? digital_lines[0] : digital_lines[n];
      out[values - 1] = static_cast<float>(lines & 0x0F);
    }
  }
}

void SignalChain::Process(
    const std::array<double, kAmplifierChannels>& front_end,
    uint8_t digital_lines, float* scan) {
  std::array<double, kAmplifierChannels> inputs;
  // Picks from all channels the ones the block loop expects, in its order. Inputs are distinct
  // valid channels, so they fit the array.
  for (size_t k = 0; k < inputs_.size(); ++k)
    inputs[k] = front_end[inputs_[k] - 1];
  ProcessBlock(inputs.data(), 1, {&digital_lines, 1}, scan);
}

}  // namespace tervola::virtual_amplifier
