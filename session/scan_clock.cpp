/*
 * Estimates sampling rates and clock drift from the host times at which reads arrive. LineFit
 * keeps a running least-squares line without storing its points, and ScanClock uses one to convert
 * between scan index and host time. StepMeter condenses paired arrivals of the same scan on two
 * amplifiers into batches, then fits both the gap and the reference's time against the scan index.
 * Measure turns those lines into a Drift, which OutOfStep judges.
 */
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "session/session.h"

namespace tervola::session {

double HostSeconds() {
  return std::chrono::duration<double>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void LineFit::Add(double x, double y) {
  ++points_;
  const double n = static_cast<double>(points_);
  const double dx = x - mean_x_;
  const double dy = y - mean_y_;
  mean_x_ += dx / n;
  mean_y_ += dy / n;
  // Multiplying the distance from the old mean by that from the new one updates the sums without
  // the earlier points. After (0, 0) and (2, 4), spread_xx_ is 2 and spread_xy_ is 4: a slope of
  // 2.
  spread_xx_ += dx * (x - mean_x_);
  spread_xy_ += dx * (y - mean_y_);
  spread_yy_ += dy * (y - mean_y_);
}

double LineFit::slope() const {
  return points_ >= 2 && spread_xx_ > 0 ? spread_xy_ / spread_xx_ : 0;
}

double LineFit::ResidualVariance() const {
  // Two points fit their line perfectly and tell nothing of the scatter, so the variance counts as
  // infinite until there is a third.
  if (points_ < 3 || !(spread_xx_ > 0)) return HUGE_VAL;
  const double residual = spread_yy_ - spread_xy_ * spread_xy_ / spread_xx_;
  // Rounding can leave the residual slightly negative, which would turn the callers' square roots
  // into NaN.
  return std::max(0.0, residual) / static_cast<double>(points_ - 2);
}

double LineFit::SlopeUncertainty() const {
  const double variance = ResidualVariance();
  if (!std::isfinite(variance)) return HUGE_VAL;
  return std::sqrt(variance / spread_xx_);
}

double LineFit::ValueUncertainty(double x) const {
  const double variance = ResidualVariance();
  if (!std::isfinite(variance)) return HUGE_VAL;
  const double from_mean = x - mean_x_;
  return std::sqrt(variance * (1 / static_cast<double>(points_) +
                               from_mean * from_mean / spread_xx_));
}

void ScanClock::Reset(double nominal_rate) { *this = ScanClock(nominal_rate); }

void ScanClock::Add(uint64_t scan, double host_time) {
  // Counting from the first point keeps the fitted numbers small, so that a long uptime or scan
  // count costs little precision.
  if (fit_.points() == 0) {
    scan0_ = static_cast<double>(scan);
    time0_ = host_time;
  }
  fit_.Add(static_cast<double>(scan) - scan0_, host_time - time0_);
  last_scan_ = scan;
}

// Points at one scan index, or time standing still, fit no line.
bool ScanClock::fitted() const { return fit_.slope() > 0; }

double ScanClock::rate() const {
  return fitted() ? 1 / fit_.slope() : nominal_rate_;
}

// The fitted line passes through the points' mean.
double ScanClock::TimeOf(uint64_t scan) const {
  if (fit_.points() == 0) return 0;
  return time0_ + fit_.mean_y() +
         (static_cast<double>(scan) - scan0_ - fit_.mean_x()) / rate();
}

double ScanClock::ScanAt(double host_time) const {
  if (fit_.points() == 0) return 0;
  return scan0_ + fit_.mean_x() + (host_time - time0_ - fit_.mean_y()) * rate();
}

double HostDriftPpm(const ScanClock& clock, double nominal_rate) {
  return (clock.rate() / nominal_rate - 1) * 1e6;
}

void StepMeter::Add(uint64_t scan, double reference_arrival,
                    double other_arrival) {
  if (scan0_ < 0) {
    scan0_ = static_cast<double>(scan);
    time0_ = reference_arrival;
    batch_start_ = reference_arrival;
  }
  batch_gaps_.push_back(other_arrival - reference_arrival);
  batch_scans_ += static_cast<double>(scan) - scan0_;
  batch_times_ += reference_arrival - time0_;
  last_scan_ = scan;
  if (batch_gaps_.size() >= kStepBatchPairs &&
      reference_arrival - batch_start_ >= kStepBatchSeconds) {
    CloseBatch();
    batch_start_ = reference_arrival;
  }
}

void StepMeter::CloseBatch() {
  const auto middle =
      batch_gaps_.begin() + static_cast<std::ptrdiff_t>(batch_gaps_.size() / 2);
  // The median keeps a few late arrivals from shifting the batch's gap. For an even count it is
  // the upper middle one: of 4 gaps, the third smallest.
  std::nth_element(batch_gaps_.begin(), middle, batch_gaps_.end());
  const double pairs = static_cast<double>(batch_gaps_.size());
  gaps_.Add(batch_scans_ / pairs, *middle);
  reference_.Add(batch_scans_ / pairs, batch_times_ / pairs);
  batch_gaps_.clear();
  batch_scans_ = batch_times_ = 0;
}

std::optional<Drift> StepMeter::Measure() const {
  const double seconds_per_scan = reference_.slope();
  if (gaps_.points() < kStepBatches || !(seconds_per_scan > 0))
    return std::nullopt;
  // The gap grows by (1/other's rate - 1/reference's rate) a scan: the
  // other's relative rate is 1 - slope * reference rate, to first order.
  Drift drift;
  // A gap growing by 20 microseconds per second of the reference gives -20 ppm: the other runs
  // slower.
  drift.ppm = -gaps_.slope() / seconds_per_scan * 1e6;
  drift.ppm_uncertainty = gaps_.SlopeUncertainty() / seconds_per_scan * 1e6;
  // Arriving later is lagging behind.
  const double at = static_cast<double>(last_scan_) - scan0_;
  drift.offset_scans = -gaps_.ValueAt(at) / seconds_per_scan;
  drift.offset_uncertainty_scans =
      gaps_.ValueUncertainty(at) / seconds_per_scan;
  return drift;
}

bool OutOfStep(const Drift& drift, size_t read_scans) {
  const bool apart =
      std::fabs(drift.offset_scans) - 3 * drift.offset_uncertainty_scans >
      static_cast<double>(read_scans);
  // A constant offset (one started late) is no drift; a clock of its own
  // is, once it is surely beyond the tolerance or a read apart.
  const double sure_ppm = std::fabs(drift.ppm) - 5 * drift.ppm_uncertainty;
  // An offset of 100 scans, uncertain by 10, counts as apart for reads of 64 (100 - 30 = 70), but
  // still needs a drift surely above zero. An infinite uncertainty makes sure_ppm minus infinity,
  // so the result is false.
  return sure_ppm > kInStepTolerancePpm || (apart && sure_ppm > 0);
}

}  // namespace tervola::session
