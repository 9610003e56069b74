// Work that a virtual amplifier does later, on a thread of its own, the way
// a driver completes requests from its interrupt and timer paths: reads that
// end some time after a pipe reset, and whatever else must happen on a clock
// (a streaming block source, for one).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace tervola::virtual_amplifier {

class TimedActions {
 public:
  // Actions run with `owner_mutex` (the amplifier's lock) held.
  explicit TimedActions(std::mutex& owner_mutex);
  // Drops the actions not yet run and joins the thread. Call without the
  // owner's lock.
  ~TimedActions();
  TimedActions(const TimedActions&) = delete;
  TimedActions& operator=(const TimedActions&) = delete;

  // Runs `action` once `delay` of real time has passed. Call with the
  // owner's lock held.
  void After(std::chrono::microseconds delay, std::function<void()> action);
  // Drops every action not yet run, so that none outlives the objects it
  // refers to. Call with the owner's lock held.
  void Clear();

 private:
  void Run();

  std::mutex& owner_mutex_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>>
      actions_;
  // Bumped by Clear; an action taken before a Clear is not run after it.
  uint64_t generation_ = 0;
  bool stopping_ = false;
  std::thread worker_;  // started with the first action
};

}  // namespace tervola::virtual_amplifier
