// libFuzzer target: any bytes as a file to play back, opened as the
// virtual amplifier opens one (EDFlib's reader on the file's descriptor).
// A file accepted must give finite values and its digital lines for scans
// inside it, at its end and past it, looped or not.
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "fuzz_check.h"
#include "virtual_amplifier/playback.h"

namespace {

using tervola::virtual_amplifier::Playback;

void Check(bool condition, const char* what) {
  tervola::fuzz::Check(condition, "playback", what);
}

// One file in memory for every input, rewritten each time.
const std::string& FilePath() {
  static const std::string path =
      "/proc/self/fd/" + std::to_string(memfd_create("playback", 0));
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = FilePath();
  const int fd = std::stoi(path.substr(path.rfind('/') + 1));
  if (ftruncate(fd, 0) != 0 ||
      pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
    return 0;
  for (bool loop : {true, false}) {
    auto opened = Playback::Open(path, loop);
    if (std::holds_alternative<std::string>(opened)) {
      Check(!std::get<std::string>(opened).empty(), "a reason");
      continue;
    }
    const auto& playback = *std::get<0>(opened);
    Check(playback.seconds() > 0, "a duration");
    const std::vector<uint8_t> channels = {0, 5, 15};
    for (double rate : {1.0, 256.0, 38400.0}) {
      const auto end = static_cast<uint64_t>(playback.seconds() * rate);
      for (uint64_t first : {uint64_t{0}, end, end + 7, end * 3 + 1}) {
        std::vector<double> out(4 * channels.size());
        playback.Fill(first, 4, rate, channels, out.data());
        for (double value : out) Check(std::isfinite(value), "a value");
        playback.LinesAt(first, rate);
      }
    }
  }
  return 0;
}
