// The session's C interface: the application's call for the next block
// runs the session's read loop a step at a time, on the application's
// thread; with one amplifier the reads are waited for there too, so that a
// block costs no hand-over between threads. Every exception stops here.
#include "session/tervola_session.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>

#include "read_ring/read_ring.h"
#include "session/session.h"

namespace {

using tervola::session::Block;
using tervola::session::EndReason;
using tervola::session::Marker;
using tervola::session::OpenAmplifier;
using tervola::session::ReadsOn;
using tervola::session::RecordPlan;
using tervola::session::ScanClock;
using tervola::session::Session;
using tervola::session::SessionEnd;
using tervola::session::Sink;

constexpr uint32_t kMaximumChannel = 16;
constexpr uint32_t kMaximumScansPerRead = 65535;

// `text` into the caller's buffer, cut between characters to fit.
void Tell(char* error, size_t size, const std::string& text) {
  if (error == nullptr || size == 0) return;
  size_t length = std::min(text.size(), size - 1);
  // The cut must not split a UTF-8 character, so the length steps back while the first byte left
  // out is a continuation byte (10xxxxxx). "5 µV" is 5 bytes: with size 4 the length starts at 3,
  // text[3] is the second byte of µ, so it falls to 2 and "5 " is written.
  if (length < text.size())
    while (length > 0 &&
           (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
      --length;
  std::memcpy(error, text.data(), length);
  error[length] = '\0';
}

// The plan's faults in words; empty when it is sound.
std::string PlanFault(const tervola_session_plan& plan) {
  // RecordPlanOf casts to int and reads the channels without checks of its own, so a plan has to
  // pass here first.
  if (plan.rate < 1 || plan.rate > tervola::session::kMaximumRate)
    return "the rate is 1 to 38400 Hz, not " + std::to_string(plan.rate);
  if (plan.channel_count < 1 || plan.channel_count > kMaximumChannel ||
      plan.channels == nullptr)
    return "a session records 1 to 16 channels, not " +
           std::to_string(plan.channel_count);
  // Indexed by channel number, hence 17 slots with slot 0 unused. The range check has to come
  // before the lookup: a channel of 200 would read past the array.
  bool seen[kMaximumChannel + 1] = {};
  for (uint32_t i = 0; i < plan.channel_count; ++i) {
    const uint8_t channel = plan.channels[i];
    if (channel < 1 || channel > kMaximumChannel)
      return "channels are 1 to 16, not " + std::to_string(channel);
    if (seen[channel])
      return "channel " + std::to_string(channel) + " is listed twice";
    seen[channel] = true;
  }
  if (plan.bandpass < -1 || plan.notch < -1)
    return "a filter is a catalogue index or -1 for none";
  if (plan.mode > 3)
    return "the mode is 0 to 3, not " + std::to_string(plan.mode);
  if (plan.reads_in_flight < 1 ||
      plan.reads_in_flight > TERVOLA_SESSION_MAX_READS)
    return "a session keeps 1 to 64 reads in flight, not " +
           std::to_string(plan.reads_in_flight);
  if (plan.scans_per_read > kMaximumScansPerRead)
    return "a read holds at most 65535 scans, not " +
           std::to_string(plan.scans_per_read);
  // Either of the two is enough: reads_per_second may be 0 when scans_per_read is set.
  if (plan.scans_per_read == 0 && plan.reads_per_second < 1)
    return "reads_per_second or scans_per_read must be given";
  return "";
}

// The channel list is copied and the generator taken by value, so neither of the plan's pointers
// is kept after create.
RecordPlan RecordPlanOf(const tervola_session_plan& plan) {
  RecordPlan made;
  made.rate = static_cast<int>(plan.rate);
  made.channels.assign(plan.channels, plan.channels + plan.channel_count);
  for (uint8_t channel : made.channels)
    made.labels.push_back(std::to_string(channel));
  made.bandpass = plan.bandpass;
  made.notch = plan.notch;
  made.mode = plan.mode;
  made.ground = plan.ground;
  made.reference = plan.reference;
  made.trigger_of_each = plan.trigger_of_each != 0;
  // A trigger per amplifier implies the trigger itself, even when the caller left plan.trigger at
  // 0.
  made.trigger = plan.trigger != 0 || made.trigger_of_each;
  if (plan.generator != nullptr) made.generator = *plan.generator;
  // Capped at the rate, as a read cannot hold less than one scan: 1000 reads a second at 500 Hz
  // become 500. Taking the minimum before the cast also keeps a huge unsigned value from turning
  // negative.
  made.reads_per_second =
      static_cast<int>(std::min<uint32_t>(plan.reads_per_second, plan.rate));
  made.reads_in_flight = static_cast<int>(plan.reads_in_flight);
  made.scans_per_read = plan.scans_per_read;
  return made;
}

int32_t StatusOf(EndReason reason) {
  switch (reason) {
    case EndReason::kStalled:
      return TERVOLA_SESSION_STALLED;
    case EndReason::kUnplugged:
      return TERVOLA_SESSION_UNPLUGGED;
    case EndReason::kFailed:
      return TERVOLA_SESSION_FAILED;
    case EndReason::kOutOfStep:
      return TERVOLA_SESSION_OUT_OF_STEP;
    // These ends are no fault of the acquisition, so the caller gets the plain ENDED.
    case EndReason::kComplete:
    case EndReason::kPaused:
    case EndReason::kInterrupted:
      break;
  }
  return TERVOLA_SESSION_ENDED;
}

// A block as the read loop handed it on, with the markers placed before it.
struct Entry {
  // Its values pointer is null while queued, because the samples it pointed to last only during
  // the sink's Write; the copy is in `values`.
  Block block;
  std::vector<float> values;
  std::vector<Marker> markers;
};

}  // namespace

struct tervola_scan_clock {
  ScanClock fit;
};

// The state behind the C handle. Two locks split it: `turn` is held for a whole next or stop and
// covers the loop's state, `mutex` is held briefly and covers what other threads read. Where both
// are needed, turn is taken first. The mutex must be free whenever the session's Begin, Step or
// End runs, since those can hand a block to the sink, and Queue then locks it on the same thread.
struct tervola_session {
  tervola_session(std::vector<OpenAmplifier> amplifiers, RecordPlan plan)
      : session(std::move(amplifiers), std::move(plan)),
        per_scan(session.info().values_per_scan),
        block_values(per_scan *
                     tervola::session::ScansPerRead(session.plan())) {
    session.AddSink(&sink);
  }

  // Queues the read loop's blocks, with the markers placed before each.
  class QueueSink : public Sink {
   public:
    explicit QueueSink(tervola_session& owner) : owner_(owner) {}
    bool Write(const Block& block, std::string*) override {
      // Markers arrive through Mark ahead of the block they precede, so all that gathered since
      // the last Write belong to this one. A moved-from vector has no specified content; the clear
      // makes it surely empty.
      owner_.Queue(block, std::move(pending_));
      pending_.clear();
      // The queue has no limit and never ends the session; blocks wait in it until next takes
      // them.
      return true;
    }
    void Mark(const Marker& marker) override { pending_.push_back(marker); }
    std::vector<Marker> TakePending() { return std::move(pending_); }

   private:
    tervola_session& owner_;
    std::vector<Marker> pending_;
  };

  void Queue(const Block& block, std::vector<Marker> markers);
  // Ends the run (under the turn): the blocks an interrupted run still read
  // join the queue.
  void EndRun();
  // One call hands out at most one block. `capacity` counts float values, not scans.
  int32_t Next(uint32_t timeout_ms, float* values, size_t capacity,
               tervola_session_block* out);
  bool Stop(std::string* error);

  // Declared before per_scan and block_values because members are initialised in declaration order
  // and both are computed from the session.
  Session session;
  QueueSink sink{*this};
  const size_t per_scan;
  const size_t block_values;
  // Signals are the caller's to handle: the loop is stopped by Stop.
  const volatile std::sig_atomic_t no_signal = 0;

  // Held by whoever runs the session's loop: next, or a stop.
  std::mutex turn;
  // Atomic because Stop sets it before it has the turn, while next may be running the loop.
  std::atomic<bool> stop_asked{false};
  bool started = false;  // these under the turn
  bool ended = false;
  bool ended_after_stop = false;  // else the loop ended by itself
  bool stop_told = false;
  SessionEnd end;

  mutable std::mutex mutex;  // what the calls of any thread read
  std::deque<Entry> queue;
  // Reusing these avoids a new allocation per block once the caller keeps up.
  std::vector<std::vector<float>> spare;  // buffers of blocks handed out
  ScanClock clock;                        // the loop's fit, as of its block
  std::deque<Marker> markers;             // placed before a block handed out
  std::vector<Marker> end_markers;        // placed after the last block

  // The caller's side: the block handed out last and the marker text.
  Entry current;
  // Holds the text that the block's message points to, so it has to outlive the call to next.
  std::string end_message;
  std::string marker_text;

  // Kept so that a repeated stop gives the first one's answer.
  bool stop_result = true;
  std::string stop_message;
};

void tervola_session::Queue(const Block& block, std::vector<Marker> placed) {
  std::lock_guard lock(mutex);
  Entry entry;
  if (!spare.empty()) {
    entry.values = std::move(spare.back());
    spare.pop_back();
  }
  // assign reuses the capacity of a spare buffer, if one was taken.
  entry.values.assign(block.values, block.values + block.scans * per_scan);
  entry.block = block;
  entry.block.values = nullptr;
  entry.markers = std::move(placed);
  // The session's own clock changes as the loop runs. A copy made under the mutex lets other
  // threads convert times while next is waiting.
  clock = session.clock();
  queue.push_back(std::move(entry));
}

// Call it with the turn held and the mutex free: End can still deliver blocks through Queue, which
// locks the mutex.
void tervola_session::EndRun() {
  SessionEnd run_end;
  try {
    run_end = session.End();
  } catch (const std::exception& failure) {
    // A throw from End becomes an ordinary failed end, so `ended` is still set and later calls do
    // not try to end the run again.
    run_end.reason = EndReason::kFailed;
    run_end.message = std::string("the session failed: ") + failure.what();
  }
  std::string ignored;  // the queue closes without fault
  session.Finish(&ignored);
  end = std::move(run_end);
  ended = true;
  // Remembers whether a stop had been asked for by now; Stop uses it to decide whose failure this
  // is.
  ended_after_stop = stop_asked;
  std::lock_guard lock(mutex);
  // Markers still pending had no block after them. They wait here until next reports the end.
  end_markers = sink.TakePending();
}

int32_t tervola_session::Next(uint32_t timeout_ms, float* values, size_t room,
                              tervola_session_block* out) {
  *out = tervola_session_block{};
  out->message = "";
  out->values_per_scan = static_cast<uint32_t>(per_scan);
  std::lock_guard turn_lock(turn);
  {
    std::lock_guard lock(mutex);
    // The buffer of the last block is recycled here, so a values pointer into the session's
    // memory, given out when the caller passed no buffer, is good only until the following call to
    // next.
    if (!current.values.empty()) spare.push_back(std::move(current.values));
    current.values.clear();
  }
  if (!started) {
    out->status = TERVOLA_SESSION_ENDED;
    return out->status;
  }
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // Waits in slices so that a stop is noticed soon: a time-out of 250 ms takes steps of about 100,
  // 100 and 50 ms when nothing arrives. A block already queued is handed out without a step, and
  // with a time-out of 0 one step of 1 ms still runs.
  while (!ended) {
    {
      std::lock_guard lock(mutex);
      if (!queue.empty()) break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    // At least a millisecond: the session counts a stall in the time its
    // steps wait, so that a caller polling without a time-out is told too.
    const uint32_t wait = static_cast<uint32_t>(
        std::clamp<long long>(left, 1, tervola::session::kWaitSliceMs));
    // EndRun may add last blocks to the queue. They are handed out by this and later calls before
    // the end is reported.
    if (!session.Step(wait)) EndRun();
    if (left <= 0) break;
  }
  std::lock_guard lock(mutex);
  if (!queue.empty()) {
    const Block& block = queue.front().block;
    out->scans = static_cast<uint32_t>(block.scans);
    // The block stays at the front of the queue, so nothing is lost: the caller reads `scans`,
    // makes room and calls again. With 60 scans of 9 values it needs room for 540.
    if (values != nullptr && room < block.scans * per_scan) {
      out->status = TERVOLA_SESSION_TOO_SMALL;
      return out->status;
    }
    current = std::move(queue.front());
    queue.pop_front();
    // Markers become visible to next_marker only now, together with the block they precede, not
    // when the loop queued them.
    markers.insert(markers.end(), current.markers.begin(),
                   current.markers.end());
    out->status = TERVOLA_SESSION_SAMPLES;
    out->first_scan = current.block.first_scan;
    out->lost_before = current.block.lost_before;
    out->lost_total = current.block.lost_total;
    out->lost_after = current.block.lost_after;
    out->arrival_time = current.block.arrival_time;
    out->first_scan_time = current.block.first_scan_time;
    if (values != nullptr) {
      std::copy(current.values.begin(), current.values.end(), values);
      out->values = values;
    } else {
      out->values = current.values.data();
    }
    return out->status;
  }
  if (!ended) {
    out->status = TERVOLA_SESSION_TIMED_OUT;
    return out->status;
  }
  // Moved over once and cleared, so that calling next again after the end repeats the status but
  // not the markers.
  markers.insert(markers.end(), end_markers.begin(), end_markers.end());
  end_markers.clear();
  end_message = end.message;
  out->status = StatusOf(end.reason);
  out->message = end_message.c_str();
  return out->status;
}

bool tervola_session::Stop(std::string* error) {
  // Ends a wait in next within one slice; the turn is then this stop's.
  stop_asked = true;
  // stop_asked is set before this, so that if the loop ends in another thread's next because of
  // this call, the EndRun there already sees the stop.
  session.Stop();
  std::lock_guard turn_lock(turn);
  if (!stop_told) {
    // When next has ended the run already, or none was started, there is nothing left to end.
    if (started && !ended) EndRun();
    // A failure of the loop's own is next's to tell; stopping's is ours.
    stop_result =
        !started || (end.reads_kept == 0 &&
                     (!ended_after_stop || end.reason != EndReason::kFailed));
    stop_message = stop_result ? "" : end.message;
    stop_told = true;
  }
  *error = stop_message;
  return stop_result;
}

extern "C" {

void tervola_session_plan_init(tervola_session_plan* plan) {
  if (plan == nullptr) return;
  *plan = tervola_session_plan{};
  // No channels are filled in, so a plan with just these defaults is refused by create.
  plan->rate = tervola::session::kDefaultRate;
  plan->bandpass = -1;
  plan->notch = -1;
  plan->mode = tervola::session::kMeasureMode;
  // With 4 reads in flight this covers half a second: 4 reads of 1/8 s each. A caller that stays
  // away from next for longer than the reads in flight cover risks losing scans.
  plan->reads_per_second = 8;
  plan->reads_in_flight = 4;
}

tervola_session* tervola_session_create(const HANDLE* amplifiers,
                                        uint32_t amplifier_count,
                                        const tervola_session_plan* plan,
                                        char* error, size_t error_size) {
  if (amplifiers == nullptr || amplifier_count < 1 ||
      amplifier_count > TERVOLA_SESSION_MAX_AMPLIFIERS) {
    Tell(error, error_size, "a session takes 1 to 4 amplifier handles");
    return nullptr;
  }
  // Both values are tested because either can stand for a handle that failed to open.
  for (uint32_t i = 0; i < amplifier_count; ++i)
    if (amplifiers[i] == nullptr || amplifiers[i] == INVALID_HANDLE_VALUE) {
      Tell(error, error_size,
           "amplifier " + std::to_string(i + 1) + " has no open handle");
      return nullptr;
    }
  if (plan == nullptr) {
    Tell(error, error_size, "a session needs a plan");
    return nullptr;
  }
  try {
    if (const std::string fault = PlanFault(*plan); !fault.empty()) {
      Tell(error, error_size, fault);
      return nullptr;
    }
    std::vector<OpenAmplifier> open(amplifier_count);
    for (uint32_t i = 0; i < amplifier_count; ++i)
      open[i].handle = amplifiers[i];
    // The handles stay the caller's to close, after the session is destroyed.
    return new tervola_session(std::move(open), RecordPlanOf(*plan));
  } catch (...) {
    // An exception must not cross into C code, so whatever was thrown is reported in these words.
    Tell(error, error_size, "out of memory");
    return nullptr;
  }
}

int tervola_session_configure(tervola_session* session, char* error,
                              size_t error_size) {
  if (session == nullptr) return 0;
  try {
    if (std::lock_guard lock(session->turn); session->started) {
      Tell(error, error_size, "the session runs: configure it before");
      return 0;
    }
    std::string reason;
    if (session->session.Configure(&reason)) return 1;
    Tell(error, error_size, reason);
  } catch (...) {
    Tell(error, error_size, "out of memory");
  }
  return 0;
}

int tervola_session_start(tervola_session* session, char* error,
                          size_t error_size) {
  if (session == nullptr) return 0;
  std::lock_guard lock(session->turn);
  // Also refused when stop came first, even if the session never ran.
  if (session->started || session->stop_asked) {
    Tell(error, error_size, "a session runs once: create another");
    return 0;
  }
  try {
    // Set before Begin, so that if Begin throws, a later stop or destroy still ends the run.
    session->started = true;
    // With one amplifier the reads are waited for in next, on the caller's
    // thread; several have a thread each.
    if (!session->session.Begin(&session->no_signal, ReadsOn::kCallersThread))
      session->EndRun();  // next tells why
  } catch (...) {
    Tell(error, error_size, "out of memory while starting the session");
    return 0;
  }
  return 1;
}

int32_t tervola_session_next(tervola_session* session, uint32_t timeout_ms,
                             float* values, size_t capacity,
                             tervola_session_block* block) {
  if (session == nullptr || block == nullptr) {
    if (block != nullptr) {
      *block = tervola_session_block{};
      // Filled in for a caller that looks only at the block and not at the returned status.
      block->status = TERVOLA_SESSION_FAILED;
      block->message = "no session";
    }
    return TERVOLA_SESSION_FAILED;
  }
  try {
    return session->Next(timeout_ms, values, capacity, block);
  } catch (...) {
    block->status = TERVOLA_SESSION_TIMED_OUT;  // out of memory: try again
    return block->status;
  }
}

// In float values, for one full read over all amplifiers with the triggers. It is fixed at
// creation, so no lock is needed.
size_t tervola_session_block_capacity(const tervola_session* session) {
  return session == nullptr ? 0 : session->block_values;
}

int tervola_session_mark(tervola_session* session, const char* text,
                         double host_time) {
  if (session == nullptr || text == nullptr) return 0;
  try {
    // Takes neither the turn nor the mutex, so a mark does not wait for a next that is in
    // progress.
    session->session.Mark(text, "api", host_time);
    return 1;
  } catch (...) {
    return 0;
  }
}

int tervola_session_next_marker(tervola_session* session,
                                tervola_session_marker* marker) {
  if (session == nullptr || marker == nullptr) return 0;
  std::lock_guard lock(session->mutex);
  if (session->markers.empty()) return 0;
  Marker& next = session->markers.front();
  // The swap keeps the text alive after its marker leaves the queue. The pointer handed out is
  // good until the next marker is fetched.
  session->marker_text.swap(next.text);
  marker->scan = next.scan;
  marker->time = next.time;
  marker->text = session->marker_text.c_str();
  session->markers.pop_front();
  return 1;
}

// Takes only the mutex, so it answers while next is waiting. The fit is the one copied with the
// block queued last, which may be later than the block the caller holds.
double tervola_session_time_of(const tervola_session* session, uint64_t scan) {
  if (session == nullptr) return 0;
  std::lock_guard lock(session->mutex);
  return session->clock.TimeOf(scan);
}

double tervola_session_scan_at(const tervola_session* session,
                               double host_time) {
  if (session == nullptr) return 0;
  std::lock_guard lock(session->mutex);
  return session->clock.ScanAt(host_time);
}

double tervola_session_rate(const tervola_session* session) {
  if (session == nullptr) return 0;
  std::lock_guard lock(session->mutex);
  return session->clock.rate();
}

int tervola_session_stop(tervola_session* session, char* error,
                         size_t error_size) {
  if (session == nullptr) return 0;
  try {
    std::string reason;
    if (session->Stop(&reason)) return 1;
    Tell(error, error_size, reason);
  } catch (...) {
    Tell(error, error_size, "out of memory while stopping");
  }
  return 0;
}

void tervola_session_destroy(tervola_session* session) {
  if (session == nullptr) return;
  std::string ignored;
  try {
    // Waits for a next in progress, as Stop needs the turn. No other thread may still be using the
    // handle or start a call on it, since the locks are deleted with the session.
    session->Stop(&ignored);
  } catch (...) {
    // Without memory to stop, the thread and its reads are left running
    // rather than freed under them.
    return;
  }
  delete session;
}

uint32_t tervola_session_reads_held(void) {
  return static_cast<uint32_t>(tervola::read_ring::ReclaimOrphans());
}

double tervola_session_host_time(void) {
  return tervola::session::HostSeconds();
}

tervola_scan_clock* tervola_scan_clock_create(double nominal_rate) {
  // Gives null when memory is short, instead of an exception that would reach C code.
  return new (std::nothrow) tervola_scan_clock{ScanClock(nominal_rate)};
}

void tervola_scan_clock_add(tervola_scan_clock* clock, uint64_t scan,
                            double host_time) {
  // These clocks have no lock: a caller that adds on one thread and asks on another has to
  // serialise the calls itself.
  if (clock != nullptr) clock->fit.Add(scan, host_time);
}

double tervola_scan_clock_time_of(const tervola_scan_clock* clock,
                                  uint64_t scan) {
  return clock == nullptr ? 0 : clock->fit.TimeOf(scan);
}

double tervola_scan_clock_scan_at(const tervola_scan_clock* clock,
                                  double host_time) {
  return clock == nullptr ? 0 : clock->fit.ScanAt(host_time);
}

double tervola_scan_clock_rate(const tervola_scan_clock* clock) {
  // A null clock gives 0 here, so check for it before dividing by the rate.
  return clock == nullptr ? 0 : clock->fit.rate();
}

int tervola_scan_clock_fitted(const tervola_scan_clock* clock) {
  return clock != nullptr && clock->fit.fitted();
}

void tervola_scan_clock_destroy(tervola_scan_clock* clock) { delete clock; }

}  // extern "C"
