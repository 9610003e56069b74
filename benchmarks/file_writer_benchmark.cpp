// The file writer against EDFlib's own block writes for the same samples:
// 10 s of 16 channels at 2048 Hz into BDF+. The writer converts floats to
// codes and packs them; EDFlib's 3-byte block write takes codes packed
// already (the least any writer on EDFlib can cost), its integer block
// write codes as int.
#include <benchmark/benchmark.h>
#include <edflib.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "biosignal_file.h"

namespace tervola::benchmarks {
namespace {

constexpr int kRate = 2048;
constexpr int kChannels = 16;
constexpr int kSeconds = 10;
constexpr int kRecordsPerSecond = 8;  // as the writer chooses for 2048 Hz
constexpr int kScansPerRecord = kRate / kRecordsPerSecond;
constexpr int kScansPerAppend = 256;
constexpr int kDigitalMax = 8388607;
constexpr double kRangeUv = 262144.0;

std::string Scratch(const char* name) {
  const std::filesystem::path shm = "/dev/shm";
  const auto folder = std::filesystem::is_directory(shm)
                          ? shm
                          : std::filesystem::temp_directory_path();
  return (folder /
          (std::string(name) + "-" + std::to_string(getpid()) + ".bdf"))
      .string();
}

// An EEG-like signal in µV, scan after scan.
std::vector<float> Signal() {
  std::vector<float> values(static_cast<size_t>(kRate) * kChannels);
  for (int scan = 0; scan < kRate; ++scan)
    for (int c = 0; c < kChannels; ++c)
      values[scan * kChannels + c] =
          static_cast<float>(40 * std::sin(0.06 * scan + c) + 3 * c);
  return values;
}

void BM_WriterAppend(benchmark::State& state) {
  const std::vector<float> signal = Signal();
  const std::string path = Scratch("writer");
  tool::FileLayout layout;
  for (int c = 0; c < kChannels; ++c)
    layout.labels.push_back("EEG " + std::to_string(c + 1));
  layout.sample_rate = kRate;
  layout.range_uv = kRangeUv;
  for (auto _ : state) {
    std::string error;
    auto file = tool::BiosignalFile::Create(path, layout, true, &error);
    if (!file) {
      state.SkipWithError(error.c_str());
      return;
    }
    for (int second = 0; second < kSeconds; ++second)
      for (int scan = 0; scan < kRate; scan += kScansPerAppend)
        file->Append(signal.data() + scan * kChannels, kScansPerAppend,
                     kChannels, &error);
    file->Close(&error);
  }
  std::filesystem::remove(path);
  state.SetItemsProcessed(state.iterations() * kSeconds * kRate);
}
BENCHMARK(BM_WriterAppend)->Unit(benchmark::kMillisecond);

// EDFlib alone, with the codes of every record prepared once.
template <bool kThreeBytes>
void BM_EdflibBlockWrite(benchmark::State& state) {
  const std::string path = Scratch(kThreeBytes ? "edflib3" : "edflibint");
  std::vector<int> codes(kChannels * kScansPerRecord);
  std::vector<uint8_t> packed(codes.size() * 3);
  for (size_t i = 0; i < codes.size(); ++i) {
    codes[i] = static_cast<int>(i * 37 % 20000) - 10000;
    for (int b = 0; b < 3; ++b)
      packed[i * 3 + b] = static_cast<uint8_t>(codes[i] >> (8 * b));
  }
  for (auto _ : state) {
    const int handle = edfopen_file_writeonly(
        path.c_str(), EDFLIB_FILETYPE_BDFPLUS, kChannels);
    if (handle < 0) {
      state.SkipWithError("EDFlib cannot create the file");
      return;
    }
    edf_set_datarecord_duration(handle, 100000 / kRecordsPerSecond);
    for (int s = 0; s < kChannels; ++s) {
      edf_set_samplefrequency(handle, s, kScansPerRecord);
      edf_set_physical_maximum(handle, s, kRangeUv);
      edf_set_physical_minimum(handle, s, -kRangeUv);
      edf_set_digital_maximum(handle, s, kDigitalMax);
      edf_set_digital_minimum(handle, s, -kDigitalMax);
    }
    for (int record = 0; record < kSeconds * kRecordsPerSecond; ++record) {
      if constexpr (kThreeBytes)
        edf_blockwrite_digital_3byte_samples(handle, packed.data());
      else
        edf_blockwrite_digital_samples(handle, codes.data());
    }
    edfclose_file(handle);
  }
  std::filesystem::remove(path);
  state.SetItemsProcessed(state.iterations() * kSeconds * kRate);
}
BENCHMARK_TEMPLATE(BM_EdflibBlockWrite, true)
    ->Name("BM_Edflib3ByteBlockWrite")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_EdflibBlockWrite, false)
    ->Name("BM_EdflibIntegerBlockWrite")
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tervola::benchmarks
