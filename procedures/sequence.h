// Runs the calls of a procedure's fixed sequence in order and stops at the
// first that fails.
#pragma once

#include <functional>
#include <initializer_list>

namespace tervola::procedures {

inline bool RunInOrder(std::initializer_list<std::function<bool()>> steps) {
  for (const auto& step : steps)
    if (!step()) return false;
  return true;
}

}  // namespace tervola::procedures
