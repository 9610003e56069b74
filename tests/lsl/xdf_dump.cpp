// Reads an XDF file with Debian's libxdf and writes what the LSL tests
// compare: for each stream a line "stream NAME|TYPE|CHANNELS|SAMPLES|LABELS"
// (labels joined by commas), each marker as "marker STREAM|TIME|TEXT", and
// the samples of every numeric stream as float32 scans into FOLDER/N.f32,
// their time stamps as float64 into FOLDER/N.time. Time stamps have the
// stream's clock offsets added, interpolated between the offsets' times.
//   xdf_dump FILE.xdf FOLDER
#include <xdf.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

double Offset(const Xdf::Stream& stream, double time) {
  const auto& offsets = stream.info.clock_offsets;
  if (offsets.empty()) return 0;
  if (time <= offsets.front().first) return offsets.front().second;
  for (size_t i = 1; i < offsets.size(); ++i) {
    const auto& [t1, o1] = offsets[i];
    const auto& [t0, o0] = offsets[i - 1];
    if (time <= t1) return o0 + (o1 - o0) * (time - t0) / (t1 - t0);
  }
  return offsets.back().second;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: xdf_dump FILE.xdf FOLDER\n");
    return 2;
  }
  Xdf xdf;
  if (xdf.load_xdf(argv[1]) != 0) {
    std::fprintf(stderr, "libxdf could not load %s\n", argv[1]);
    return 1;
  }
  for (size_t n = 0; n < xdf.streams.size(); ++n) {
    const auto& stream = xdf.streams[n];
    std::string labels;
    for (const auto& channel : stream.info.channels) {
      auto label = channel.find("label");
      if (label == channel.end()) continue;
      labels += (labels.empty() ? "" : ",") + label->second;
    }
    std::printf("stream %s|%s|%d|%zu|%s\n", stream.info.name.c_str(),
                stream.info.type.c_str(), stream.info.channel_count,
                stream.time_stamps.size(), labels.c_str());
    if (stream.time_series.empty()) continue;
    const std::string base = std::string(argv[2]) + "/" + std::to_string(n);
    FILE* values = std::fopen((base + ".f32").c_str(), "wb");
    FILE* times = std::fopen((base + ".time").c_str(), "wb");
    if (!values || !times) return 1;
    for (size_t s = 0; s < stream.time_stamps.size(); ++s) {
      for (const auto& channel : stream.time_series)
        std::fwrite(&channel[s], 4, 1, values);
      const double time =
          stream.time_stamps[s] + Offset(stream, stream.time_stamps[s]);
      std::fwrite(&time, 8, 1, times);
    }
    std::fclose(values);
    std::fclose(times);
  }
  for (const auto& [event, n] : xdf.eventMap) {
    const auto& stream = xdf.streams[static_cast<size_t>(n)];
    std::printf("marker %s|%.9f|%s\n", stream.info.name.c_str(),
                event.second + Offset(stream, event.second),
                event.first.c_str());
  }
  return 0;
}
