// Blocks of the virtual amplifier's data pipe, scripted by value, for the
// session's suites.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace tervola::session_testing {

// The values as one block of the data pipe: a setting to append.
inline std::string BlockSetting(const std::vector<float>& values) {
  std::string hex;
  for (float value : values) {
    unsigned char bytes[4];
    std::memcpy(bytes, &value, 4);
    char text[9];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x", bytes[0], bytes[1],
                  bytes[2], bytes[3]);
    hex += text;
  }
  return ";amp1.block=" + hex;
}

inline std::vector<float> Ramp(size_t count, float from) {
  std::vector<float> values(count);
  for (size_t i = 0; i < count; ++i) values[i] = from + static_cast<float>(i);
  return values;
}

}  // namespace tervola::session_testing
