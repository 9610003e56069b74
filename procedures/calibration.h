// Gain and offset calibration of all sixteen channels: store the identity
// scaling table, take one capture with the generator at amplitude 0 (the
// offsets) and one with a 10 Hz sine (the gains, relative to channel 1).
#pragma once

#include <cstddef>
#include <cstdint>

#include "procedures/impedance.h"
#include "tervola.h"

namespace tervola::procedures {

constexpr size_t kCalibrationChannels = 16;
constexpr size_t kCalibrationScans = 512;

// Stores the identity scaling table, measures offsets and gains and, on
// success, writes them to `table` (untouched after a failure, or when a
// channel has no signal).
bool Calibrate(HANDLE handle, ScaleTable& table);

// The configuration sequence before the offset capture; false at the first
// call that fails.
bool PrepareCalibration(HANDLE handle);

// Offsets: per channel the mean of scans 128 to 511 of `scans` (512 scans of
// 16 values), rounded to single precision.
void ComputeOffsets(const double* scans, float (&offsets)[16]);

// Factors: per channel m(0) / m(i), with m the Fourier magnitude at bin 10
// of scans 256 to 511, rounded to single precision. False when a factor is
// not finite (a channel without signal at the generator frequency).
bool ComputeFactors(const double* scans, float (&factors)[16]);

}  // namespace tervola::procedures
