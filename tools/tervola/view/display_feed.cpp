/*
 * Reduces full-rate scans to what the page shows. Decimator averages runs of scans into display
 * samples, and SampleBatcher gathers those into blocks that EncodeSampleBlock lays out for
 * sending. LevelMeter, SpectrumEstimator and TriggerOnsets derive levels, spectra and onsets from
 * the values they are given. The classes carry state from one Add to the next, so scans have to
 * arrive in order. Decimator and SampleBatcher check the numbering for gaps; the level and the
 * spectrum take no numbers and join the scans on both sides of a gap.
 */
#include "view/display_feed.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace tervola::tool::view {

// The factor is the smallest whole number that brings the rate down to the maximum: 4000 Hz gives
// 3.33, so 4, and an output of 1000 Hz; 500 Hz gives 1 and passes unchanged. output_rate_ uses
// factor_, which therefore has to be declared before it.
Decimator::Decimator(size_t channels, size_t values_per_scan, int rate)
    : channels_(channels),
      stride_(values_per_scan),
      factor_(static_cast<size_t>(
          std::max(1.0, std::ceil(rate / kMaximumDisplayRate)))),
      output_rate_(static_cast<double>(rate) / factor_),
      sum_(channels) {}

// The result refers to out_, which the next call clears and refills, so it must be used or copied
// before then.
const std::vector<float>& Decimator::Add(const float* values, size_t scans,
                                         uint64_t first_scan) {
  out_.clear();
  // Resetting the count is enough to drop a begun mean, since the first scan of the next one
  // overwrites sum_ instead of adding to it.
  if (first_scan != next_scan_) in_mean_ = 0;
  next_scan_ = first_scan + scans;
  bool first = true;
  for (size_t s = 0; s < scans; ++s) {
    // With a factor of 4 and a first scan of 10 after a gap, scans 10 and 11 are skipped and the
    // mean begins at 12.
    const uint64_t scan = first_scan + s;
    // A mean begins on a multiple of the factor, so that sample k always
    // stands for scans k * factor to (k + 1) * factor - 1.
    if (in_mean_ == 0 && scan % factor_ != 0) continue;
    const float* values_of_scan = values + s * stride_;
    if (in_mean_ == 0)
      std::copy(values_of_scan, values_of_scan + channels_, sum_.begin());
    else
      for (size_t c = 0; c < channels_; ++c) sum_[c] += values_of_scan[c];
    if (++in_mean_ < factor_) continue;
    in_mean_ = 0;
    // Here scan is the last one of the mean, and the integer division still gives its sample:
    // scans 12 to 15 give 15 / 4 = 3. When no mean is completed, first_output_ keeps its old
    // value, so it counts only if samples are returned.
    if (first) first_output_ = scan / factor_, first = false;
    for (size_t c = 0; c < channels_; ++c)
      out_.push_back(static_cast<float>(sum_[c] / factor_));
  }
  return out_;
}

std::string EncodeSampleBlock(const std::vector<float>& samples,
                              size_t channels, uint64_t first_sample,
                              double sample_rate, double completed_ms) {
  // Without channels the count is zero, which avoids a division by zero.
  const size_t count = channels ? samples.size() / channels : 0;
  SampleBlockHeader header{};
  header.kind = kSampleBlockKind;
  header.channels = static_cast<uint32_t>(channels);
  header.samples = static_cast<uint32_t>(count);
  header.sample_seconds = static_cast<float>(1 / sample_rate);
  header.first_sample = static_cast<double>(first_sample);
  header.completed_ms = completed_ms;
  std::string block(kSampleHeaderBytes + samples.size() * sizeof(float), '\0');
  std::memcpy(block.data(), &header, sizeof header);
  float* out = reinterpret_cast<float*>(block.data() + kSampleHeaderBytes);
  // Turns sample-major into channel-major. With 2 channels and 3 samples, sample 1 of channel 1
  // moves from index 3 to index 1 * 3 + 1 = 4.
  for (size_t c = 0; c < channels; ++c)
    for (size_t k = 0; k < count; ++k)
      out[c * count + k] = samples[k * channels + c];
  return block;
}

SampleBatcher::SampleBatcher(size_t channels, double sample_rate,
                             double seconds)
    : channels_(channels),
      sample_rate_(sample_rate),
      samples_per_block_(static_cast<size_t>(
          std::max(1.0, std::ceil(seconds * sample_rate)))) {}

// One call can return two blocks: the one that a gap closes and the one that these samples fill. A
// read is never split, so a block may hold more than samples_per_block_.
std::vector<std::string> SampleBatcher::Add(const std::vector<float>& samples,
                                            uint64_t first_sample,
                                            double completed_ms) {
  std::vector<std::string> due;
  if (samples.empty() || channels_ == 0) return due;
  // The next number expected is the first plus the samples gathered: 20 samples from number 100
  // expect 120, and a read that starts at 123 closes the block.
  if (!gathered_.empty() &&
      first_sample != first_sample_ + gathered_.size() / channels_)
    due = Flush();
  if (gathered_.empty()) {
    first_sample_ = first_sample;
    completed_ms_ = completed_ms;
  }
  gathered_.insert(gathered_.end(), samples.begin(), samples.end());
  if (gathered_.size() / channels_ >= samples_per_block_)
    for (std::string& block : Flush()) due.push_back(std::move(block));
  return due;
}

std::vector<std::string> SampleBatcher::Flush() {
  std::vector<std::string> due;
  if (gathered_.empty()) return due;
  due.push_back(EncodeSampleBlock(gathered_, channels_, first_sample_,
                                  sample_rate_, completed_ms_));
  // first_sample_ and completed_ms_ may go stale here, as Add sets both again when it finds
  // nothing gathered.
  gathered_.clear();
  return due;
}

LevelMeter::LevelMeter(size_t channels, size_t values_per_scan)
    : channels_(channels),
      stride_(values_per_scan),
      shift_(channels),
      sum_(channels),
      sum_squares_(channels),
      railing_(channels) {}

void LevelMeter::Add(const float* values, size_t scans) {
  if (scans == 0) return;
  // The first scan after construction or Take supplies the shift. With an offset of 100000 µV and
  // a variation of 10 µV, the sums then hold squares near 100 rather than near 10000000000, where
  // rounding would eat the variance.
  if (scans_ == 0)
    for (size_t c = 0; c < channels_; ++c) shift_[c] = values[c];
  for (size_t s = 0; s < scans; ++s)
    for (size_t c = 0; c < channels_; ++c) {
      const double value = values[s * stride_ + c];
      const double shifted = value - shift_[c];
      sum_[c] += shifted;
      sum_squares_[c] += shifted * shifted;
      // The range test needs the value as sent, not the shifted one; it trips from 249036.8 µV in
      // either direction.
      if (std::abs(value) >= kRailingFromUv) railing_[c] = true;
    }
  scans_ += scans;
}

std::vector<ChannelLevel> LevelMeter::Take() {
  std::vector<ChannelLevel> levels;
  if (scans_ == 0) return levels;
  for (size_t c = 0; c < channels_; ++c) {
    const double mean = sum_[c] / scans_;
    // A constant shift leaves the variance unchanged. Rounding can push the difference slightly
    // below zero, which would make the square root NaN.
    const double variance =
        std::max(0.0, sum_squares_[c] / scans_ - mean * mean);
    ChannelLevel level;
    level.rms_uv = std::sqrt(variance);
    // Railing is tested first because an input resting at the end of the range hardly varies and
    // would otherwise count as flat.
    if (railing_[c])
      level.flags = kRailing;
    else if (level.rms_uv < kFlatBelowUv)
      level.flags = kFlat;
    else if (level.rms_uv > kNoisyAboveUv)
      level.flags = kNoisy;
    levels.push_back(level);
  }
  std::fill(sum_.begin(), sum_.end(), 0.0);
  std::fill(sum_squares_.begin(), sum_squares_.end(), 0.0);
  std::fill(railing_.begin(), railing_.end(), false);
  // A zero count also makes the next Add choose new shifts, so shift_ needs no reset.
  scans_ = 0;
  return levels;
}

namespace {

// The weight of the newest periodogram in the average: about the last
// seven half-overlapping segments count.
constexpr double kNewestWeight = 0.25;

// The smallest power of two, from 16 up, that is not below the rate, so a segment lasts at least a
// second: 1000 Hz gives 1024 samples.
size_t SegmentLength(double rate) {
  size_t length = 16;
  while (static_cast<double>(length) < rate) length *= 2;
  return length;
}

}  // namespace

// Owns the FFT's arrays together with the plan bound to them. The members are initialised in
// declaration order, so plan has to stay last: it is made from both arrays. A real transform of n
// values yields n / 2 + 1 bins.
struct SpectrumEstimator::Plan {
  explicit Plan(size_t length)
      : input(fftw_alloc_real(length)),
        output(fftw_alloc_complex(length / 2 + 1)),
        plan(fftw_plan_dft_r2c_1d(static_cast<int>(length), input, output,
                                  FFTW_ESTIMATE)) {}
  ~Plan() {
    fftw_destroy_plan(plan);
    fftw_free(output);
    fftw_free(input);
  }
  double* input;
  fftw_complex* output;
  fftw_plan plan;
};

SpectrumEstimator::SpectrumEstimator(size_t channels, size_t values_per_scan,
                                     double rate)
    : channels_(channels),
      stride_(values_per_scan),
      rate_(rate),
      length_(SegmentLength(rate)),
      window_(length_),
      recent_(channels * length_),
      average_(channels * (length_ / 2 + 1)),
      plan_(std::make_unique<Plan>(length_)) {
  for (size_t i = 0; i < length_; ++i) {
    // Dividing by length_ rather than length_ - 1 gives the periodic Hann window, whose
    // half-overlapping copies add up to one.
    window_[i] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / length_);
    window_power_ += window_[i] * window_[i];
  }
}

// Defined here because destroying plan_ needs the complete Plan, which the header merely declares.
SpectrumEstimator::~SpectrumEstimator() = default;

double SpectrumEstimator::step_hz() const {
  return rate_ / static_cast<double>(length_);
}

void SpectrumEstimator::Add(const float* values, size_t scans) {
  for (size_t s = 0; s < scans; ++s) {
    for (size_t c = 0; c < channels_; ++c)
      recent_[c * length_ + filled_] = values[s * stride_ + c];
    if (++filled_ < length_) continue;
    Transform();
    // The next segment begins halfway through this one.
    for (size_t c = 0; c < channels_; ++c)
      std::copy(recent_.begin() + c * length_ + length_ / 2,
                recent_.begin() + (c + 1) * length_,
                recent_.begin() + c * length_);
    // After the first full segment, each further transform needs just half a segment of new
    // samples: 512 for a length of 1024.
    filled_ = length_ / 2;
  }
}

void SpectrumEstimator::Transform() {
  const size_t bins = length_ / 2 + 1;
  // The first periodogram replaces the initial zeros outright; a smaller weight would leave the
  // estimate too low at the start.
  const double weight = segments_ == 0 ? 1.0 : kNewestWeight;
  // One-sided density: twice the power at every bin but 0 Hz and Nyquist.
  const double scale = 1.0 / (rate_ * window_power_);
  for (size_t c = 0; c < channels_; ++c) {
    const float* segment = recent_.data() + c * length_;
    // The mean is removed before windowing, since the window would spread a large offset from 0 Hz
    // into the neighbouring bins.
    double mean = 0;
    for (size_t i = 0; i < length_; ++i) mean += segment[i];
    mean /= length_;
    for (size_t i = 0; i < length_; ++i)
      plan_->input[i] = (segment[i] - mean) * window_[i];
    fftw_execute(plan_->plan);
    double* average = average_.data() + c * bins;
    for (size_t k = 0; k < bins; ++k) {
      const double re = plan_->output[k][0], im = plan_->output[k][1];
      const double power =
          (re * re + im * im) * scale * (k == 0 || k == bins - 1 ? 1 : 2);
      // Moves the average part of the way to the new power: from 8 towards 4 with a weight of 0.25
      // gives 7.
      average[k] += weight * (power - average[k]);
    }
  }
  ++segments_;
}

std::vector<float> SpectrumEstimator::Decibels(size_t channel,
                                               double limit_hz) const {
  const size_t bins = length_ / 2 + 1;
  // The bin at 0 Hz is included, hence the one added. At 1000 Hz with 1024 samples the step is
  // about 0.977 Hz, so a limit of 50 Hz gives 52 bins, the last at 49.8 Hz.
  const size_t count = std::min(
      bins, static_cast<size_t>(std::max(0.0, limit_hz) / step_hz()) + 1);
  std::vector<float> decibels(count);
  const double* average = average_.data() + channel * bins;
  // The floor keeps the logarithm finite; a bin without power, as before the first segment, reads
  // -120 dB.
  for (size_t k = 0; k < count; ++k)
    decibels[k] =
        static_cast<float>(10 * std::log10(std::max(average[k], 1e-12)));
  return decibels;
}

// level_ outlasts the call, so a value held across two reads gives one onset. The values 5, 5, 7,
// 0, 7 give three: the first 5 and both 7s. A return to zero is remembered but not reported.
std::vector<TriggerOnsets::Onset> TriggerOnsets::Add(const float* values,
                                                     size_t scans,
                                                     size_t stride,
                                                     size_t offset,
                                                     uint64_t first_scan) {
  std::vector<Onset> onsets;
  for (size_t s = 0; s < scans; ++s) {
    const float value = values[s * stride + offset];
    if (value == level_) continue;
    level_ = value;
    if (value != 0) onsets.push_back({first_scan + s, value});
  }
  return onsets;
}

}  // namespace tervola::tool::view
