/*
 * Derives a per-channel scaling table from two captures made with different generator settings.
 * Calibrate sets the order: end any recording, store an identity table, configure, route, capture
 * for the offsets, then switch mode and generator and capture again for the factors. Both captures
 * land in one interleaved buffer, so the first has to be evaluated before the second overwrites
 * it. Results gather in a local table that reaches the caller only when the whole sequence has
 * succeeded.
 */
#include "procedures/calibration.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "acquisition/capture.h"
#include "procedures/fourier.h"
#include "procedures/sequence.h"

namespace tervola::procedures {
namespace {

constexpr uint16_t kSampleRate = 256;
constexpr uint16_t kBufferScans = 512;
// 512 scans of 16 channels are 8192 doubles, 64 KiB, which Calibrate keeps on the heap.
constexpr int32_t kCaptureValues = kCalibrationScans * kCalibrationChannels;
constexpr size_t kOffsetFirstScan = 128;
// The gain window leaves out the first second and is 256 scans long, so it ends exactly at scan
// 511, the last one captured.
constexpr size_t kGainFirstScan = 256;
// The generator runs at 10 Hz: bin 10 of 256 samples at 256 Hz.
constexpr int kGainBin = 10;
constexpr int32_t kNoFilter = -1;

constexpr DacSettings kOffsetGenerator = {3, 0, 20, 2047};
constexpr DacSettings kGainGenerator = {3, 1500, 10, 2047};
constexpr RoutingPayload kCalibrationRouting = {0x0F, 0x07, 0x0F, 0x07,
                                                0x0F, 0x07, 0x0F, 0x07};

ScaleTable IdentityTable() {
  ScaleTable table;
  for (size_t i = 0; i < kCalibrationChannels; ++i) {
    table.factor[i] = 1.0f;
    table.offset[i] = 0.0f;
  }
  return table;
}

}  // namespace

bool PrepareCalibration(HANDLE handle) {
  uint8_t channels[kCalibrationChannels];
  for (size_t i = 0; i < kCalibrationChannels; ++i)
    channels[i] = static_cast<uint8_t>(i + 1);
  auto clear_filters = [&] {
    for (uint8_t channel = 1; channel <= kCalibrationChannels; ++channel)
      if (!OM_SetBandPass(handle, channel, kNoFilter) ||
          !OM_SetNotch(handle, channel, kNoFilter))
        return false;
    return true;
  };
  const ChannelMap16 no_partners = {};
  return RunInOrder({
      [&] { return OM_SetChannels(handle, channels, 16) != 0; },
      [&] { return OM_SetSampleRate(handle, kSampleRate) != 0; },
      [&] { return OM_EnableTriggerLine(handle, 0) != 0; },
      [&] { return OM_SetBufferSize(handle, kBufferScans) != 0; },
      clear_filters,
      [&] { return OM_SetSlave(handle, 0) != 0; },
      [&] { return OM_EnableSC(handle, 0) != 0; },
      [&] { return OM_SetBipolar(handle, no_partners) != 0; },
      [&] { return OM_SetMode(handle, 0) != 0; },
      [&] { return OM_SetDAC(handle, kOffsetGenerator) != 0; },
  });
}

void ComputeOffsets(const double* scans, float (&offsets)[16]) {
  for (size_t i = 0; i < kCalibrationChannels; ++i) {
    double sum = 0.0;
    for (size_t k = kOffsetFirstScan; k < kCalibrationScans; ++k)
      sum += scans[kCalibrationChannels * k + i];
    offsets[i] = static_cast<float>(
        sum / static_cast<double>(kCalibrationScans - kOffsetFirstScan));
  }
}

bool ComputeFactors(const double* scans, float (&factors)[16]) {
  // Ten whole cycles fit the window, so a constant offset sums to practically zero and needs no
  // subtraction here.
  const AngleTable angles(BinAngleStep(kGainBin));
  double magnitude[kCalibrationChannels];
  for (size_t i = 0; i < kCalibrationChannels; ++i)
    magnitude[i] = FourierMagnitude(
        angles, scans + kCalibrationChannels * kGainFirstScan + i,
        kCalibrationChannels);
  for (size_t i = 0; i < kCalibrationChannels; ++i) {
    // Magnitudes of 1000 on channel 1 and 800 here give 1.25. A zero magnitude here gives
    // infinity, or NaN if channel 1 is zero too, and the check below turns both into failure.
    factors[i] = static_cast<float>(magnitude[0] / magnitude[i]);
    if (!std::isfinite(factors[i])) return false;
  }
  return true;
}

bool Calibrate(HANDLE handle, ScaleTable& table) {
  ScaleTable working = IdentityTable();
  std::unique_ptr<double[]> scans(new (std::nothrow) double[kCaptureValues]);
  if (!scans) return false;
  using acquisition::CaptureBlock;
  EndRecording(handle);
  const bool ok = RunInOrder({
      [&] { return OM_SetScale(handle, &working) != 0; },
      [&] { return PrepareCalibration(handle); },
      [&] { return SendRoutingPayload(handle, kCalibrationRouting); },
      [&] { return CaptureBlock(handle, scans.get(), kCaptureValues); },
      [&] {
        ComputeOffsets(scans.get(), working.offset);
        return OM_SetMode(handle, 2) != 0;
      },
      [&] { return OM_SetDAC(handle, kGainGenerator) != 0; },
      [&] { return CaptureBlock(handle, scans.get(), kCaptureValues); },
      [&] { return ComputeFactors(scans.get(), working.factor); },
  });
  if (!ok) return false;
  // Only the caller's copy gets the new values: the amplifier was sent the identity table, and is
  // left in mode 2 with the gain generator set.
  table = working;
  return true;
}

}  // namespace tervola::procedures
