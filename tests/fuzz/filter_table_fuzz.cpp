// libFuzzer target: any bytes as a filter table file. The header scan must
// agree with a plain search for the first "EOH" line feed, the load must
// count exactly the whole records behind it, and every selection must read
// exactly its record's bytes, or fail past the last one.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "filters/filter_table.h"

namespace {

using namespace tervola::filters;
using namespace tervola::protocol;

constexpr char kFileName[] = "fuzz.bin";
// Set once in LLVMFuzzerInitialize, before the first input, and shared by all runs in the process.
std::filesystem::path folder;

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "filter table fuzz: %s\n", what);
    std::abort();
  }
}

// Compares bits, not values: arbitrary input bytes can decode to NaN, which is unequal to itself
// under ==.
bool SameBits(const CoefficientSet& a, const CoefficientSet& b) {
  return std::memcmp(a.data(), b.data(), sizeof a) == 0;
}

// The caller must keep offset plus the record size within bytes; nothing is checked here.
RecordBytes RecordAt(const std::string& bytes, size_t offset) {
  RecordBytes record;
  std::memcpy(record.data(), bytes.data() + offset, record.size());
  return record;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The process id keeps fuzzers running in parallel from overwriting each other's table file.
  folder = std::filesystem::temp_directory_path() /
           ("tervola-fuzz-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  setenv("TERVOLA_FILTER_DIR", folder.c_str(), 1);
  unsetenv("TERVOLA_ENABLE_38KHZ");
  // Runs on a normal exit, before folder is destroyed; an abort from Check skips it and leaves the
  // folder behind.
  std::atexit([] { std::filesystem::remove_all(folder); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  // The marker may sit anywhere, even mid-line: for "abEOH\n" it is found at 2, so data starts at
  // 6.
  const size_t marker = bytes.find("EOH\n");
  std::optional<std::streamoff> expected_start;
  if (marker != std::string::npos)
    expected_start = static_cast<std::streamoff>(marker + 4);

  std::istringstream in(bytes);
  Check(FindDataStart(in) == expected_start, "data start");

  {
    // The inner scope closes the stream, so the bytes are flushed before the table is built from
    // the file.
    std::ofstream out(folder / kFileName, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  FilterTable table(kFileName, kFileName);
  const size_t start =
      expected_start ? static_cast<size_t>(*expected_start) : 0;
  // Integer division drops a partial record at the end; without a marker no records are expected.
  const size_t count = expected_start ? (size - start) / kRecordSize : 0;
  Check(table.GetCount() == static_cast<int32_t>(count), "count");
  Check(table.Descriptors().size() == count, "descriptor array");

  for (size_t i = 0; i < count; ++i) {
    const RecordBytes record = RecordAt(bytes, start + i * kRecordSize);
    const FilterSpec expected = DecodeDescriptors(record);
    Check(std::memcmp(&table.Descriptors()[i], &expected, sizeof expected) == 0,
          "descriptors");
  }
  if (count > 0) {
    // Selects only the first and last record; with one record, the same one twice.
    for (size_t i : {size_t{0}, count - 1}) {
      Check(table.LoadCoefficientSet(static_cast<int32_t>(i)), "selection");
      Check(SameBits(
                table.CurrentCoefficientSet(),
                DecodeCoefficients(RecordAt(bytes, start + i * kRecordSize))),
            "coefficients");
    }
  }
  // Index count is one past the last record, or 0 when there are none, so this also covers an
  // empty table.
  const CoefficientSet before = table.CurrentCoefficientSet();
  Check(!table.LoadCoefficientSet(static_cast<int32_t>(count)),
        "selection past the last record");
  Check(SameBits(table.CurrentCoefficientSet(), before),
        "failed selection kept the set");
  return 0;
}
