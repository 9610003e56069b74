/*
 * Loads a whole recording into memory through EDFlib and then answers, for a scan number and rate,
 * what the channels and digital lines show. Open checks the file, copies each signal's digital
 * samples with their scaling, and turns matching annotations into triggers. Fill and LinesAt only
 * read that data; both map scans to file time through FileSeconds, except where a signal's own
 * rate equals the recording's and samples are picked by index. Without EDFlib, Open just returns a
 * message.
 */
#include "virtual_amplifier/playback.h"

#include <cmath>
#include <cstdio>

#ifdef TERVOLA_PLAYBACK
#include <edflib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tervola::virtual_amplifier {

#ifdef TERVOLA_PLAYBACK

bool Playback::Available() { return true; }

std::variant<std::shared_ptr<const Playback>, std::string> Playback::Open(
    const std::string& path, bool loop) {
  const std::string what = "playback of " + path + ": ";
  // Opened here, checked, and handed to EDFlib by its descriptor's name,
  // so that EDFlib reads the very file checked.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return what + "cannot be opened";
  struct stat info {};
  // Asked of the open descriptor rather than the path, so the answer concerns the file that is
  // then read. Pipes and devices are turned away here.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return what + "not a regular file";
  }
  if (static_cast<uint64_t>(info.st_size) > kMaxFileBytes) {
    ::close(fd);
    return what + "larger than " + std::to_string(kMaxFileBytes >> 20) + " MiB";
  }
  const std::string by_descriptor = "/proc/self/fd/" + std::to_string(fd);
  edf_hdr_struct header{};
  const int opened = edfopen_file_readonly(by_descriptor.c_str(), &header,
                                           EDFLIB_READ_ALL_ANNOTATIONS);
  ::close(fd);  // EDFlib holds its own
  if (opened != 0) return what + "not a readable BDF or EDF file";

  auto playback = std::make_shared<Playback>();
  playback->loop_ = loop;
  playback->seconds_ =
      static_cast<double>(header.file_duration) / EDFLIB_TIME_DIMENSION;
  // From here on a failure only clears `read`: the loops stop, and the file is still closed below
  // before the error is returned. A zero duration is refused as the rates divide by it.
  bool read = playback->seconds_ > 0;
  for (int s = 0; s < header.edfsignals && read; ++s) {
    const edf_param_struct& param = header.signalparam[s];
    Signal signal;
    // Digital -32768 to 32767 standing for -3276.8 to 3276.7 gives a scale of 0.1 and an offset of
    // 0.
    signal.scale = (param.phys_max - param.phys_min) /
                   (static_cast<double>(param.dig_max) - param.dig_min);
    signal.offset = param.phys_min - param.dig_min * signal.scale;
    signal.rate = static_cast<double>(param.smp_in_file) / playback->seconds_;
    std::vector<int> samples(static_cast<size_t>(param.smp_in_file));
    // A signal without samples fails the whole file; Value depends on this, as it takes a
    // remainder by the sample count and subtracts 1 from it.
    read = !samples.empty() &&
           edfread_digital_samples(
               header.handle, s, static_cast<int>(samples.size()),
               samples.data()) == static_cast<int>(samples.size());
    signal.digital.assign(samples.begin(), samples.end());
    playback->signals_.push_back(std::move(signal));
  }
  for (long long a = 0; a < header.annotations_in_file && read; ++a) {
    edf_annotation_struct annotation{};
    if (edf_get_annotation(header.handle, static_cast<int>(a), &annotation))
      continue;
    float value = 0;
    char rest = 0;
    // A result of 1 means a number with nothing after it: "trigger 4" gives 1, "trigger 4x" gives
    // 2 and is skipped. The negated range test also rejects NaN.
    if (std::sscanf(annotation.annotation, "trigger %f%c", &value, &rest) !=
            1 ||
        !(value >= 1 && value <= 15) || value != std::floor(value))
      continue;
    const double onset =
        static_cast<double>(annotation.onset) / EDFLIB_TIME_DIMENSION;
    // Without a positive duration the trigger ends at its onset, and LinesAt then never shows it.
    const double duration =
        annotation.duration_l > 0
            ? static_cast<double>(annotation.duration_l) / EDFLIB_TIME_DIMENSION
            : 0.0;
    playback->triggers_.push_back(
        {onset, onset + duration, static_cast<uint8_t>(value)});
  }
  edfclose_file(header.handle);
  if (!read) return what + "its samples cannot be read";
  return std::shared_ptr<const Playback>(std::move(playback));
}

#else

bool Playback::Available() { return false; }

std::variant<std::shared_ptr<const Playback>, std::string> Playback::Open(
    const std::string&, bool) {
  return std::string(
      "playback is not available in this build (no EDFlib); the setting is "
      "ignored");
}

#endif

double Playback::FileSeconds(uint64_t scan, double rate) const {
  const double seconds = static_cast<double>(scan) / rate;
  if (seconds < seconds_) return seconds;
  // In a looping 10 s file, scan 2500 at 200 scans per second is at 12.5 s and maps to 2.5 s.
  return loop_ ? std::fmod(seconds, seconds_) : -1.0;
}

double Playback::Value(const Signal& signal, uint64_t scan, double rate) const {
  const auto samples = static_cast<uint64_t>(signal.digital.size());
  const auto physical = [&](uint64_t i) {
    return signal.digital[i] * signal.scale + signal.offset;
  };
  // Going by index avoids the rounding of times, so the file's samples come back exactly; the
  // remainder handles the loop.
  if (signal.rate == rate) {  // one for one
    if (scan >= samples && !loop_) return 0.0;
    return physical(scan % samples);
  }
  const double seconds = FileSeconds(scan, rate);
  if (seconds < 0) return 0.0;
  const double position = seconds * signal.rate;
  // Held to the last sample in case rounding puts the position at the very end.
  const auto before = std::min(static_cast<uint64_t>(position), samples - 1);
  // After the last sample comes the first when looping, so the seam is interpolated too; otherwise
  // the last value is held.
  const uint64_t after = before + 1 < samples ? before + 1 : loop_ ? 0 : before;
  const double share = position - static_cast<double>(before);
  // Scan 3 at 500 per second is at 0.006 s; in a 250 per second signal that is position 1.5,
  // halfway between samples 1 and 2.
  return physical(before) + share * (physical(after) - physical(before));
}

void Playback::Fill(uint64_t first, size_t count, double rate,
                    std::span<const uint8_t> channels, double* out) const {
  for (size_t n = 0; n < count; ++n)
    for (size_t k = 0; k < channels.size(); ++k)
      out[n * channels.size() + k] =
          channels[k] < signals_.size()
              ? Value(signals_[channels[k]], first + n, rate)
              : 0.0;
}

uint8_t Playback::LinesAt(uint64_t scan, double rate) const {
  const double seconds = FileSeconds(scan, rate);
  uint8_t lines = 0;
  // Half a scan of room, as the file's times are those of its scans.
  const double slack = 0.5 / rate;
  // Overlapping triggers combine their bits: 1 and 4 together show 5. The slack is applied to
  // onset and end alike, so it shifts a trigger without lengthening it.
  for (const Trigger& trigger : triggers_)
    if (seconds + slack >= trigger.onset_s && seconds + slack < trigger.end_s)
      lines |= trigger.value;
  return lines;
}

}  // namespace tervola::virtual_amplifier
