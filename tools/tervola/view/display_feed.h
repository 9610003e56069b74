// What the page of `tervola view` is sent, made from the full-rate scans:
// traces reduced to one minimum and maximum per pixel column, the level of
// each channel (RMS and flags), the spectrum, and trigger onsets. The
// reduction keeps the page's data rate to a few hundred kB/s whatever the
// sampling rate; the full-rate scans go only to a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tervola::tool::view {

// The layout of a block of trace columns as the page reads it (all
// little-endian): a header of kTraceHeaderBytes, then `channels` x
// `columns` minima, channel after channel, then as many maxima, as 32-bit
// floats.
constexpr uint32_t kTraceBlockKind = 1;
constexpr size_t kTraceHeaderBytes = 32;
struct TraceBlockHeader {
  uint32_t kind;         // kTraceBlockKind
  uint32_t channels;     // recorded channels
  uint32_t columns;      // in this block
  float column_seconds;  // time one column spans
  double first_column;   // columns since the view began
  double completed_ms;   // wall clock (ms since 1970) of the read
};
static_assert(sizeof(TraceBlockHeader) == kTraceHeaderBytes);

// Per-pixel-column reduction of every channel.
class TraceReducer {
 public:
  TraceReducer(size_t channels, size_t values_per_scan);
  // A column spans `scans_per_column` scans (at least 1); begins a new
  // column.
  void SetScansPerColumn(size_t scans_per_column);
  size_t scans_per_column() const { return scans_per_column_; }
  // Adds scans; returns the encoded block of the columns they completed
  // (empty when none did).
  std::string Add(const float* values, size_t scans, int rate,
                  double completed_ms);

 private:
  size_t channels_;
  size_t stride_;
  size_t scans_per_column_ = 1;
  size_t in_column_ = 0;
  uint64_t scans_seen_ = 0;
  double next_column_ = 0;                   // index of the column being filled
  std::vector<float> low_, high_;            // the column being filled
  std::vector<float> done_low_, done_high_;  // completed, channel-major
  size_t done_columns_ = 0;
};

enum ChannelFlag : uint32_t {
  kFlat = 1,     // almost no variation: an input shorted or not connected
  kRailing = 2,  // at the end of the range
  kNoisy = 4,    // far more variation than a biosignal has
};

struct ChannelLevel {
  double rms_uv = 0;  // around the mean
  uint32_t flags = 0;
};

// The variation of each channel over a stretch of scans.
class LevelMeter {
 public:
  LevelMeter(size_t channels, size_t values_per_scan, double rail_uv);
  void Add(const float* values, size_t scans);
  // The levels since the last call; empty when no scan came.
  std::vector<ChannelLevel> Take();

  static constexpr double kFlatBelowUv = 0.5;
  static constexpr double kNoisyAboveUv = 200;

 private:
  size_t channels_;
  size_t stride_;
  double rail_uv_;
  size_t scans_ = 0;
  std::vector<double> sum_, sum_squares_;
  std::vector<bool> railing_;
};

// Welch's estimate of each channel's power spectrum: Hann-windowed
// segments of about a second, half overlapping, their periodograms
// averaged with exponentially falling weights (about the last four
// seconds).
class SpectrumEstimator {
 public:
  SpectrumEstimator(size_t channels, size_t values_per_scan, int rate);
  ~SpectrumEstimator();
  SpectrumEstimator(const SpectrumEstimator&) = delete;
  SpectrumEstimator& operator=(const SpectrumEstimator&) = delete;

  void Add(const float* values, size_t scans);
  double step_hz() const;
  size_t segments() const { return segments_; }
  // Power density in dB (re 1 µV²/Hz) of `channel` from 0 Hz up to
  // `limit_hz`.
  std::vector<float> Decibels(size_t channel, double limit_hz) const;

 private:
  void Transform();

  size_t channels_;
  size_t stride_;
  int rate_;
  size_t length_;  // samples per segment, a power of two
  std::vector<double> window_;
  double window_power_ = 0;
  std::vector<float> recent_;  // the segment being filled, channel-major
  size_t filled_ = 0;
  std::vector<double> average_;  // channel-major, length_/2+1 bins each
  size_t segments_ = 0;
  struct Plan;
  std::unique_ptr<Plan> plan_;
};

// Onsets of trigger values: each change to a nonzero value.
class TriggerOnsets {
 public:
  struct Onset {
    uint64_t scan;
    float value;
  };
  // `first_scan` numbers the first of `scans`; the trigger value is the
  // value at `offset` in each scan.
  std::vector<Onset> Add(const float* values, size_t scans, size_t stride,
                         size_t offset, uint64_t first_scan);

 private:
  float level_ = 0;
};

}  // namespace tervola::tool::view
