#include "virtual_amplifier/signal_model.h"

#include <algorithm>
#include <cmath>

namespace tervola::virtual_amplifier {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kMainsHz = 50.0;
constexpr double kBackgroundRmsUv = 10.0;
constexpr double kSensorNoiseRmsUv = 0.5;
// The alpha sources: where they sit, their frequencies, their mean peak
// amplitude, how far their field reaches (the distance at which it falls
// to e^-1/2), how long their strength holds (the correlation time).
constexpr ScalpPoint kAlphaSourcePoints[] = {
    {-0.3, -0.75}, {0.3, -0.75}, {0.0, -0.45}};
constexpr double kAlphaSourceHz[] = {9.0, 10.0, 11.0};
constexpr double kAlphaSourceUv = 12.0;
constexpr double kAlphaReach = 0.5;
constexpr double kAlphaHoldSeconds = 1.5;
// Blinks: peak at the eyes, reach, length; the eyes sit in front of Fp1
// and Fp2.
constexpr ScalpPoint kEyePoints[] = {{-0.3, 1.1}, {0.3, 1.1}};
constexpr double kBlinkUv = 180.0;
constexpr double kBlinkReach = 0.35;
constexpr double kBlinkSeconds = 0.35;
constexpr double kBlinkRiseShare = 0.35;
// Muscle bursts over the temporal muscles.
constexpr ScalpPoint kMusclePoints[] = {{-0.85, 0.15}, {0.85, 0.15}};
constexpr double kMuscleUv = 25.0;
constexpr double kMuscleReach = 0.3;
constexpr double kMuscleSeconds = 1.5;
constexpr double kMuscleRampSeconds = 0.2;
constexpr double kDriftCornerHz = 0.05;
// Mains pick-up and electrode noise grow with the impedance.
constexpr double kMainsImpedanceOhm = 10000;
constexpr double kMainsReferenceOhm = 15000;
constexpr double kNoiseImpedanceOhm = 5000;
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
// background, its lower half is the electrode noise (and the drift's
// drive); each uniform with zero mean and unit variance.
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

float UnitNoise(uint32_t x) {
  return static_cast<float>(static_cast<int32_t>(x << 16)) * kUnitVarianceStep;
}

// A smooth step from 0 to 1 as u goes from 0 to 1.
double SmoothStep(double u) {
  u = std::clamp(u, 0.0, 1.0);
  return u * u * (3 - 2 * u);
}

// exp(-d^2 / 2 reach^2) for the nearest of `points`.
template <size_t N>
double Reach(ScalpPoint at, const ScalpPoint (&points)[N], double reach) {
  double nearest = HUGE_VAL;
  for (const ScalpPoint& p : points)
    nearest = std::min(nearest, Distance(at, p));
  return std::exp(-nearest * nearest / (2 * reach * reach));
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
    turn_cos_f[r] = static_cast<float>(turn_cos[r]);
    turn_sin_f[r] = static_cast<float>(turn_sin[r]);
  }
  // The anchor that gives the same value at `offset` at the new frequency.
  anchor_cos = now_cos * turn_cos[offset] + now_sin * turn_sin[offset];
  anchor_sin = now_sin * turn_cos[offset] - now_cos * turn_sin[offset];
}

void SignalModel::Phasor::FillSin(unsigned offset, size_t count,
                                  float* sin) const {
  // In single precision, which is ample for the microvolts it carries and
  // twice as wide in a vector.
  const auto c = static_cast<float>(anchor_cos);
  const auto s = static_cast<float>(anchor_sin);
  for (size_t r = 0; r < count; ++r)
    sin[r] = s * turn_cos_f[offset + r] + c * turn_sin_f[offset + r];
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
  // The channels' character follows the seed and the settings alone; the
  // phases, the noise and the random events follow the recording as well.
  uint64_t character = properties.seed;
  random_state_ = properties.seed ^ (0xD1B54A32D192ED03ull * (recording + 1));
  for (unsigned i = 0; i < kAmplifierChannels; ++i) {
    ChannelCharacter& channel = character_[i];
    const ScalpPoint at = PositionPoint(properties.positions[i]);
    const double impedance = properties.impedances_ohm[i];
    // A little of each source's weight is the channel's own.
    const double alpha_spread = 0.8 + 0.4 * UnitInterval(character);
    const double mains_uv = 4.0 + 8.0 * UnitInterval(character);
    channel.dc_uv = 40.0 * UnitInterval(character) - 20.0;
    const double drift_spread = 0.5 + UnitInterval(character);
    for (unsigned s = 0; s < kAlphaSources; ++s) {
      const double d = Distance(at, kAlphaSourcePoints[s]);
      channel.weights[s] = kAlphaSourceUv * alpha_spread *
                           std::exp(-d * d / (2 * kAlphaReach * kAlphaReach));
    }
    channel.weights[kBlinkSource] =
        properties.noise ? kBlinkUv * Reach(at, kEyePoints, kBlinkReach) : 0.0;
    channel.weights[kMainsSource] =
        mains_uv * (impedance + kMainsImpedanceOhm) / kMainsReferenceOhm;
    channel.noise_uv =
        kSensorNoiseRmsUv * (1.0 + impedance / kNoiseImpedanceOhm);
    channel.muscle_uv = kMuscleUv * Reach(at, kMusclePoints, kMuscleReach);
    channel.drift_uv = properties.drift_uv * drift_spread;
    channel.open = impedance >= kOpenImpedanceOhm;
  }
  for (ChannelNoise& noise : noise_)
    noise.random_state = static_cast<uint32_t>(SplitMix(random_state_)) | 1u;
  for (Phasor& alpha : alpha_) {
    const double phase = kTwoPi * UnitInterval(random_state_);
    alpha.anchor_cos = std::cos(phase);
    alpha.anchor_sin = std::sin(phase);
  }
  strength_random_ = SplitMix(random_state_);
  blinks_.random = SplitMix(random_state_);
  muscle_.random = SplitMix(random_state_);
  strength_drive_.fill(0.0);
  strength_now_.fill(1.0);
  strength_next_.fill(1.0);
  SetSampleRate(sample_rate);
  if (properties.noise) {
    blinks_.per_minute = properties.blinks_per_minute;
    blinks_.seconds = kBlinkSeconds;
    blinks_.Schedule(0, sample_rate_);
    muscle_.per_minute = properties.muscle_bursts_per_minute;
    muscle_.seconds = kMuscleSeconds;
    muscle_.Schedule(0, sample_rate_);
  }
  extras_ = properties.noise && (properties.muscle_bursts_per_minute > 0 ||
                                 properties.drift_uv != 0);
  std::array<uint8_t, kAmplifierChannels> all;
  for (unsigned i = 0; i < kAmplifierChannels; ++i) all[i] = i + 1;
  SetChannels(all);
}

void SignalModel::Episodes::Schedule(uint64_t after, double sample_rate) {
  if (!(per_minute > 0)) {
    onset = end = UINT64_MAX;
    return;
  }
  // Exponential pauses, so that episodes come as a Poisson process, with
  // half an episode's length at least between two.
  const double pause_s =
      0.5 * seconds - std::log(1.0 - UnitInterval(random)) * 60.0 / per_minute;
  onset = after + static_cast<uint64_t>(pause_s * sample_rate);
  end = onset +
        std::max<uint64_t>(1, static_cast<uint64_t>(seconds * sample_rate));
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
      poles_.pole[k] = 0;
      poles_.gain[k] = 0;
      continue;
    }
    const double pole = std::exp(-kTwoPi * corner / sample_rate_);
    poles_.pole[k] = static_cast<float>(pole);
    poles_.gain[k] =
        static_cast<float>(std::sqrt(stage_variance * (1.0 - pole * pole)));
  }
  const double drift_pole = std::exp(-kTwoPi * kDriftCornerHz / sample_rate_);
  poles_.drift_pole = static_cast<float>(drift_pole);
  poles_.drift_gain =
      static_cast<float>(std::sqrt(1.0 - drift_pole * drift_pole));
  strength_hold_ = std::exp(-static_cast<double>(kSourceBlock) /
                            (kAlphaHoldSeconds * sample_rate_));
  strength_hold_gain_ = std::sqrt(1.0 - strength_hold_ * strength_hold_);
  for (unsigned s = 0; s < kAlphaSources; ++s)
    alpha_[s].SetFrequency(kAlphaSourceHz[s] / sample_rate_, cell_offset());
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

SignalModel::ChannelNoise SignalModel::Lanes::NoiseAt(unsigned k) const {
  ChannelNoise state{random[k], {}, drift[k]};
  for (unsigned s = 0; s < kBackgroundStages; ++s)
    state.stages[s] = stages[s][k];
  return state;
}

void SignalModel::Lanes::SetNoiseAt(unsigned k, const ChannelNoise& state) {
  random[k] = state.random_state;
  for (unsigned s = 0; s < kBackgroundStages; ++s)
    stages[s][k] = state.stages[s];
  drift[k] = state.drift_state;
}

void SignalModel::SaveLanes() {
  for (unsigned k = 0; k < active_; ++k) {
    noise_[lanes_.channel[k]] = lanes_.NoiseAt(k);
  }
}

void SignalModel::LoadLanes() {
  for (unsigned k = 0; k < active_; ++k) {
    const unsigned i = lanes_.channel[k];
    const ChannelCharacter& character = character_[i];
    for (unsigned s = 0; s < kSharedSources; ++s)
      lanes_.weight[s][k] = static_cast<float>(character.weights[s]);
    lanes_.dc[k] = static_cast<float>(character.dc_uv);
    lanes_.noise[k] = static_cast<float>(character.noise_uv);
    lanes_.muscle[k] = static_cast<float>(character.muscle_uv);
    lanes_.drift_weight[k] = static_cast<float>(character.drift_uv);
    lanes_.gain[k] = properties_.gains[i];
    lanes_.offset[k] = properties_.offsets_uv[i];
    lanes_.SetNoiseAt(k, noise_[i]);
  }
}

void SignalModel::AdvanceScans(size_t count) {
  scans_ += count;
  if (cell_offset() != 0) return;
  for (Phasor& alpha : alpha_) alpha.NextCell();
  mains_.NextCell();
  if (!properties_.noise) return;
  // Each source's strength: an autoregressive process of unit variance,
  // squashed smoothly into 0.25 to 1.75 of the mean, one step per cell.
  for (unsigned s = 0; s < kAlphaSources; ++s) {
    const double drive =
        (2.0 * UnitInterval(strength_random_) - 1.0) * 1.7320508075688772;
    const double u =
        strength_hold_ * strength_drive_[s] + strength_hold_gain_ * drive;
    strength_drive_[s] = u;
    strength_now_[s] = strength_next_[s];
    strength_next_[s] = 1.0 + 0.75 * (2 * u) / (1.0 + std::abs(2 * u));
  }
}

void SignalModel::FillShared(size_t block, SharedParts& shared) {
  const unsigned offset = cell_offset();
  for (unsigned s = 0; s < kAlphaSources; ++s) {
    float* source = shared.source[s].data();
    alpha_[s].FillSin(offset, block, source);
    const auto from = static_cast<float>(strength_now_[s]);
    const auto step = static_cast<float>(
        (strength_next_[s] - strength_now_[s]) / kSourceBlock);
    // A 32-bit count converts in a vector; block and offset are below
    // kSourceBlock.
    const auto first = static_cast<int32_t>(offset);
    for (int32_t r = 0; r < static_cast<int32_t>(block); ++r)
      source[r] *= from + step * static_cast<float>(first + r);
  }
  mains_.FillSin(offset, block, shared.source[kMainsSource].data());
  // The episodes, scan by scan: a blink rises fast and falls slowly, a
  // muscle burst ramps up and down.
  const auto episode = [&](Episodes& episodes, float* out, auto shape) {
    if (scans_ + block <= episodes.onset) {
      std::fill_n(out, block, 0.0f);
      return;
    }
    for (size_t r = 0; r < block; ++r) {
      const uint64_t scan = scans_ + r;
      if (scan >= episodes.end) episodes.Schedule(episodes.end, sample_rate_);
      out[r] = scan >= episodes.onset
                   ? static_cast<float>(shape(
                         static_cast<double>(scan - episodes.onset) /
                         static_cast<double>(episodes.end - episodes.onset)))
                   : 0.0f;
    }
  };
  episode(blinks_, shared.source[kBlinkSource].data(), [](double t) {
    return t < kBlinkRiseShare ? SmoothStep(t / kBlinkRiseShare)
                               : SmoothStep((1 - t) / (1 - kBlinkRiseShare));
  });
  episode(muscle_, shared.muscle.data(), [](double t) {
    const double ramp = kMuscleRampSeconds / kMuscleSeconds;
    return SmoothStep(std::min(t, 1 - t) / ramp);
  });
}

void SignalModel::Synthesise(size_t block, double* out) {
  static const auto version = ForThisProcessor(
      &SignalModel::SynthesiseAvx2, &SignalModel::SynthesiseBaseline);
  (this->*version)(block, out);
}

void SignalModel::SynthesiseAvx2(size_t block, double* out) {
  SharedParts shared;
  FillShared(block, shared);
  ElectrodeKernel(shared, block, properties_.noise, extras_, poles_, lanes_,
                  active_, out);
}

void SignalModel::SynthesiseBaseline(size_t block, double* out) {
  SharedParts shared;
  FillShared(block, shared);
  ElectrodeKernel(shared, block, properties_.noise, extras_, poles_, lanes_,
                  active_, out);
}

void SignalModel::Electrodes(size_t scans, double* out) {
  const unsigned lanes = active_;
  while (scans > 0) {
    const size_t block = std::min<size_t>(scans, kSourceBlock - cell_offset());
    if (properties_.playback) {
      properties_.playback->Fill(scans_, block, sample_rate_,
                                 {lanes_.channel.data(), lanes}, out);
    } else {
      Synthesise(block, out);
      for (unsigned k = 0; k < lanes; ++k)
        if (character_[lanes_.channel[k]].open)
          for (size_t n = 0; n < block; ++n) out[n * lanes + k] = kRailUv;
    }
    AdvanceScans(block);
    out += block * lanes;
    scans -= block;
  }
}

template <bool kNoise, bool kExtras, typename Noise>
[[gnu::always_inline]] inline double SignalModel::ElectrodeSample(
    const SharedParts& shared, size_t n, const Poles& poles,
    const Lanes& __restrict l, unsigned k, Noise& noise) {
  float value = l.dc[k];
  for (unsigned s = 0; s < kSharedSources; ++s)
    value += l.weight[s][k] * shared.source[s][n];
  if constexpr (kNoise) {
    const uint32_t x = Xorshift(noise.random());
    noise.random() = x;
    const float drive = BackgroundDrive(x);
    for (unsigned s = 0; s < kBackgroundStages; ++s) {
      const float state =
          poles.pole[s] * noise.stage(s) + poles.gain[s] * drive;
      noise.stage(s) = state;
      value += state;
    }
    const float unit = UnitNoise(x);
    if constexpr (kExtras) {
      const float drift =
          poles.drift_pole * noise.drift() + poles.drift_gain * unit;
      noise.drift() = drift;
      value += l.drift_weight[k] * drift;
      value += (l.noise[k] + l.muscle[k] * shared.muscle[n]) * unit;
    } else {
      value += l.noise[k] * unit;
    }
  }
  return l.gain[k] * static_cast<double>(value) + l.offset[k];
}

template <bool kNoise, bool kExtras>
[[gnu::always_inline]] inline void SignalModel::ElectrodeLoop(
    const SharedParts& shared, size_t scans, const Poles& poles,
    Lanes& __restrict l, unsigned lanes, double* __restrict out) {
  // Side by side when there are enough channels to fill a vector; one
  // channel after the other when there are few, with the channel's noise
  // state held apart so that it stays in registers from scan to scan. The
  // same operations in the same order for each channel either way.
  if (lanes < kNarrowLanes) {
    for (unsigned k = 0; k < lanes; ++k) {
      ChannelNoise noise = l.NoiseAt(k);
      for (size_t n = 0; n < scans; ++n)
        out[n * lanes + k] =
            ElectrodeSample<kNoise, kExtras>(shared, n, poles, l, k, noise);
      l.SetNoiseAt(k, noise);
    }
    return;
  }
  for (size_t n = 0; n < scans; ++n, out += lanes)
    for (unsigned k = 0; k < lanes; ++k) {
      LaneNoise noise{l, k};
      out[k] = ElectrodeSample<kNoise, kExtras>(shared, n, poles, l, k, noise);
    }
}

void SignalModel::ElectrodeKernel(const SharedParts& shared, size_t scans,
                                  bool noise, bool extras, const Poles& poles,
                                  Lanes& __restrict l, unsigned lanes,
                                  double* __restrict out) {
  if (!noise)
    ElectrodeLoop<false, false>(shared, scans, poles, l, lanes, out);
  else if (extras)
    ElectrodeLoop<true, true>(shared, scans, poles, l, lanes, out);
  else
    ElectrodeLoop<true, false>(shared, scans, poles, l, lanes, out);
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
        sensor = kSensorNoiseRmsUv * UnitNoise(l.random[k]);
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
