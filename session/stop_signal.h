// The stop of a session on a signal: Ctrl-C, SIGTERM and SIGHUP raise a
// flag that the session's read loop polls, so that an acquisition ends
// cleanly and its sinks finish (a file complete, never half made).
#pragma once

#include <csignal>
#include <string>

namespace tervola::session {

// The first stop signal that arrived while a guard lived, or 0. A signal
// that was ignored when the program started (SIGINT in a background job)
// stays ignored; a second signal of a kind ends the program at once.
extern volatile std::sig_atomic_t stop_signal;

class StopSignalGuard {
 public:
  StopSignalGuard();
  ~StopSignalGuard();
  StopSignalGuard(const StopSignalGuard&) = delete;
  StopSignalGuard& operator=(const StopSignalGuard&) = delete;

 private:
  struct sigaction previous_[3]{};
  bool installed_[3] = {};
};

// How messages name a stop signal ("Ctrl-C", "SIGTERM").
std::string StopSignalName(int number);

}  // namespace tervola::session
