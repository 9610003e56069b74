/*
 * Turns the firmware's state into signal settings and makes scans from them. SignalSettingsFor
 * collects the state, with SelectInputs choosing what the inputs are connected to; Configure hands
 * the result to the model and the chain; NextScan then takes one scan from the model through the
 * chain into the caller's buffer. A change has to go through Configure before the scans it should
 * affect. Begin starts a recording with a fresh model, under the settings configured last.
 */
#include "virtual_amplifier/amplifier_signal.h"

#include <algorithm>

#include "protocol/request_block.h"

namespace tervola::virtual_amplifier {

namespace {

// Routing words as the payload carries them, high byte first.
std::array<uint16_t, 4> RoutingWords(const RoutingPayload& routing) {
  std::array<uint16_t, 4> words;
  for (unsigned k = 0; k < 4; ++k)
    words[k] = static_cast<uint16_t>(routing[2 * k] << 8 | routing[2 * k + 1]);
  return words;
}

// The impedance table's words for one electrode: the electrode's position
// pattern in its group's word (0x001D in word e - 17 for electrodes 17 to
// 20), and the impedance source bits 0x8001 in word 3.
std::array<uint16_t, 4> ImpedanceRow(unsigned electrode) {
  constexpr uint16_t kPositionPatterns[4] = {0x1803, 0x2403, 0x0123, 0x4203};
  constexpr uint16_t kGroupElectrodePattern = 0x001D;
  constexpr uint16_t kImpedanceSource = 0x8001;
  std::array<uint16_t, 4> words{};
  if (electrode <= kAmplifierChannels)
    words[(electrode - 1) / 4] = kPositionPatterns[(electrode - 1) % 4];
  else
    words[electrode - 17] = kGroupElectrodePattern;
  // Added with OR because word 3 may already hold a pattern: electrode 13 gives 0x1803 | 0x8001 =
  // 0x9803, electrode 20 gives 0x801D.
  words[3] |= kImpedanceSource;
  return words;
}

}  // namespace

// Builds each electrode's row and compares all four words, so a single differing bit means no
// match. A payload of zeros matches no row, since word 3 of a row always has 0x8001.
unsigned ImpedanceElectrode(const RoutingPayload& routing) {
  const std::array<uint16_t, 4> words = RoutingWords(routing);
  for (unsigned electrode = 1; electrode <= kElectrodes; ++electrode)
    if (ImpedanceRow(electrode) == words) return electrode;
  return 0;
}

InputSelection SelectInputs(uint8_t mode_code, const RoutingPayload& routing,
                            const GeneratorSettings& generator) {
  InputSelection selection;
  selection.generator = generator;
  const unsigned electrode = ImpedanceElectrode(routing);
  const bool routed = std::any_of(routing.begin(), routing.end(),
                                  [](uint8_t b) { return b != 0; });
  switch (mode_code) {
    case 2:
      selection.source = InputSource::kGenerator;
      break;
    case 3:
      if (electrode != 0) {
        selection.source = InputSource::kImpedance;
        selection.electrode = electrode;
      }
      break;
    default:
      // Zeros also give electrode 0, so `routed` is what tells a cleared routing from one that is
      // not in the table.
      if (routed && electrode == 0) selection.source = InputSource::kGenerator;
      break;
  }
  return selection;
}

SignalSettings SignalSettingsFor(const FirmwareState& state) {
  SignalSettings settings;
  settings.sample_rate = state.sample_rate;
  const GeneratorSettings generator{
      state.generator.waveshape, state.generator.amplitude,
      state.generator.frequency, state.generator.offset};
  settings.inputs = SelectInputs(state.mode_code, state.routing, generator);
  ChainSettings& chain = settings.chain;
  chain.channels = state.channels;
  chain.bipolar_partners = state.bipolar;
  chain.bandpass = state.bandpass;
  chain.notch = state.notch;
  std::copy(std::begin(state.scale.factor), std::end(state.scale.factor),
            chain.scale_factors.begin());
  std::copy(std::begin(state.scale.offset), std::end(state.scale.offset),
            chain.scale_offsets.begin());
  chain.trigger_line = state.trigger_line != 0;
  settings.digital_lines =
      static_cast<uint8_t>(state.digital_outputs | state.digital_inputs);
  return settings;
}

// The model takes its first rate from settings_, so the class must keep declaring settings_ before
// model_. Configure also sizes scan_ for the first NextScan.
AmplifierSignal::AmplifierSignal(const AnalogProperties& properties)
    : properties_(properties), model_(properties, settings_.sample_rate, 0) {
  Configure(settings_);
}

void AmplifierSignal::Configure(const SignalSettings& settings) {
  // Has to be compared before settings_ is overwritten below; at an unchanged rate the model is
  // left to run on.
  if (settings.sample_rate != settings_.sample_rate)
    model_.SetSampleRate(settings.sample_rate);
  model_.Select(settings.inputs);
  chain_.Configure(settings.chain);
  settings_ = settings;
  scan_.resize(chain_.values_per_scan());
}

void AmplifierSignal::Begin() {
  // The recording number differs at each start, beginning with 0. The new model does not have the
  // input selection, so Select must follow.
  model_ = SignalModel(properties_, settings_.sample_rate, recordings_++);
  model_.Select(settings_.inputs);
  chain_.Reset();
  scans_ = 0;
}

void AmplifierSignal::NextScan(uint8_t* out) {
  model_.NextScan(front_end_);
  uint8_t lines = settings_.digital_lines;
  for (const InputPulse& pulse : properties_.input_pulses)
    if (scans_ >= pulse.first && scans_ - pulse.first < pulse.scans)
      lines |= pulse.bits & kDigitalInputBits;
  ++scans_;
  chain_.Process(front_end_, lines, scan_.data());
  for (float value : scan_) {
    protocol::StoreF32(out, value);
    out += sizeof(float);
  }
}

}  // namespace tervola::virtual_amplifier
