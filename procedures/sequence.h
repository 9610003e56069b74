// What both procedures' fixed sequences share: the stop and reset at their
// head, and running the calls in order up to the first that fails.
#pragma once

#include <functional>
#include <initializer_list>

#include "tervola.h"

namespace tervola::procedures {

// Stops a recording that may be running and empties the pipe, so that the
// procedure's capture holds only its own scans: while acquisition runs, the
// capture's start begins no new recording and its read would take the scans
// that the recording left, returning a wrong value as success. The two I/O
// controls at the head of the fixed sequences mend that. Neither result is
// examined: on an amplifier that is not recording both are harmless, and a
// real fault shows in the calls that follow.
inline void EndRecording(HANDLE handle) {
  OM_Stop(handle);
  OM_ResetTransfer(handle);
}

// Runs the calls of a fixed sequence in order and stops at the first that
// fails.
inline bool RunInOrder(std::initializer_list<std::function<bool()>> steps) {
  for (const auto& step : steps)
    if (!step()) return false;
  return true;
}

}  // namespace tervola::procedures
