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

void ScanClock::Reset(double nominal_rate) { *this = ScanClock(nominal_rate); }

void ScanClock::Add(uint64_t scan, double host_time) {
  if (points_ == 0) {
    scan0_ = static_cast<double>(scan);
    time0_ = host_time;
  }
  const double s = static_cast<double>(scan) - scan0_;
  const double t = host_time - time0_;
  ++points_;
  const double n = static_cast<double>(points_);
  const double ds = s - mean_s_;
  const double dt = t - mean_t_;
  mean_s_ += ds / n;
  mean_t_ += dt / n;
  spread_ss_ += ds * (s - mean_s_);
  spread_st_ += ds * (t - mean_t_);
  spread_tt_ += dt * (t - mean_t_);
  last_scan_ = scan;
}

double ScanClock::ResidualVariance() const {
  if (points_ < 3 || !(spread_ss_ > 0)) return HUGE_VAL;
  const double residual = spread_tt_ - spread_st_ * spread_st_ / spread_ss_;
  return std::max(0.0, residual) / static_cast<double>(points_ - 2);
}

double ScanClock::relative_rate_uncertainty() const {
  const double variance = ResidualVariance();
  if (!std::isfinite(variance) || !(spread_st_ > 0)) return HUGE_VAL;
  // The slope of time over scans is spread_st / spread_ss.
  return std::sqrt(variance / spread_ss_) / (spread_st_ / spread_ss_);
}

double ScanClock::TimeUncertainty(uint64_t scan) const {
  const double variance = ResidualVariance();
  if (!std::isfinite(variance)) return HUGE_VAL;
  const double from_mean = static_cast<double>(scan) - scan0_ - mean_s_;
  return std::sqrt(variance * (1 / static_cast<double>(points_) +
                               from_mean * from_mean / spread_ss_));
}

std::optional<Drift> MeasureDrift(const ScanClock& reference,
                                  const ScanClock& other) {
  if (reference.points() < kDriftPoints || other.points() < kDriftPoints)
    return std::nullopt;
  Drift drift;
  drift.ppm = (other.rate() / reference.rate() - 1) * 1e6;
  drift.ppm_uncertainty =
      1e6 * std::hypot(reference.relative_rate_uncertainty(),
                       other.relative_rate_uncertainty());
  const uint64_t scan = reference.last_scan();
  drift.offset_scans =
      (reference.TimeOf(scan) - other.TimeOf(scan)) * reference.rate();
  drift.offset_uncertainty_scans =
      std::hypot(reference.TimeUncertainty(scan), other.TimeUncertainty(scan)) *
      reference.rate();
  return drift;
}

double HostDriftPpm(const ScanClock& clock, double nominal_rate) {
  return (clock.rate() / nominal_rate - 1) * 1e6;
}

double ScanClock::rate() const {
  // Points at one scan index, or time standing still, fit no line.
  if (points_ < 2 || !(spread_ss_ > 0) || !(spread_st_ > 0))
    return nominal_rate_;
  return spread_ss_ / spread_st_;
}

// The fitted line passes through the points' mean.
double ScanClock::TimeOf(uint64_t scan) const {
  if (points_ == 0) return 0;
  return time0_ + mean_t_ +
         (static_cast<double>(scan) - scan0_ - mean_s_) / rate();
}

double ScanClock::ScanAt(double host_time) const {
  if (points_ == 0) return 0;
  return scan0_ + mean_s_ + (host_time - time0_ - mean_t_) * rate();
}

}  // namespace tervola::session
