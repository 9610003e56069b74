// What the virtual amplifier's sixteen inputs carry, scan by scan, before
// the amplifier's digital processing (signal_chain.h). Values are in
// microvolts, as the front end of each channel delivers them: the input
// times the channel's gain plus the channel's offset.
//
// The inputs are connected to one of three sources:
//  - the electrodes: a plausible biosignal per channel, the sum of a
//    background with a 1/f spectrum (about 10 µV RMS), an alpha rhythm at
//    10 Hz (8 to 20 µV peak), mains interference at 50 Hz (4 to 12 µV peak)
//    and a small DC offset (within ±20 µV);
//  - the signal generator, the same waveform on every channel;
//  - the impedance divider: the generator drives the electrode under test
//    through a fixed resistor, and its channel records the divided signal
//    (ImpedanceAmplitude); the other channels stay on their electrodes.
// With noise on, the background and a white sensor noise of 0.5 µV RMS are
// added; with noise off every source is exactly its deterministic part.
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

// Hot loops in a second version for AVX2, picked at load time where the
// platform can pick (GNU/Linux on x86-64); the same operations in the same
// order, so both give the same values.
#if defined(__x86_64__) && defined(__linux__) && defined(__GNUC__)
#define TERVOLA_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define TERVOLA_VECTOR_CLONES
#endif

namespace tervola::virtual_amplifier {

constexpr unsigned kAmplifierChannels = 16;
constexpr unsigned kElectrodes = 20;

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
  static constexpr size_t kSourceBlock = 64;
  using Stages = std::array<float, kBackgroundStages>;
  // What each channel's electrode signal is made of, indexed by channel.
  struct ChannelCharacter {
    double alpha_cos_weight, alpha_sin_weight;  // alpha amplitude and phase
    double mains_weight;
    double dc_uv;
  };
  // The state of a channel's noise, kept by channel while it is not
  // synthesised.
  struct ChannelNoise {
    uint32_t random;
    std::array<float, kBackgroundStages> stages{};
  };
  // The working set: one entry per synthesised channel, side by side.
  struct Lanes {
    std::array<uint8_t, kAmplifierChannels> channel{};  // 0-based
    std::array<float, kAmplifierChannels> alpha_cos, alpha_sin, mains, dc;
    std::array<double, kAmplifierChannels> gain, offset;
    std::array<uint32_t, kAmplifierChannels> random;
    std::array<std::array<float, kAmplifierChannels>, kBackgroundStages> stages;
  };

  void SaveLanes();
  void LoadLanes();
  // The parts that all channels share, scan by scan.
  struct SharedParts {
    std::array<float, kSourceBlock> alpha_cos, alpha_sin, mains;
  };
  void Electrodes(size_t scans, double* out);
  // The channels' part, vectorised across them.
  static void ElectrodeKernel(const SharedParts& shared, size_t scans,
                              bool noise, Stages pole, Stages gain,
                              Lanes& lanes, unsigned lane_count, double* out);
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
  Stages stage_pole_{};
  Stages stage_gain_{};
  // A rotating phasor, read a stretch of scans at a time without a sine
  // per scan: the time is cut into cells of kSourceBlock scans; the phasor
  // at the start of the current cell (the anchor) times the turn to each
  // scan of the cell, worked out once per frequency, gives the scans of
  // the cell; the anchor turns on a cell at a time, renormalised.
  struct Phasor {
    double anchor_cos = 1, anchor_sin = 0;
    std::array<double, kSourceBlock + 1> turn_cos, turn_sin;
    Phasor() {
      turn_cos.fill(1);
      turn_sin.fill(0);
    }
    // Keeps the phasor's value at scan `offset` of the current cell.
    void SetFrequency(double cycles_per_scan, unsigned offset);
    void Fill(unsigned offset, size_t count, float* cos, float* sin) const;
    void NextCell();
  };
  // Counts `count` scans on, within the current cell.
  void AdvanceScans(size_t count);
  unsigned cell_offset() const {
    return static_cast<unsigned>(scans_ % kSourceBlock);
  }

  Phasor alpha_, mains_;
  uint64_t scans_ = 0;
  double generator_phase_ = 0;  // cycles
};

}  // namespace tervola::virtual_amplifier
