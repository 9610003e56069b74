// What the virtual amplifier's sixteen inputs carry, scan by scan, before
// the amplifier's digital processing (signal_chain.h). Values are in
// microvolts, as the front end of each channel delivers them: the input
// times the channel's gain plus the channel's offset.
//
// The inputs are connected to one of three sources:
//  - the electrodes: a plausible EEG per channel, depending on where its
//    electrode sits (montage.h) and on the electrode's impedance, the sum
//    of
//      a background with a 1/f spectrum (about 10 µV RMS), each channel's
//        own;
//      alpha from three sources over the back of the head (left and right
//        occipital, midline parietal; at 9, 10 and 11 Hz, each about
//        12 µV peak on average), reaching each channel with a weight that
//        falls with its distance from the source, so that neighbouring
//        channels carry much the same alpha and frontal ones little; each
//        source waxes and wanes on its own over a second or two;
//      eye blinks at random times (4 a minute on average), about 150 µV
//        at Fp1 and Fp2, falling off with distance from the eyes;
//      optionally bursts of muscle activity (1.5 s of broadband noise,
//        about 25 µV RMS at T7 and T8, less at F7 and F8) and a slow drift
//        of each electrode (a random wander below 0.05 Hz);
//      mains interference at 50 Hz (4 to 12 µV peak at 5 kOhm), growing in
//        proportion to the impedance plus 10 kOhm;
//      electrode noise (0.5 µV RMS times 1 plus the impedance over
//        5 kOhm), white;
//      a small DC offset (within ±20 µV).
//    An electrode of kOpenImpedanceOhm or more is open: its channel sits
//    at the converter's rail, kRailUv.
//  - the signal generator, the same waveform on every channel;
//  - the impedance divider: the generator drives the electrode under test
//    through a fixed resistor, and its channel records the divided signal
//    (ImpedanceAmplitude); the other channels stay on their electrodes.
// With noise on, the background, the electrode noise and the random
// events (blinks, bursts, waxing and waning, drift) are there; with noise
// off every source is exactly its deterministic part: steady alpha, mains
// and DC, periodic over a second.
//
// Everything is a function of the seed and of the recording number: two
// recordings with the same number, settings and sequence of scans are equal
// bit for bit, however fast and in whatever pieces they are read. Each
// channel draws its noise from a generator of its own, so a channel's
// samples do not depend on which other channels are synthesised.
//
// The electrodes' signal is made a block of scans at a time, for the
// channels asked for only, with the channels side by side in memory so
// that the compiler vectorises across them; the periodic parts follow
// rotating phasors instead of a sine per scan.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "virtual_amplifier/input_schedule.h"
#include "virtual_amplifier/montage.h"
#include "virtual_amplifier/playback.h"
#include "virtual_amplifier/processor_versions.h"

namespace tervola::virtual_amplifier {

constexpr unsigned kAmplifierChannels = 16;
constexpr unsigned kElectrodes = 20;
constexpr double kOpenImpedanceOhm = 1e6;
// The converter's full scale, where an open electrode's channel sits.
constexpr double kRailUv = 262144.0;

// The signal generator's settings as request 0xCB carries them.
//   waveshape: 1 square, 2 triangle, 3 sine, 4 rising sawtooth, 5 pulse
//              (high for the first tenth of each period, else 0);
//   amplitude: peak value, in µV (the waveform swings from -amplitude to
//              +amplitude; the pulse from 0 to +amplitude);
//   frequency: in Hz;
//   offset:    DC level, in µV above the mid-scale code 2047.
struct GeneratorSettings {
  uint8_t waveshape = 3;
  uint16_t amplitude = 0;
  uint16_t frequency = 10;
  uint16_t offset = 2047;
};
constexpr uint16_t kGeneratorZeroOffset = 2047;

// The generator's output in µV at `phase`, in cycles from the start of a
// period (0 to 1). An unknown waveshape gives only the DC level.
double GeneratorValue(const GeneratorSettings& settings, double phase);

// The amplitude in µV that the recorded channel of an electrode with
// `impedance_ohm` carries in the impedance set-up, for generator amplitude
// `generator_amplitude`. The divider is calibrated for the impedance
// measurement's amplitude of 100: there, an amplitude a read back gives
// Z = a * 1e6 / (11510.6200654253 - a) - 10000 exactly; other generator
// amplitudes scale a in proportion.
double ImpedanceAmplitude(double impedance_ohm, uint16_t generator_amplitude);

// The channel (1 to 16) that records electrode 1 to 20: its own channel,
// or the last channel of the group for electrodes 17 to 20.
unsigned ImpedanceChannel(unsigned electrode);

// What only the amplifier knows about itself: set by the configuration,
// found by the measurement procedures.
struct AnalogProperties {
  uint64_t seed = 1;
  bool noise = true;
  std::array<double, kAmplifierChannels> gains;
  std::array<double, kAmplifierChannels> offsets_uv;
  std::array<double, kElectrodes> impedances_ohm;
  // Each channel's electrode position (montage.h).
  std::array<uint8_t, kAmplifierChannels> positions = DefaultMontage();
  double blinks_per_minute = 4;
  double muscle_bursts_per_minute = 0;
  double drift_uv = 0;  // RMS of each electrode's slow drift
  // What drives the digital input lines during a recording.
  InputSchedule inputs;
  // When set, the electrodes carry this recording instead (playback.h).
  std::shared_ptr<const Playback> playback;
};
// Gains within ±3 % of 1 and offsets within ±40 µV that differ from
// channel to channel, so that a calibration has something to find;
// electrode impedances of 5 kOhm plus 250 Ohm per electrode number.
AnalogProperties DefaultAnalogProperties();

enum class InputSource { kElectrodes, kGenerator, kImpedance };

struct InputSelection {
  InputSource source = InputSource::kElectrodes;
  GeneratorSettings generator;
  unsigned electrode = 0;  // kImpedance: the electrode under test, 1 to 20
};

class SignalModel {
 public:
  // Recording number `recording` (counted by the caller from 0) at
  // `sample_rate` scans per second; all sixteen channels synthesised.
  SignalModel(const AnalogProperties& properties, double sample_rate,
              uint64_t recording);

  // Takes effect from the next scan; time and noise state carry on.
  void Select(const InputSelection& selection) { selection_ = selection; }
  void SetSampleRate(double sample_rate);
  // The channels (1 to 16, each at most once) that Generate synthesises,
  // in the order it writes them. A channel left out keeps its state until
  // it is asked for again.
  void SetChannels(std::span<const uint8_t> channels);
  unsigned channel_count() const { return active_; }

  // The front-end values of the next `scans` scans: the k-th channel of
  // scan n at out[n * channel_count() + k].
  void Generate(size_t scans, double* out);
  // The front-end values of the next scan, for the channels set (0 for
  // the others).
  void NextScan(std::array<double, kAmplifierChannels>& values);

 private:
  static constexpr unsigned kBackgroundStages = 5;
  static constexpr unsigned kAlphaSources = 3;
  // Shared by all channels, each with its own weight: the alpha sources,
  // the blinks, the mains.
  static constexpr unsigned kSharedSources = kAlphaSources + 2;
  static constexpr unsigned kBlinkSource = kAlphaSources;
  static constexpr unsigned kMainsSource = kAlphaSources + 1;
  static constexpr size_t kSourceBlock = 64;
  using Stages = std::array<float, kBackgroundStages>;
  using LaneValues = std::array<float, kAmplifierChannels>;

  // What each channel's electrode signal is made of, indexed by channel.
  struct ChannelCharacter {
    std::array<double, kSharedSources> weights;
    double dc_uv, noise_uv, muscle_uv, drift_uv;
    bool open;
  };
  // The state of a channel's noise, kept by channel while it is not
  // synthesised.
  // Also where a lone channel's state stays in registers from scan to scan
  // (ElectrodeSample's `noise`).
  struct ChannelNoise {
    uint32_t random_state;
    Stages stages{};
    float drift_state = 0;
    uint32_t& random() { return random_state; }
    float& stage(unsigned s) { return stages[s]; }
    float& drift() { return drift_state; }
  };
  // The working set: one entry per synthesised channel, side by side.
  struct Lanes {
    std::array<uint8_t, kAmplifierChannels> channel{};  // 0-based
    std::array<LaneValues, kSharedSources> weight;
    LaneValues dc, noise, muscle, drift_weight;
    std::array<double, kAmplifierChannels> gain, offset;
    std::array<uint32_t, kAmplifierChannels> random;
    std::array<LaneValues, kBackgroundStages> stages;
    LaneValues drift;
    ChannelNoise NoiseAt(unsigned k) const;
    void SetNoiseAt(unsigned k, const ChannelNoise& state);
  };
  // The shared parts, scan by scan.
  struct SharedParts {
    std::array<std::array<float, kSourceBlock>, kSharedSources> source;
    std::array<float, kSourceBlock> muscle;
  };
  struct Poles {
    Stages pole, gain;
    float drift_pole, drift_gain;
  };
  // An event that comes back at random times and lasts a while: blinks,
  // muscle bursts. Times in scans of the recording.
  struct Episodes {
    double per_minute = 0;
    double seconds = 0;
    uint64_t random = 0;
    uint64_t onset = UINT64_MAX, end = UINT64_MAX;
    void Schedule(uint64_t after, double sample_rate);
  };

  void SaveLanes();
  void LoadLanes();
  void Electrodes(size_t scans, double* out);
  // The parts the channels share, then the channels' own, for one block
  // of scans, in the version for this processor.
  void Synthesise(size_t block, double* out);
  TERVOLA_AVX2_VERSION void SynthesiseAvx2(size_t block, double* out);
  void SynthesiseBaseline(size_t block, double* out);
  TERVOLA_INLINED_BODY void FillShared(size_t block, SharedParts& shared);
  // The channels' part, vectorised across them. `extras`: muscle bursts
  // or drift.
  TERVOLA_INLINED_BODY static void ElectrodeKernel(
      const SharedParts& shared, size_t scans, bool noise, bool extras,
      const Poles& poles, Lanes& lanes, unsigned lane_count, double* out);
  template <bool kNoise, bool kExtras>
  static void ElectrodeLoop(const SharedParts& shared, size_t scans,
                            const Poles& poles, Lanes& lanes,
                            unsigned lane_count, double* out);
  // A channel's noise state where it sits in the lanes, side by side with
  // the other channels; ChannelNoise is the same on its own.
  struct LaneNoise {
    Lanes& lanes;
    unsigned k;
    uint32_t& random() { return lanes.random[k]; }
    float& stage(unsigned s) { return lanes.stages[s][k]; }
    float& drift() { return lanes.drift[k]; }
  };
  template <bool kNoise, bool kExtras, typename Noise>
  static double ElectrodeSample(const SharedParts& shared, size_t n,
                                const Poles& poles, const Lanes& lanes,
                                unsigned k, Noise& noise);
  static constexpr unsigned kNarrowLanes = 4;
  void GeneratorInputs(size_t scans, double* out);
  void ImpedanceDivider(size_t scans, double* out);
  void AdvanceGenerator();  // only while the generator is connected

  AnalogProperties properties_;
  InputSelection selection_;
  uint64_t random_state_;
  double sample_rate_ = 1.0;
  std::array<ChannelCharacter, kAmplifierChannels> character_;
  std::array<ChannelNoise, kAmplifierChannels> noise_;
  Lanes lanes_;
  unsigned active_ = 0;
  Poles poles_{};

  // A rotating phasor, read a stretch of scans at a time without a sine
  // per scan: the time is cut into cells of kSourceBlock scans; the phasor
  // at the start of the current cell (the anchor) times the turn to each
  // scan of the cell, worked out once per frequency, gives the scans of
  // the cell; the anchor turns on a cell at a time, renormalised.
  struct Phasor {
    double anchor_cos = 1, anchor_sin = 0;
    std::array<double, kSourceBlock + 1> turn_cos, turn_sin;
    std::array<float, kSourceBlock + 1> turn_cos_f, turn_sin_f;
    Phasor() {
      turn_cos.fill(1);
      turn_sin.fill(0);
      turn_cos_f.fill(1);
      turn_sin_f.fill(0);
    }
    // Keeps the phasor's value at scan `offset` of the current cell.
    void SetFrequency(double cycles_per_scan, unsigned offset);
    void FillSin(unsigned offset, size_t count, float* sin) const;
    void NextCell();
  };
  // Counts `count` scans on, within the current cell.
  void AdvanceScans(size_t count);
  unsigned cell_offset() const {
    return static_cast<unsigned>(scans_ % kSourceBlock);
  }

  std::array<Phasor, kAlphaSources> alpha_;
  Phasor mains_;
  // Each alpha source's strength at the start and at the end of the
  // current cell (linear between), and the slow random process behind it.
  std::array<double, kAlphaSources> strength_now_, strength_next_,
      strength_drive_;
  uint64_t strength_random_;
  double strength_hold_ = 0, strength_hold_gain_ = 0;  // per cell
  Episodes blinks_, muscle_;
  bool extras_ = false;
  uint64_t scans_ = 0;
  double generator_phase_ = 0;  // cycles
};

}  // namespace tervola::virtual_amplifier
