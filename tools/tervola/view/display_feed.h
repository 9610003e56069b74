// What the page of `tervola view` is sent, made from the full-rate scans:
// the samples at a display rate of at most 1200 Hz, the level of each
// channel (RMS and flags), the spectrum, and trigger onsets. The display
// rate keeps the page's data rate below 100 kB/s and the spectrum's cost
// small whatever the sampling rate; the full-rate scans go only to a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tervola::tool::view {

// The layout of a block of display samples as the page reads it (all
// little-endian): a header of kSampleHeaderBytes, then `channels` x
// `samples` 32-bit floats, channel after channel.
constexpr uint32_t kSampleBlockKind = 2;
constexpr size_t kSampleHeaderBytes = 32;
struct SampleBlockHeader {
  uint32_t kind;         // kSampleBlockKind
  uint32_t channels;     // recorded channels
  uint32_t samples;      // in this block, consecutive
  float sample_seconds;  // time between two samples
  double first_sample;   // index of the first at the display rate, since
                         // the session began; lost scans keep their place
  double completed_ms;   // wall clock (ms since 1970) of the first read
                         // whose samples the block carries
};
static_assert(sizeof(SampleBlockHeader) == kSampleHeaderBytes);

// The display's samples: each the mean of `factor` consecutive scans, so
// that the page gets at most kMaximumDisplayRate samples a second per
// channel whatever the sampling rate, and the spectrum is computed on as
// few. The mean is a box filter: its nulls fall on the multiples of the
// display rate, where the components that would fold onto the slow EEG
// are; the page filters, references and reduces these samples to pixels.
class Decimator {
 public:
  static constexpr double kMaximumDisplayRate = 1200;
  Decimator(size_t channels, size_t values_per_scan, int rate);
  size_t factor() const { return factor_; }
  double output_rate() const { return output_rate_; }
  // Takes consecutive scans, the first numbered `first_scan`, and returns
  // the samples they completed, sample after sample (`channels` values
  // each). A jump in the numbering (lost scans) drops the mean begun
  // before it. first_output() numbers the first sample returned.
  const std::vector<float>& Add(const float* values, size_t scans,
                                uint64_t first_scan);
  uint64_t first_output() const { return first_output_; }
  size_t channels() const { return channels_; }

 private:
  size_t channels_;
  size_t stride_;
  size_t factor_;
  double output_rate_;
  uint64_t next_scan_ = 0;
  size_t in_mean_ = 0;
  std::vector<double> sum_;
  std::vector<float> out_;
  uint64_t first_output_ = 0;
};

// A block of `samples` (sample-major, as Decimator returns them) for the
// page, channel-major.
std::string EncodeSampleBlock(const std::vector<float>& samples,
                              size_t channels, uint64_t first_sample,
                              double sample_rate, double completed_ms);

// The display's samples of several reads gathered into one block: each
// message costs the page's browser about as much to receive as to handle
// (network service, browser process, renderer), so the page gets a block
// every `seconds` of samples, not one per read, while the reads stay short
// (no scans lost). Lost scans close a block: one block is one run of
// consecutive samples.
class SampleBatcher {
 public:
  SampleBatcher(size_t channels, double sample_rate, double seconds);
  // Takes `samples` (sample-major) of a read completed at `completed_ms`,
  // the first numbered `first_sample`, and returns the blocks now due:
  // none until `seconds` of samples are gathered.
  std::vector<std::string> Add(const std::vector<float>& samples,
                               uint64_t first_sample, double completed_ms);
  // The samples gathered so far as a block (none when there are none): for
  // the end of a stream, whose last samples would otherwise wait.
  std::vector<std::string> Flush();

 private:
  size_t channels_;
  double sample_rate_;
  size_t samples_per_block_;
  std::vector<float> gathered_;
  uint64_t first_sample_ = 0;
  double completed_ms_ = 0;
};

// The amplifier's converter spans +-262144 µV; an open or overdriven input
// sits at one of its ends.
constexpr double kConverterFullScaleUv = 262144;

enum ChannelFlag : uint32_t {
  kFlat = 1,     // almost no variation: an input shorted
  kRailing = 2,  // at an end of the converter's range: open or overdriven
  kNoisy = 4,    // far more variation than a biosignal has
};

struct ChannelLevel {
  double rms_uv = 0;  // around the mean
  uint32_t flags = 0;
};

// The variation of each channel over a stretch of scans, from the values
// as the amplifier sent them, before any display filter: an open
// electrode's rail stays visible, where a high-pass would leave a flat
// line.
class LevelMeter {
 public:
  LevelMeter(size_t channels, size_t values_per_scan);
  void Add(const float* values, size_t scans);
  // The levels since the last call; empty when no scan came. A railing
  // channel is neither flat nor noisy.
  std::vector<ChannelLevel> Take();

  // Railing: any value within 5 % of an end of the converter's range.
  static constexpr double kRailingFromUv = 0.95 * kConverterFullScaleUv;
  // RMS around the mean below this: flat.
  static constexpr double kFlatBelowUv = 0.5;
  // RMS above this: noisy (EEG is tens of µV; a loose electrode hundreds).
  static constexpr double kNoisyAboveUv = 200;

 private:
  size_t channels_;
  size_t stride_;
  size_t scans_ = 0;
  // Sums of the values less each channel's first value, so that a large
  // offset does not swamp the variance.
  std::vector<double> shift_, sum_, sum_squares_;
  std::vector<bool> railing_;
};

// Welch's estimate of each channel's power spectrum (fed the display's
// samples, not the full rate): Hann-windowed segments of a second or more, half
// overlapping, their periodograms averaged with exponentially falling weights
// (about the last four seconds).
class SpectrumEstimator {
 public:
  SpectrumEstimator(size_t channels, size_t values_per_scan, double rate);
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
  double rate_;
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
