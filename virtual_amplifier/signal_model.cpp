#include "signal_model.h"

#include <cmath>

namespace tervola::virtual_amplifier {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kAlphaHz = 10.0;
constexpr double kMainsHz = 50.0;
constexpr double kBackgroundRmsUv = 10.0;
constexpr double kSensorNoiseRmsUv = 0.5;
constexpr double kLowestBackgroundCornerHz = 0.5;
// Stages whose corner lies above this share of the sampling rate would
// only add aliased white noise.
constexpr double kHighestCornerShare = 0.45;
// The impedance divider: series resistance and source amplitude (µV at
// generator amplitude 100), so that the amplitude read back is
// kSourceUv * R / (kSeriesOhm + R) with R the electrode's impedance plus
// kElectrodeSeriesOhm.
constexpr double kSourceUv = 11510.6200654253;
constexpr double kSeriesOhm = 1e6;
constexpr double kElectrodeSeriesOhm = 10000;
constexpr double kDividerAmplitude = 100;

uint64_t SplitMix(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Uniform in [0, 1).
double UnitInterval(uint64_t& state) {
  return static_cast<double>(SplitMix(state) >> 11) * 0x1.0p-53;
}

// The waveform of a waveshape, swinging between -1 and 1 (the pulse
// between 0 and 1), at `phase` cycles (0 to 1).
double Waveform(uint8_t waveshape, double phase) {
  switch (waveshape) {
    case 1:
      return phase < 0.5 ? 1.0 : -1.0;
    case 2:
      return 1.0 - 4.0 * std::abs(phase - 0.5);
    case 3:
      return std::sin(kTwoPi * phase);
    case 4:
      return 2.0 * phase - 1.0;
    case 5:
      return phase < 0.1 ? 1.0 : 0.0;
    default:
      return 0.0;
  }
}

void Advance(double& phase, double increment) {
  phase += increment;
  phase -= std::floor(phase);
}

// Each channel's noise generator: a 32-bit xorshift, made of shifts and
// exclusive ors only, so that it vectorises. Its upper half drives the
// background, its lower half is the sensor noise; each uniform with zero
// mean and the stated variance.
uint32_t Xorshift(uint32_t x) {
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return x;
}

constexpr float kUnitVarianceStep = 1.7320508075688772f / 2147483648.0f;

float BackgroundDrive(uint32_t x) {
  return static_cast<float>(static_cast<int32_t>(x & 0xFFFF0000u)) *
         kUnitVarianceStep;
}

float SensorNoise(uint32_t x) {
  return static_cast<float>(static_cast<int32_t>(x << 16)) *
         (kUnitVarianceStep * static_cast<float>(kSensorNoiseRmsUv));
}

}  // namespace

double GeneratorValue(const GeneratorSettings& settings, double phase) {
  return settings.amplitude * Waveform(settings.waveshape, phase) +
         (static_cast<double>(settings.offset) - kGeneratorZeroOffset);
}

double ImpedanceAmplitude(double impedance_ohm, uint16_t generator_amplitude) {
  const double r = impedance_ohm + kElectrodeSeriesOhm;
  return kSourceUv * r / (kSeriesOhm + r) * generator_amplitude /
         kDividerAmplitude;
}

unsigned ImpedanceChannel(unsigned electrode) {
  return electrode <= kAmplifierChannels ? electrode : 4 * electrode - 64;
}

AnalogProperties DefaultAnalogProperties() {
  AnalogProperties properties;
  for (unsigned i = 0; i < kAmplifierChannels; ++i) {
    // Spread over the channels without a visible order.
    const double spread = static_cast<double>((i * 7 + 3) % 16) / 15.0 - 0.5;
    properties.gains[i] = 1.0 + 0.06 * spread;
    properties.offsets_uv[i] = -80.0 * spread * (i % 2 == 0 ? 1.0 : -1.0);
  }
  for (unsigned e = 0; e < kElectrodes; ++e)
    properties.impedances_ohm[e] = 5000.0 + 250.0 * (e + 1);
  return properties;
}

void SignalModel::Phasor::SetFrequency(double cycles_per_scan,
                                       unsigned offset) {
  const double now_cos =
      anchor_cos * turn_cos[offset] - anchor_sin * turn_sin[offset];
  const double now_sin =
      anchor_sin * turn_cos[offset] + anchor_cos * turn_sin[offset];
  for (unsigned r = 0; r <= kSourceBlock; ++r) {
    turn_cos[r] = std::cos(kTwoPi * cycles_per_scan * r);
    turn_sin[r] = std::sin(kTwoPi * cycles_per_scan * r);
  }
  // The anchor that gives the same value at `offset` at the new frequency.
  anchor_cos = now_cos * turn_cos[offset] + now_sin * turn_sin[offset];
  anchor_sin = now_sin * turn_cos[offset] - now_cos * turn_sin[offset];
}

void SignalModel::Phasor::Fill(unsigned offset, size_t count, float* cos,
                               float* sin) const {
  for (size_t r = 0; r < count; ++r) {
    cos[r] = static_cast<float>(anchor_cos * turn_cos[offset + r] -
                                anchor_sin * turn_sin[offset + r]);
    sin[r] = static_cast<float>(anchor_sin * turn_cos[offset + r] +
                                anchor_cos * turn_sin[offset + r]);
  }
}

void SignalModel::Phasor::NextCell() {
  const double c =
      anchor_cos * turn_cos[kSourceBlock] - anchor_sin * turn_sin[kSourceBlock];
  const double s =
      anchor_sin * turn_cos[kSourceBlock] + anchor_cos * turn_sin[kSourceBlock];
  // Back onto the unit circle, which rounding leaves slowly.
  const double scale = 1.0 / std::sqrt(c * c + s * s);
  anchor_cos = c * scale;
  anchor_sin = s * scale;
}

SignalModel::SignalModel(const AnalogProperties& properties, double sample_rate,
                         uint64_t recording)
    : properties_(properties) {
  // The channels' character follows the seed alone; the phases and the
  // noise follow the recording as well.
  uint64_t character = properties.seed;
  random_state_ = properties.seed ^ (0xD1B54A32D192ED03ull * (recording + 1));
  for (unsigned i = 0; i < kAmplifierChannels; ++i) {
    ChannelCharacter& channel = character_[i];
    const double alpha_amplitude = 8.0 + 12.0 * UnitInterval(character);
    channel.mains_weight = 4.0 + 8.0 * UnitInterval(character);
    channel.dc_uv = 40.0 * UnitInterval(character) - 20.0;
    const double phase = kTwoPi * UnitInterval(random_state_);
    channel.alpha_sin_weight = alpha_amplitude * std::cos(phase);
    channel.alpha_cos_weight = alpha_amplitude * std::sin(phase);
  }
  for (ChannelNoise& noise : noise_)
    noise.random = static_cast<uint32_t>(SplitMix(random_state_)) | 1u;
  SetSampleRate(sample_rate);
  std::array<uint8_t, kAmplifierChannels> all;
  for (unsigned i = 0; i < kAmplifierChannels; ++i) all[i] = i + 1;
  SetChannels(all);
}

void SignalModel::SetSampleRate(double sample_rate) {
  sample_rate_ = sample_rate >= 1.0 ? sample_rate : 1.0;
  // Parallel one-pole low-passes of one white noise, with corners two
  // octaves apart and equal variance each: together a 1/f spectrum, within
  // about a decibel, between the lowest and the highest corner.
  const double stage_variance =
      kBackgroundRmsUv * kBackgroundRmsUv / kBackgroundStages;
  for (unsigned k = 0; k < kBackgroundStages; ++k) {
    const double corner = kLowestBackgroundCornerHz * std::ldexp(1.0, 2 * k);
    if (corner > kHighestCornerShare * sample_rate_) {
      stage_pole_[k] = 0;
      stage_gain_[k] = 0;
      continue;
    }
    const double pole = std::exp(-kTwoPi * corner / sample_rate_);
    stage_pole_[k] = static_cast<float>(pole);
    stage_gain_[k] =
        static_cast<float>(std::sqrt(stage_variance * (1.0 - pole * pole)));
  }
  alpha_.SetFrequency(kAlphaHz / sample_rate_, cell_offset());
  mains_.SetFrequency(kMainsHz / sample_rate_, cell_offset());
}

void SignalModel::SetChannels(std::span<const uint8_t> channels) {
  SaveLanes();
  active_ = 0;
  for (uint8_t channel : channels)
    if (channel >= 1 && channel <= kAmplifierChannels &&
        active_ < kAmplifierChannels)
      lanes_.channel[active_++] = channel - 1;
  LoadLanes();
}

void SignalModel::SaveLanes() {
  for (unsigned k = 0; k < active_; ++k) {
    ChannelNoise& noise = noise_[lanes_.channel[k]];
    noise.random = lanes_.random[k];
    for (unsigned s = 0; s < kBackgroundStages; ++s)
      noise.stages[s] = lanes_.stages[s][k];
  }
}

void SignalModel::LoadLanes() {
  for (unsigned k = 0; k < active_; ++k) {
    const unsigned i = lanes_.channel[k];
    const ChannelCharacter& character = character_[i];
    lanes_.alpha_cos[k] = static_cast<float>(character.alpha_cos_weight);
    lanes_.alpha_sin[k] = static_cast<float>(character.alpha_sin_weight);
    lanes_.mains[k] = static_cast<float>(character.mains_weight);
    lanes_.dc[k] = static_cast<float>(character.dc_uv);
    lanes_.gain[k] = properties_.gains[i];
    lanes_.offset[k] = properties_.offsets_uv[i];
    lanes_.random[k] = noise_[i].random;
    for (unsigned s = 0; s < kBackgroundStages; ++s)
      lanes_.stages[s][k] = noise_[i].stages[s];
  }
}

void SignalModel::AdvanceScans(size_t count) {
  scans_ += count;
  if (cell_offset() == 0) {
    alpha_.NextCell();
    mains_.NextCell();
  }
}

void SignalModel::Electrodes(size_t scans, double* out) {
  const unsigned lanes = active_;
  while (scans > 0) {
    const unsigned offset = cell_offset();
    const size_t block = std::min<size_t>(scans, kSourceBlock - offset);
    SharedParts shared;
    alpha_.Fill(offset, block, shared.alpha_cos.data(),
                shared.alpha_sin.data());
    std::array<float, kSourceBlock> mains_cos;
    mains_.Fill(offset, block, mains_cos.data(), shared.mains.data());
    ElectrodeKernel(shared, block, properties_.noise, stage_pole_, stage_gain_,
                    lanes_, lanes, out);
    AdvanceScans(block);
    out += block * lanes;
    scans -= block;
  }
}

TERVOLA_VECTOR_CLONES void SignalModel::ElectrodeKernel(
    const SharedParts& shared, size_t scans, bool noise, Stages pole,
    Stages gain, Lanes& __restrict l, unsigned lanes, double* __restrict out) {
  for (size_t n = 0; n < scans; ++n, out += lanes) {
    if (!noise) {
      for (unsigned k = 0; k < lanes; ++k) {
        const float value = l.dc[k] + l.alpha_cos[k] * shared.alpha_cos[n] +
                            l.alpha_sin[k] * shared.alpha_sin[n] +
                            l.mains[k] * shared.mains[n];
        out[k] = l.gain[k] * static_cast<double>(value) + l.offset[k];
      }
      continue;
    }
    for (unsigned k = 0; k < lanes; ++k) {
      float value = l.dc[k] + l.alpha_cos[k] * shared.alpha_cos[n] +
                    l.alpha_sin[k] * shared.alpha_sin[n] +
                    l.mains[k] * shared.mains[n];
      const uint32_t x = Xorshift(l.random[k]);
      l.random[k] = x;
      const float drive = BackgroundDrive(x);
      for (unsigned s = 0; s < kBackgroundStages; ++s) {
        const float state = pole[s] * l.stages[s][k] + gain[s] * drive;
        l.stages[s][k] = state;
        value += state;
      }
      value += SensorNoise(x);
      out[k] = l.gain[k] * static_cast<double>(value) + l.offset[k];
    }
  }
}

void SignalModel::AdvanceGenerator() {
  Advance(generator_phase_, selection_.generator.frequency / sample_rate_);
}

void SignalModel::GeneratorInputs(size_t scans, double* out) {
  const unsigned lanes = active_;
  Lanes& l = lanes_;
  for (size_t n = 0; n < scans; ++n, out += lanes) {
    const double input = GeneratorValue(selection_.generator, generator_phase_);
    for (unsigned k = 0; k < lanes; ++k) {
      double sensor = 0;
      if (properties_.noise) {
        l.random[k] = Xorshift(l.random[k]);
        sensor = SensorNoise(l.random[k]);
      }
      out[k] = l.gain[k] * (input + sensor) + l.offset[k];
    }
    AdvanceScans(1);
    AdvanceGenerator();
  }
}

void SignalModel::ImpedanceDivider(size_t scans, double* out) {
  const unsigned electrode = selection_.electrode;
  Electrodes(scans, out);
  if (electrode < 1 || electrode > kElectrodes) return;
  const unsigned channel = ImpedanceChannel(electrode) - 1;
  unsigned lane = 0;
  while (lane < active_ && lanes_.channel[lane] != channel) ++lane;
  if (lane == active_) return;
  // The divider's output reaches the converter trimmed, without the
  // channel's gain error.
  const GeneratorSettings& generator = selection_.generator;
  const double amplitude = ImpedanceAmplitude(
      properties_.impedances_ohm[electrode - 1], generator.amplitude);
  for (size_t n = 0; n < scans; ++n) {
    const double sensor = properties_.noise
                              ? kSensorNoiseRmsUv *
                                    (2.0 * UnitInterval(random_state_) - 1.0) *
                                    1.7320508075688772
                              : 0.0;
    out[n * active_ + lane] =
        amplitude * Waveform(generator.waveshape, generator_phase_) + sensor +
        properties_.offsets_uv[channel];
    AdvanceGenerator();
  }
}

void SignalModel::Generate(size_t scans, double* out) {
  switch (selection_.source) {
    case InputSource::kGenerator:
      GeneratorInputs(scans, out);
      break;
    case InputSource::kImpedance:
      ImpedanceDivider(scans, out);
      break;
    case InputSource::kElectrodes:
      Electrodes(scans, out);
      break;
  }
}

void SignalModel::NextScan(std::array<double, kAmplifierChannels>& values) {
  std::array<double, kAmplifierChannels> scan;
  Generate(1, scan.data());
  values.fill(0.0);
  for (unsigned k = 0; k < active_; ++k) values[lanes_.channel[k]] = scan[k];
}

}  // namespace tervola::virtual_amplifier
