#include "view/display_feed.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace tervola::tool::view {

TraceReducer::TraceReducer(size_t channels, size_t values_per_scan)
    : channels_(channels),
      stride_(values_per_scan),
      low_(channels),
      high_(channels) {}

void TraceReducer::SetScansPerColumn(size_t scans_per_column) {
  const size_t wanted = std::max<size_t>(1, scans_per_column);
  if (wanted == scans_per_column_) return;
  // Time goes on: the next column is the first to start after the scans
  // seen so far.
  next_column_ = std::ceil(static_cast<double>(scans_seen_) / wanted);
  scans_per_column_ = wanted;
  in_column_ = 0;
  done_low_.clear();
  done_high_.clear();
  done_columns_ = 0;
}

std::string TraceReducer::Add(const float* values, size_t scans, int rate,
                              double completed_ms) {
  const double first_column = next_column_;
  done_low_.clear();
  done_high_.clear();
  done_columns_ = 0;
  scans_seen_ += scans;
  for (size_t s = 0; s < scans; ++s) {
    const float* scan = values + s * stride_;
    if (in_column_ == 0) {
      std::copy(scan, scan + channels_, low_.begin());
      std::copy(scan, scan + channels_, high_.begin());
    } else {
      for (size_t c = 0; c < channels_; ++c) {
        low_[c] = std::min(low_[c], scan[c]);
        high_[c] = std::max(high_[c], scan[c]);
      }
    }
    if (++in_column_ < scans_per_column_) continue;
    in_column_ = 0;
    done_low_.insert(done_low_.end(), low_.begin(), low_.end());
    done_high_.insert(done_high_.end(), high_.begin(), high_.end());
    ++done_columns_;
    next_column_ += 1;
  }
  if (done_columns_ == 0) return {};
  TraceBlockHeader header{};
  header.kind = kTraceBlockKind;
  header.channels = static_cast<uint32_t>(channels_);
  header.columns = static_cast<uint32_t>(done_columns_);
  header.column_seconds = static_cast<float>(scans_per_column_) / rate;
  header.first_column = first_column;
  header.completed_ms = completed_ms;
  const size_t count = channels_ * done_columns_;
  std::string block(kTraceHeaderBytes + 2 * count * sizeof(float), '\0');
  std::memcpy(block.data(), &header, sizeof header);
  // Columns were gathered scan-major; the page wants channel-major.
  float* out = reinterpret_cast<float*>(block.data() + kTraceHeaderBytes);
  for (size_t c = 0; c < channels_; ++c)
    for (size_t k = 0; k < done_columns_; ++k) {
      out[c * done_columns_ + k] = done_low_[k * channels_ + c];
      out[count + c * done_columns_ + k] = done_high_[k * channels_ + c];
    }
  return block;
}

LevelMeter::LevelMeter(size_t channels, size_t values_per_scan, double rail_uv)
    : channels_(channels),
      stride_(values_per_scan),
      rail_uv_(rail_uv),
      sum_(channels),
      sum_squares_(channels),
      railing_(channels) {}

void LevelMeter::Add(const float* values, size_t scans) {
  for (size_t s = 0; s < scans; ++s)
    for (size_t c = 0; c < channels_; ++c) {
      const double value = values[s * stride_ + c];
      sum_[c] += value;
      sum_squares_[c] += value * value;
      if (std::abs(value) >= rail_uv_) railing_[c] = true;
    }
  scans_ += scans;
}

std::vector<ChannelLevel> LevelMeter::Take() {
  std::vector<ChannelLevel> levels;
  if (scans_ == 0) return levels;
  for (size_t c = 0; c < channels_; ++c) {
    const double mean = sum_[c] / scans_;
    const double variance =
        std::max(0.0, sum_squares_[c] / scans_ - mean * mean);
    ChannelLevel level;
    level.rms_uv = std::sqrt(variance);
    if (railing_[c]) level.flags |= kRailing;
    if (level.rms_uv < kFlatBelowUv) level.flags |= kFlat;
    if (level.rms_uv > kNoisyAboveUv) level.flags |= kNoisy;
    levels.push_back(level);
  }
  std::fill(sum_.begin(), sum_.end(), 0.0);
  std::fill(sum_squares_.begin(), sum_squares_.end(), 0.0);
  std::fill(railing_.begin(), railing_.end(), false);
  scans_ = 0;
  return levels;
}

namespace {

// The weight of the newest periodogram in the average: about the last
// seven half-overlapping segments count.
constexpr double kNewestWeight = 0.25;

size_t SegmentLength(int rate) {
  size_t length = 16;
  while (length < static_cast<size_t>(rate)) length *= 2;
  return length;
}

}  // namespace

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
                                     int rate)
    : channels_(channels),
      stride_(values_per_scan),
      rate_(rate),
      length_(SegmentLength(rate)),
      window_(length_),
      recent_(channels * length_),
      average_(channels * (length_ / 2 + 1)),
      plan_(std::make_unique<Plan>(length_)) {
  for (size_t i = 0; i < length_; ++i) {
    window_[i] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / length_);
    window_power_ += window_[i] * window_[i];
  }
}

SpectrumEstimator::~SpectrumEstimator() = default;

double SpectrumEstimator::step_hz() const {
  return static_cast<double>(rate_) / length_;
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
    filled_ = length_ / 2;
  }
}

void SpectrumEstimator::Transform() {
  const size_t bins = length_ / 2 + 1;
  const double weight = segments_ == 0 ? 1.0 : kNewestWeight;
  // One-sided density: twice the power at every bin but 0 Hz and Nyquist.
  const double scale = 1.0 / (rate_ * window_power_);
  for (size_t c = 0; c < channels_; ++c) {
    const float* segment = recent_.data() + c * length_;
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
      average[k] += weight * (power - average[k]);
    }
  }
  ++segments_;
}

std::vector<float> SpectrumEstimator::Decibels(size_t channel,
                                               double limit_hz) const {
  const size_t bins = length_ / 2 + 1;
  const size_t count = std::min(
      bins, static_cast<size_t>(std::max(0.0, limit_hz) / step_hz()) + 1);
  std::vector<float> decibels(count);
  const double* average = average_.data() + channel * bins;
  for (size_t k = 0; k < count; ++k)
    decibels[k] =
        static_cast<float>(10 * std::log10(std::max(average[k], 1e-12)));
  return decibels;
}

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
