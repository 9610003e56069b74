#include "virtual_amplifier/signal_model.h"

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

SignalModel::SignalModel(const AnalogProperties& properties, double sample_rate,
                         uint64_t recording)
    : properties_(properties) {
  // The channels' character follows the seed alone; the phases and the
  // noise follow the recording as well.
  uint64_t character = properties.seed;
  random_state_ = properties.seed ^ (0xD1B54A32D192ED03ull * (recording + 1));
  for (Channel& channel : channels_) {
    channel.alpha_amplitude = 8.0 + 12.0 * UnitInterval(character);
    channel.mains_amplitude = 4.0 + 8.0 * UnitInterval(character);
    channel.dc_uv = 40.0 * UnitInterval(character) - 20.0;
    const double phase = kTwoPi * UnitInterval(random_state_);
    channel.alpha_cos = std::cos(phase);
    channel.alpha_sin = std::sin(phase);
  }
  SetSampleRate(sample_rate);
}

void SignalModel::SetSampleRate(double sample_rate) {
  sample_rate_ = sample_rate >= 1.0 ? sample_rate : 1.0;
  // Parallel one-pole low-passes of one white noise, with corners an octave
  // apart and equal variance each: together a 1/f spectrum between the
  // lowest and the highest corner.
  const double stage_variance =
      kBackgroundRmsUv * kBackgroundRmsUv / kBackgroundStages;
  for (unsigned k = 0; k < kBackgroundStages; ++k) {
    const double corner = kLowestBackgroundCornerHz * std::ldexp(1.0, k);
    if (corner > kHighestCornerShare * sample_rate_) {
      stage_pole_[k] = 0;
      stage_gain_[k] = 0;
      continue;
    }
    const double pole = std::exp(-kTwoPi * corner / sample_rate_);
    stage_pole_[k] = pole;
    stage_gain_[k] = std::sqrt(stage_variance * (1.0 - pole * pole));
  }
}

double SignalModel::Uniform() {
  return (2.0 * UnitInterval(random_state_) - 1.0) * 1.7320508075688772;
}

double SignalModel::Biosignal(Channel& channel, double alpha_sin,
                              double alpha_cos, double mains) {
  double value = channel.dc_uv +
                 channel.alpha_amplitude * (alpha_sin * channel.alpha_cos +
                                            alpha_cos * channel.alpha_sin) +
                 channel.mains_amplitude * mains;
  if (properties_.noise) {
    const double drive = Uniform();
    for (unsigned k = 0; k < kBackgroundStages; ++k) {
      double& state = channel.stage_state[k];
      state = stage_pole_[k] * state + stage_gain_[k] * drive;
      value += state;
    }
  }
  return value;
}

void SignalModel::NextScan(std::array<double, kAmplifierChannels>& values) {
  const double alpha_sin = std::sin(kTwoPi * alpha_phase_);
  const double alpha_cos = std::cos(kTwoPi * alpha_phase_);
  const double mains = std::sin(kTwoPi * mains_phase_);
  const GeneratorSettings& generator = selection_.generator;
  const unsigned impedance_channel =
      selection_.source == InputSource::kImpedance &&
              selection_.electrode >= 1 && selection_.electrode <= kElectrodes
          ? ImpedanceChannel(selection_.electrode)
          : 0;

  const bool generator_inputs = selection_.source == InputSource::kGenerator;
  const double generator_value =
      generator_inputs ? GeneratorValue(generator, generator_phase_) : 0.0;
  for (unsigned i = 0; i < kAmplifierChannels; ++i) {
    const double sensor_noise =
        properties_.noise ? kSensorNoiseRmsUv * Uniform() : 0.0;
    if (i + 1 == impedance_channel) {
      // The divider's output reaches the converter trimmed, without the
      // channel's gain error.
      const double amplitude = ImpedanceAmplitude(
          properties_.impedances_ohm[selection_.electrode - 1],
          generator.amplitude);
      values[i] = amplitude * Waveform(generator.waveshape, generator_phase_) +
                  sensor_noise + properties_.offsets_uv[i];
      continue;
    }
    const double input =
        generator_inputs ? generator_value
                         : Biosignal(channels_[i], alpha_sin, alpha_cos, mains);
    values[i] = properties_.gains[i] * (input + sensor_noise) +
                properties_.offsets_uv[i];
  }

  Advance(alpha_phase_, kAlphaHz / sample_rate_);
  Advance(mains_phase_, kMainsHz / sample_rate_);
  Advance(generator_phase_, generator.frequency / sample_rate_);
}

}  // namespace tervola::virtual_amplifier
