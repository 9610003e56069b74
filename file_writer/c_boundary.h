// What the file writer's C calls share: texts copied out into the caller's
// buffer, and no exception past the boundary.
#pragma once

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>

namespace tervola::tool {

inline void CopyText(const std::string& text, char* out, size_t size) {
  if (out == nullptr || size == 0) return;
  const size_t length = std::min(text.size(), size - 1);
  std::memcpy(out, text.data(), length);
  out[length] = '\0';
}

inline std::string Text(const char* text) { return text ? text : ""; }

// Runs `call`; an exception becomes `failed`, its text in `error`.
template <typename Result, typename Call>
Result Guarded(Result failed, char* error, size_t error_size, Call call) {
  try {
    return call();
  } catch (const std::exception& exception) {
    CopyText(std::string("the file writer failed: ") + exception.what(), error,
             error_size);
  } catch (...) {
    CopyText("the file writer failed", error, error_size);
  }
  return failed;
}

}  // namespace tervola::tool
