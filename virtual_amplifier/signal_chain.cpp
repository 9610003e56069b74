#include "virtual_amplifier/signal_chain.h"

#include <algorithm>

namespace tervola::virtual_amplifier {

void BiquadCascade::Load(std::span<const double> coefficients) {
  namespace convention = protocol::convention;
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
    const double y = q.b0 * x + stage.z1;
    stage.z1 = q.b1 * x - q.a1 * y + stage.z2;
    stage.z2 = q.b2 * x - q.a2 * y;
    x = y;
  }
  return x;
}

void SignalChain::Configure(const ChainSettings& settings) {
  for (unsigned i = 0; i < kAmplifierChannels; ++i) {
    if (settings.bandpass[i] != settings_.bandpass[i])
      bandpass_[i].Load(settings.bandpass[i]);
    if (settings.notch[i] != settings_.notch[i])
      notch_[i].Load(settings.notch[i]);
  }
  settings_ = settings;
  recorded_.fill(false);
  for (uint8_t channel : settings_.channels)
    if (channel >= 1 && channel <= kAmplifierChannels)
      recorded_[channel - 1] = true;
}

void SignalChain::Reset() {
  for (unsigned i = 0; i < kAmplifierChannels; ++i) {
    bandpass_[i].Reset();
    notch_[i].Reset();
  }
}

void SignalChain::Process(
    const std::array<double, kAmplifierChannels>& front_end,
    uint8_t digital_lines, float* scan) {
  for (unsigned i = 0; i < kAmplifierChannels; ++i) {
    if (!recorded_[i]) continue;
    double value = front_end[i];
    const uint8_t partner = settings_.bipolar_partners[i];
    if (partner >= 1 && partner <= kAmplifierChannels)
      value -= front_end[partner - 1];
    value = notch_[i].Process(bandpass_[i].Process(value));
    output_[i] =
        value * settings_.scale_factors[i] + settings_.scale_offsets[i];
  }
  float* out = scan;
  for (uint8_t channel : settings_.channels)
    *out++ = channel >= 1 && channel <= kAmplifierChannels
                 ? static_cast<float>(output_[channel - 1])
                 : 0.0f;
  if (settings_.trigger_line) *out = static_cast<float>(digital_lines & 0x0F);
}

}  // namespace tervola::virtual_amplifier
