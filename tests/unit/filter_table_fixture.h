// Filter table files built by the tests, in a folder of their own that the
// platform reports as the system directory, and the 38 kHz switch set
// through its environment variable. Both settings are restored afterwards.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "protocol/filter_table_format.h"

namespace tervola::testing {

using Bytes = std::vector<uint8_t>;

inline Bytes Text(const std::string& text) {
  return {text.begin(), text.end()};
}

inline Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Descriptors {k, k + 0.25, ...} and coefficients {k + 0.5, k + 1.5, ...}
// of filter k, so that every record of every test file differs.
inline protocol::DescriptorValues DescriptorsOf(int k) {
  protocol::DescriptorValues values{};
  for (size_t i = 0; i < values.size(); ++i) values[i] = k + 0.25 * i;
  return values;
}
inline protocol::CoefficientSet CoefficientsOf(int k) {
  protocol::CoefficientSet values{};
  for (size_t i = 0; i < values.size(); ++i) values[i] = k + 0.5 + i;
  return values;
}

// The eight bytes of an IEEE 754 double, least significant first, as the
// file holds them: written here, not with the library's encoder, so that a
// wrong record layout in the library cannot pass.
inline Bytes LittleEndianDouble(double value) {
  const auto bits = std::bit_cast<uint64_t>(value);
  Bytes bytes(8);
  for (size_t i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(bits >> 8 * i);
  return bytes;
}

// The coefficient set as it is sent: eighteen doubles, in order.
inline Bytes CoefficientBytes(const protocol::CoefficientSet& coefficients) {
  Bytes bytes;
  for (double value : coefficients) bytes = bytes + LittleEndianDouble(value);
  return bytes;
}

// One 184-byte record: the five descriptor doubles, then the eighteen
// coefficients.
inline Bytes Record(const protocol::DescriptorValues& descriptors,
                    const protocol::CoefficientSet& coefficients) {
  Bytes record;
  for (double value : descriptors) record = record + LittleEndianDouble(value);
  return record + CoefficientBytes(coefficients);
}

// Records of filters first, first + 1, ... (`count` of them).
inline Bytes Records(int count, int first = 0) {
  Bytes bytes;
  for (int k = first; k < first + count; ++k)
    bytes = bytes + Record(DescriptorsOf(k), CoefficientsOf(k));
  return bytes;
}

// A usual table file: a text line, the marker line, the records.
inline Bytes TableFile(int count, int first = 0) {
  return Text("test table\nEOH\n") + Records(count, first);
}

class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, std::optional<std::string> value)
      : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    Set(value);
  }
  ~ScopedEnvironment() { Set(old_); }
  void Set(const std::optional<std::string>& value) {
    if (value)
      setenv(name_, value->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Create as a member of the test, so that the setting applies to the tables
// that the test constructs.
class FilterFiles {
 public:
  FilterFiles()
      : directory_(std::filesystem::temp_directory_path() /
                   ("tervola-filters-" + std::to_string(getpid()) + "-" +
                    std::to_string(serial_++))),
        filter_dir_("TERVOLA_FILTER_DIR", directory_.string()),
        switch_38k_("TERVOLA_ENABLE_38KHZ", std::nullopt) {
    std::filesystem::create_directories(directory_);
  }
  ~FilterFiles() { std::filesystem::remove_all(directory_); }

  void WriteFile(const std::string& name, const Bytes& bytes) {
    std::ofstream out(directory_ / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  void RemoveFile(const std::string& name) {
    std::filesystem::remove(directory_ / name);
  }
  void SetSwitch(std::optional<std::string> value) { switch_38k_.Set(value); }
  void UseDirectory(const std::filesystem::path& directory) {
    filter_dir_.Set(directory.string());
  }

  const std::filesystem::path& directory() const { return directory_; }

 private:
  static inline int serial_ = 0;
  const std::filesystem::path directory_;
  ScopedEnvironment filter_dir_;
  ScopedEnvironment switch_38k_;
};

}  // namespace tervola::testing
