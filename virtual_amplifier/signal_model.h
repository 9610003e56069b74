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
// bit for bit, however fast they are read.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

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
// Digital input lines switched on for a stretch of scans of every
// recording, as a stimulus device would: `bits` (lines 3 and 4 in bits 2
// and 3) from scan `first` (counted from 0) for `scans` scans.
constexpr uint8_t kDigitalInputBits = 0x0C;
struct InputPulse {
  uint64_t first = 0;
  uint64_t scans = 0;
  uint8_t bits = 0;
};

struct AnalogProperties {
  uint64_t seed = 1;
  bool noise = true;
  std::array<double, kAmplifierChannels> gains;
  std::array<double, kAmplifierChannels> offsets_uv;
  std::array<double, kElectrodes> impedances_ohm;
  std::vector<InputPulse> input_pulses;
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
  // `sample_rate` scans per second.
  SignalModel(const AnalogProperties& properties, double sample_rate,
              uint64_t recording);

  // Takes effect from the next scan; time and noise state carry on.
  void Select(const InputSelection& selection) { selection_ = selection; }
  void SetSampleRate(double sample_rate);

  // The front-end values of all sixteen channels for the next scan.
  void NextScan(std::array<double, kAmplifierChannels>& values);

 private:
  static constexpr unsigned kBackgroundStages = 9;
  struct Channel {
    double alpha_amplitude;
    double alpha_cos, alpha_sin;  // phase of the channel's alpha rhythm
    double mains_amplitude;
    double dc_uv;
    std::array<double, kBackgroundStages> stage_state{};
  };

  double Uniform();  // unit variance, zero mean
  double Biosignal(Channel& channel, double alpha_sin, double alpha_cos,
                   double mains);

  AnalogProperties properties_;
  InputSelection selection_;
  uint64_t random_state_;
  double sample_rate_ = 1.0;
  std::array<Channel, kAmplifierChannels> channels_;
  std::array<double, kBackgroundStages> stage_pole_{};
  std::array<double, kBackgroundStages> stage_gain_{};
  double alpha_phase_ = 0;      // cycles
  double mains_phase_ = 0;      // cycles
  double generator_phase_ = 0;  // cycles
};

}  // namespace tervola::virtual_amplifier
