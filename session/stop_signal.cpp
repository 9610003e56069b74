/*
 * Turns the first SIGINT, SIGTERM or SIGHUP into a number in stop_signal, which a loop can poll. A
 * StopSignalGuard clears the flag before it installs the handler, and puts the earlier handlers
 * back when it goes. The handler only stores a sig_atomic_t, since little else is allowed in a
 * signal handler.
 */
#include "session/stop_signal.h"

#include <iterator>

namespace tervola::session {
namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
static_assert(std::size(kStopSignals) == 3, "one slot each in StopSignalGuard");

extern "C" void OnStopSignal(int number) {
  if (stop_signal == 0) stop_signal = number;
}

}  // namespace

volatile std::sig_atomic_t stop_signal = 0;

StopSignalGuard::StopSignalGuard() {
  stop_signal = 0;
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // SA_RESETHAND restores the default action once a signal is delivered; SA_RESTART resumes
  // restartable system calls.
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  for (size_t i = 0; i < std::size(kStopSignals); ++i) {
    struct sigaction current {};
    const bool ignored = sigaction(kStopSignals[i], nullptr, &current) == 0 &&
                         !(current.sa_flags & SA_SIGINFO) &&
                         current.sa_handler == SIG_IGN;
    // previous_[i] counts only where this is true.
    installed_[i] =
        !ignored && sigaction(kStopSignals[i], &action, &previous_[i]) == 0;
  }
}

StopSignalGuard::~StopSignalGuard() {
  for (size_t i = 0; i < std::size(kStopSignals); ++i)
    if (installed_[i]) sigaction(kStopSignals[i], &previous_[i], nullptr);
}

std::string StopSignalName(int number) {
  switch (number) {
    case SIGINT:
      return "Ctrl-C";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "signal " + std::to_string(number);
  }
}

}  // namespace tervola::session
