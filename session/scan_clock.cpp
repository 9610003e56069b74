#include <chrono>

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
  mean_s_ += ds / n;
  mean_t_ += (t - mean_t_) / n;
  spread_ss_ += ds * (s - mean_s_);
  spread_st_ += ds * (t - mean_t_);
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
