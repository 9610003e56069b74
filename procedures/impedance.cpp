/*
 * Measures one electrode by recording the generator signal and converting the amplitude found into
 * ohms. MeasureImpedance checks the electrode number, ends any recording, configures a single
 * channel, routes the electrode and captures 512 samples. GeneratorAmplitude then searches three
 * neighbouring Fourier bins, and ImpedanceFromAmplitude applies the divider formula.
 * SendRoutingPayload is shared with the calibration, which passes its own payload.
 */
#include "procedures/impedance.h"

#include <cmath>
#include <limits>

#include "acquisition/capture.h"
#include "procedures/fourier.h"
#include "procedures/sequence.h"

namespace tervola::procedures {
namespace {

constexpr uint16_t kPositionPatterns[4] = {0x1803, 0x2403, 0x0123, 0x4203};
constexpr uint16_t kGroupElectrodePattern = 0x001D;
constexpr uint16_t kRoutingEnable = 0x8001;  // ORed into word 3 of every row

constexpr uint16_t kSampleRate = 512;
constexpr uint16_t kBufferScans = 512;
constexpr int32_t kCaptureValues = 512;
constexpr size_t kWindowStart = 128;
// 512 Hz over 256 samples makes 2 Hz per bin, so 20 Hz is bin 10 and the neighbours are 18 and 22
// Hz.
constexpr int kBins[3] = {9, 10, 11};
constexpr double kDivisorPole = 11510.6200654253;
constexpr int32_t kNoFilter = -1;
constexpr int32_t kRoutingCommand = 3;

constexpr DacSettings kImpedanceGenerator = {3, 100, 20, 2047};

}  // namespace

RoutingWords ImpedanceRoutingWords(uint8_t electrode) {
  RoutingWords words = {0, 0, 0, 0};
  if (electrode >= 1 && electrode <= 16) {
    const unsigned position = (electrode - 1u) % 4u;
    // Electrode 7 has position 2 in the second group, so word 1 becomes 0x0123.
    words[(electrode - 1u) / 4u] = kPositionPatterns[position];
  } else if (electrode >= 17 && electrode <= 20) {
    words[electrode - 17u] = kGroupElectrodePattern;
  }
  // ORed in last because electrodes 13 to 16 and 20 already use word 3: electrode 16 gives 0xC203.
  // A number outside 1 to 20 yields this pattern alone.
  words[3] |= kRoutingEnable;
  return words;
}

RoutingPayload EncodeRoutingPayload(const RoutingWords& words) {
  RoutingPayload payload{};
  for (size_t k = 0; k < words.size(); ++k) {
    payload[2 * k] = static_cast<uint8_t>(words[k] >> 8);
    payload[2 * k + 1] = static_cast<uint8_t>(words[k]);
  }
  return payload;
}

uint8_t RecordedChannel(uint8_t electrode) {
  // Electrodes 17, 18, 19 and 20 map to channels 4, 8, 12 and 16.
  return electrode <= 16 ? electrode : static_cast<uint8_t>(4 * electrode - 64);
}

bool PrepareImpedance(HANDLE handle, uint8_t channel) {
  const ChannelMap16 no_partners = {};
  return RunInOrder({
      [&] { return OM_SetChannels(handle, &channel, 1) != 0; },
      [&] { return OM_SetSampleRate(handle, kSampleRate) != 0; },
      [&] { return OM_EnableTriggerLine(handle, 0) != 0; },
      [&] { return OM_SetBufferSize(handle, kBufferScans) != 0; },
      [&] { return OM_SetBandPass(handle, channel, kNoFilter) != 0; },
      [&] { return OM_SetNotch(handle, channel, kNoFilter) != 0; },
      [&] { return OM_SetSlave(handle, 0) != 0; },
      [&] { return OM_EnableSC(handle, 0) != 0; },
      [&] { return OM_SetBipolar(handle, no_partners) != 0; },
      [&] { return OM_SetMode(handle, 1) != 0; },
      [&] { return OM_SetDAC(handle, kImpedanceGenerator) != 0; },
  });
}

bool SendRoutingPayload(HANDLE handle, const RoutingPayload& payload) {
  int32_t command = kRoutingCommand;
  RoutingPayload bytes = payload;
  void* arguments[3] = {&command, &handle, bytes.data()};
  return OM_VR(3, arguments, 0, 0) != 0;
}

bool RouteImpedanceElectrode(HANDLE handle, uint8_t electrode) {
  return SendRoutingPayload(
      handle, EncodeRoutingPayload(ImpedanceRoutingWords(electrode)));
}

double GeneratorAmplitude(const double (&samples)[512]) {
  double magnitude[3];
  for (int i = 0; i < 3; ++i)
    magnitude[i] = FourierMagnitude(AngleTable(BinAngleStep(kBins[i])),
                                    samples + kWindowStart, 1);
  double peak = magnitude[1];
  if (magnitude[0] > peak) peak = magnitude[0];
  if (magnitude[2] > peak) peak = magnitude[2];
  // A sine of amplitude A on bin 10 has magnitude 128 A; dividing by 256 and doubling gives back
  // A.
  return (peak / 256.0) * 2.0;
}

double ImpedanceFromAmplitude(double amplitude) {
  // Above the pole the quotient would turn negative. Exactly at the pole the division by zero
  // below yields infinity as well.
  if (amplitude > kDivisorPole) return std::numeric_limits<double>::infinity();
  // One eleventh of the pole, about 1046.4, gives 1000000 / 10 - 10000, about 90000 ohms.
  // Amplitudes below about 114 come out negative.
  const double ohms =
      amplitude * 1000000.0 / (kDivisorPole - amplitude) - 10000.0;
  return std::floor(ohms * 10.0) / 10.0;
}

bool MeasureImpedance(HANDLE handle, uint8_t electrode, double& impedance) {
  // Checked before any device call, so a rejected number leaves a running recording alone.
  if (electrode < kFirstElectrode || electrode > kLastElectrode) return false;
  const uint8_t channel = RecordedChannel(electrode);
  EndRecording(handle);
  if (!PrepareImpedance(handle, channel)) return false;
  if (!RouteImpedanceElectrode(handle, electrode)) return false;
  double samples[kCaptureValues];
  if (!acquisition::CaptureBlock(handle, samples, kCaptureValues)) return false;
  impedance = ImpedanceFromAmplitude(GeneratorAmplitude(samples));
  return true;
}

}  // namespace tervola::procedures
