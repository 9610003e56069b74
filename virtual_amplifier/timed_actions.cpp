#include "virtual_amplifier/timed_actions.h"

namespace tervola::virtual_amplifier {

TimedActions::TimedActions(std::mutex& owner_mutex)
    : owner_mutex_(owner_mutex) {}

TimedActions::~TimedActions() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    actions_.clear();
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void TimedActions::After(std::chrono::microseconds delay,
                         std::function<void()> action) {
  bool earliest;
  {
    std::lock_guard lock(mutex_);
    const auto due = std::chrono::steady_clock::now() + delay;
    earliest = actions_.empty() || due < actions_.begin()->first;
    actions_.emplace(due, std::move(action));
    if (!worker_.joinable()) worker_ = std::thread([this] { Run(); });
  }
  // The worker sleeps until the earliest action: only a new earliest one
  // changes when it must wake.
  if (earliest) wake_.notify_all();
}

void TimedActions::Clear() {
  std::lock_guard lock(mutex_);
  actions_.clear();
  ++generation_;
}

void TimedActions::Run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (actions_.empty()) {
      wake_.wait(lock);
      continue;
    }
    auto due = actions_.begin()->first;
    if (std::chrono::steady_clock::now() < due) {
      wake_.wait_until(lock, due);
      continue;
    }
    std::function<void()> action = std::move(actions_.begin()->second);
    actions_.erase(actions_.begin());
    const uint64_t generation = generation_;
    // The owner's lock is taken without holding ours, in the same order as
    // the owner's callers take them (owner first).
    lock.unlock();
    {
      std::lock_guard owner_lock(owner_mutex_);
      bool current;
      {
        std::lock_guard check(mutex_);
        current = generation == generation_ && !stopping_;
      }
      if (current) action();
    }
    lock.lock();
  }
}

}  // namespace tervola::virtual_amplifier
