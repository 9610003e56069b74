// The sync cable between virtual amplifiers, as the virtual amplifier models
// it (what the slave switch does on a real amplifier is that amplifier's
// affair). The amplifier that drives the cable lends its sample clock and
// its start to the amplifiers on the cable whose slave switch is on: while
// it runs, the cable carries its clock (how far off it is, in ppm) and the
// moment its scans began. A follower started before the driver waits for
// that moment and then counts its scans from it, at the driver's rate, so
// that the two stay together for good; one started while the driver runs
// takes the clock at once.
//
// The cable has a lock of its own, taken last (after an amplifier's): the
// driver and its followers each only publish or look, and never reach into
// one another.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

namespace tervola::virtual_amplifier {

class SyncCable {
 public:
  using Clock = std::chrono::steady_clock;
  struct Beat {
    double clock_ppm = 0;
    Clock::time_point start;
    uint64_t run = 0;  // a new number for every start of the driver
  };

  void DriverStarted(double clock_ppm, Clock::time_point start) {
    std::lock_guard lock(mutex_);
    beat_ = Beat{clock_ppm, start, ++runs_};
  }
  void DriverStopped() {
    std::lock_guard lock(mutex_);
    beat_.reset();
  }
  // The driver's clock while it runs.
  std::optional<Beat> beat() const {
    std::lock_guard lock(mutex_);
    return beat_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<Beat> beat_;
  uint64_t runs_ = 0;
};

}  // namespace tervola::virtual_amplifier
