// A recording played back as the electrodes' signal (ampK.playback): a
// BDF or EDF file (plain or +), read whole with EDFlib when the amplifier
// is configured.
//
// Amplifier channel 1 plays the file's first signal, channel 2 its second,
// and so on; channels beyond the file's signals are flat at 0 µV. Values
// are the signals' physical values, taken as microvolts, and reach the
// converter as they are: no gain, offset or noise of the front end, so that
// a recording of a played-back file gives the file's samples back. At the
// sampling rate of a signal the samples are played one for one; at another
// rate each scan takes the value at its time, n / rate, interpolated
// linearly between the two samples around it. At the end of the file the
// playback starts again from the beginning (loop) or the channels stay at
// 0 µV and the lines at 0 (stop).
//
// The file's annotations "trigger V" (as `tervola record --trigger` writes
// them; V from 1 to 15) set the digital lines to V from their onset for
// their duration.
//
// The file: opened without blocking, a regular file of at most
// kMaxFileBytes. Not available where EDFlib is not (the Windows DLL).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace tervola::virtual_amplifier {

class Playback {
 public:
  static constexpr uint64_t kMaxFileBytes = uint64_t{256} << 20;

  // Whether this build can play files back.
  static bool Available();
  // The file's content, or why it cannot be played.
  static std::variant<std::shared_ptr<const Playback>, std::string> Open(
      const std::string& path, bool loop);

  // Scans `first` to `first + count - 1` of a recording at `rate`, for
  // `channels` (0-based): scan n's k-th channel at out[n * size + k].
  void Fill(uint64_t first, size_t count, double rate,
            std::span<const uint8_t> channels, double* out) const;
  // The digital lines that the annotations give at scan `scan`.
  uint8_t LinesAt(uint64_t scan, double rate) const;

  size_t signals() const { return signals_.size(); }
  double seconds() const { return seconds_; }

 private:
  struct Signal {
    std::vector<int32_t> digital;
    double scale, offset;  // physical = digital * scale + offset
    double rate;           // samples per second
  };
  struct Trigger {
    double onset_s, end_s;
    uint8_t value;
  };
  // The file's time of scan `scan`; negative past the end when stopping.
  double FileSeconds(uint64_t scan, double rate) const;
  double Value(const Signal& signal, uint64_t scan, double rate) const;

  std::vector<Signal> signals_;
  std::vector<Trigger> triggers_;
  double seconds_ = 0;
  bool loop_ = true;
};

}  // namespace tervola::virtual_amplifier
