#include "session/session.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <thread>

#include "read_ring/read_ring.h"
#include "text/utf8.h"

namespace tervola::session {
namespace {

constexpr double kReportEverySeconds = 0.25;
constexpr uint64_t kReadsAhead = 2;

using read_ring::Completion;
using read_ring::ReadStatus;

}  // namespace

// The name of an amplifier in messages.
std::string NameOf(const AmplifierInfo& info) {
  if (!info.serial.empty()) return info.serial;
  return "the amplifier on port " + std::to_string(info.port);
}

// Scans that arrived in one read of one amplifier, in whole scans.
struct Session::Chunk {
  uint64_t first = 0;  // the amplifier's scan index
  size_t scans = 0;
  std::vector<float> values;  // scans x the amplifier's values per scan
  double arrival = 0;
  // The read was waited for: its arrival tells of the amplifier's clock.
  // One complete at once (the virtual clock serves reads at once, or the
  // reader was behind) tells nothing.
  bool paced = false;
  // Scans its read did not bring (it came back short); they follow it.
  uint64_t missing = 0;
};

// One amplifier's reads, on a thread of its own (or the caller's: ReadsOn).
// It hands whole scans on in chunks; the session's thread puts them
// together.
struct Session::Reader {
  Reader(Session& session, size_t index, std::condition_variable& wake)
      : session(session),
        index(index),
        handle(session.amplifiers_[index].handle),
        per_scan(ValuesPerScan(session.plan_)),
        scans_per_read(ScansPerRead(session.plan_)),
        stall_ms(StallMilliseconds(session.plan_)),
        wake(wake) {}

  bool Prepare();
  void Run();
  // Waits up to `wait_ms` for the next read and takes it; false once
  // reading has ended (asked to quit, or failed).
  bool Turn(DWORD wait_ms);
  void Take(const Completion& read, bool paced);
  void End();
  void Fail(EndReason reason, std::string message);

  Session& session;
  const size_t index;
  const HANDLE handle;
  const size_t per_scan;
  const size_t scans_per_read;
  const uint32_t stall_ms;
  std::condition_variable& wake;
  std::unique_ptr<read_ring::ReadRing> ring;
  std::vector<float> carry;  // an incomplete scan carried over
  uint64_t next_scan = 0;    // lost ones included
  std::atomic<bool> quit{false};
  std::atomic<bool> keep_last{false};  // take what completed before the end
  bool waiting = false;   // the next read was waited for: it is paced
  DWORD waited_ms = 0;    // since the last read completed
  std::thread thread;     // none when the caller's thread reads
  uint64_t taken = 0;     // reads taken, under the loop lock
  size_t reads_kept = 0;  // reads the driver never let go of, at the end

  // Shared with the session's thread, under the session's loop lock.
  std::deque<Chunk> chunks;
  bool done = false;
  bool failed = false;
  EndReason reason = EndReason::kComplete;
  std::string message;
};

// One run of the read loop over every amplifier.
struct Session::Loop {
  using Clock = std::chrono::steady_clock;

  Loop(Session& session, const volatile std::sig_atomic_t* stop)
      : session(session), stop(stop) {}

  bool Begin(ReadsOn reads_on);
  bool Step(DWORD wait_ms);
  SessionEnd End();
  bool Start(ReadsOn reads_on);
  // Puts the chunks that every amplifier has delivered together into
  // blocks of whole scans; false when the sinks want no more.
  bool Assemble();
  bool Deliver(uint64_t first, size_t scans, uint64_t lost_after,
               double arrival);
  // Notes the ends of amplifier k's reads that arrived, and pairs them
  // with the driving amplifier's ends of the same scans.
  void NoteArrivals(size_t k, const std::deque<Chunk>& chunks);
  // False (after saying why) when the amplifiers are not in step.
  bool InStep();
  void StopReaders();
  bool Failed() const;
  void Fail(EndReason reason, std::string message);
  void Report(bool always);

  Session& session;
  const volatile std::sig_atomic_t* stop;
  std::mutex mutex;  // the readers' chunks and ends
  std::condition_variable wake;
  // A reader goes on at most kReadsAhead reads ahead of the slowest, so
  // that amplifiers served at once (the virtual clock) are read in turn
  // and no queue grows without bound; amplifiers delivering in real time
  // are stopped by the check of their step long before.
  std::condition_variable gate;
  std::vector<std::unique_ptr<Reader>> readers;
  std::vector<std::deque<Chunk>> queued;  // the session thread's own
  // The ends of reads not yet paired, per amplifier other than the
  // driving one: its own and the driving amplifier's.
  struct Arrival {
    uint64_t scan = 0;
    double time = 0;
    bool paced = false;
  };
  std::vector<std::deque<Arrival>> own_ends, driving_ends;
  std::vector<StepMeter> meters;  // per amplifier against the driving one
  std::vector<float> values;
  bool sinks_done = false;
  bool begun = false;  // the amplifiers started: End stops them
  bool going = false;
  SessionEnd end;
  Clock::time_point started;
  double last_report_s = -1;
};

void Session::Reader::Fail(EndReason reason_now, std::string text) {
  std::lock_guard lock(session.loop_->mutex);
  if (failed) return;  // the first failure is the one to tell
  failed = true;
  reason = reason_now;
  message = session.amplifiers_.size() > 1
                ? NameOf(session.amplifiers_[index].info) + ": " + text
                : std::move(text);
}

bool Session::Reader::Prepare() {
  // Room for all the driver may transfer, not only the scans asked for.
  const size_t bytes = static_cast<size_t>(
      read_ring::ReadBytes(static_cast<uint16_t>(scans_per_read), per_scan));
  ring = std::make_unique<read_ring::ReadRing>(
      handle, static_cast<size_t>(std::max(1, session.plan_.reads_in_flight)),
      bytes);
  carry.reserve(per_scan);
  return ring->ready();
}

bool Session::Reader::Turn(DWORD wait_ms) {
  if (quit) return false;
  // A first look without waiting tells whether the read was complete.
  Completion read = ring->Next(0);
  if (read.status == ReadStatus::kPending) {
    waiting = true;
    read = ring->Next(wait_ms);
  }
  switch (read.status) {
    case ReadStatus::kSamples:
      Take(read, waiting);
      waiting = false;
      waited_ms = 0;
      ring->Post();
      return true;
    case ReadStatus::kPending:
      break;
    case ReadStatus::kRefused:
      Fail(EndReason::kUnplugged,
           "the amplifier refused the read: it was unplugged or stopped "
           "answering");
      return false;
    case ReadStatus::kFailed:
      Fail(EndReason::kUnplugged,
           "reading samples failed (system error " +
               std::to_string(read.error) +
               "): the amplifier was unplugged or stopped answering");
      return false;
    case ReadStatus::kWaitFailed:
    case ReadStatus::kNone:
      Fail(EndReason::kFailed, "waiting for samples failed (system error " +
                                   std::to_string(read.error) + ")");
      return false;
  }
  waited_ms += wait_ms;
  if (waited_ms < stall_ms) return true;
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f", waited_ms / 1000.0);
  Fail(EndReason::kStalled,
       std::string("the amplifier stopped sending samples (nothing "
                   "arrived for ") +
           seconds + " s)");
  return false;
}

void Session::Reader::Take(const Completion& read, bool paced_read) {
  Chunk chunk;
  chunk.arrival = HostSeconds();
  chunk.paced = paced_read;
  const size_t expected = per_scan * scans_per_read;
  const size_t arrived = std::min(read.bytes / sizeof(float), expected);
  const size_t total = carry.size() + arrived;
  chunk.scans = total / per_scan;
  chunk.first = next_scan;
  chunk.values.resize(total);
  std::copy(carry.begin(), carry.end(), chunk.values.begin());
  // Samples start at byte 38, not aligned for floats: copy them out.
  std::memcpy(chunk.values.data() + carry.size(), read.samples,
              arrived * sizeof(float));
  carry.assign(
      chunk.values.begin() + static_cast<ptrdiff_t>(chunk.scans * per_scan),
      chunk.values.end());
  chunk.values.resize(chunk.scans * per_scan);
  // A short read's missing scans come after what it brought; they keep
  // their place in the count.
  chunk.missing = (expected - arrived) / per_scan;
  next_scan += chunk.scans + chunk.missing;
  Loop& loop = *session.loop_;
  {
    std::unique_lock lock(loop.mutex);
    chunks.push_back(std::move(chunk));
    ++taken;
    loop.gate.notify_all();
    wake.notify_one();
    loop.gate.wait(lock, [&] {
      if (quit) return true;
      for (const auto& other : loop.readers)
        if (other->taken + kReadsAhead < taken) return false;
      return true;
    });
  }
}

void Session::Reader::Run() {
  while (Turn(kWaitSliceMs)) {
  }
  End();
  {
    std::lock_guard lock(session.loop_->mutex);
    done = true;
  }
  wake.notify_one();
}

void Session::Reader::End() {
  ErrorWatch watch;
  if (!OM_Stop(handle))
    Fail(EndReason::kFailed, "stopping acquisition failed" + watch.Suffix());
  // A run ends with a pipe reset whenever reads were out, also those the
  // driver has completed: nothing of it is left in the pipe for the next.
  if (ring->posted() > 0) OM_ResetTransfer(handle);
  // A read the driver keeps even after the reset and the cancel stays with
  // the ring's orphans until it completes (at the latest when the device is
  // closed), never freed under the driver. The session tells of it.
  reads_kept = ring->EndReads();
  // The reads that completed before the reset still carry samples, which
  // an interrupted acquisition keeps.
  while (true) {
    const Completion read = ring->Next(0);
    if (read.status == ReadStatus::kNone ||
        read.status == ReadStatus::kPending ||
        read.status == ReadStatus::kWaitFailed)
      break;
    if (read.status == ReadStatus::kSamples && keep_last) Take(read, false);
  }
}

bool Session::Loop::Failed() const {
  return end.reason == EndReason::kStalled ||
         end.reason == EndReason::kUnplugged ||
         end.reason == EndReason::kFailed ||
         end.reason == EndReason::kOutOfStep;
}

void Session::Loop::Fail(EndReason reason, std::string message) {
  if (Failed()) return;  // the first failure is the one to tell
  end.reason = reason;
  end.message = std::move(message);
}

bool Session::Loop::Start(ReadsOn reads_on) {
  for (size_t i = 0; i < session.amplifiers_.size(); ++i) {
    readers.push_back(std::make_unique<Reader>(session, i, wake));
    readers.back()->next_scan = session.scans_;  // a later run counts on
    if (!readers.back()->Prepare()) {
      Fail(EndReason::kFailed, "no event could be created for the reads");
      return false;
    }
  }
  queued.resize(readers.size());
  // The reads wait for the first samples, so that none is lost while they
  // are posted. One refused shows in its turn.
  for (auto& reader : readers) reader->ring->PostAll();
  // The others first, so that they wait for the driving amplifier's start.
  std::vector<size_t> order;
  for (size_t i = 1; i < readers.size(); ++i) order.push_back(i);
  order.push_back(0);
  for (size_t i : order) {
    ErrorWatch watch;
    if (OM_Start(readers[i]->handle)) continue;
    Fail(EndReason::kFailed,
         (readers.size() > 1 ? NameOf(session.amplifiers_[i].info) + ": "
                             : std::string()) +
             "starting acquisition failed" + watch.Suffix());
    for (auto& reader : readers) OM_Stop(reader->handle);
    return false;
  }
  started = Clock::now();
  if (reads_on == ReadsOn::kCallersThread && readers.size() == 1) return true;
  for (auto& reader : readers)
    reader->thread = std::thread([&reader = *reader] { reader.Run(); });
  return true;
}

void Session::Loop::StopReaders() {
  const bool interrupted = end.reason == EndReason::kInterrupted;
  {
    std::lock_guard lock(mutex);
    for (auto& reader : readers) {
      reader->keep_last = interrupted && !sinks_done;
      reader->quit = true;
    }
  }
  gate.notify_all();
  for (auto& reader : readers) {
    if (reader->thread.joinable()) {
      reader->thread.join();
    } else if (!reader->done) {  // the caller's thread reads: it ends them
      reader->End();
      reader->done = true;
    }
  }
}

bool Session::Loop::Deliver(uint64_t first, size_t scans, uint64_t lost_after,
                            double arrival) {
  Block block;
  block.first_scan = first;
  block.scans = scans;
  block.values = values.data();
  block.lost_before = first - session.scans_;
  session.lost_ += block.lost_before;
  block.lost_total = session.lost_;
  block.lost_after = lost_after;
  block.arrival_time = arrival;
  session.clock_.Add(first + scans, arrival);
  // No scan was measured after the data that holds it arrived, whatever
  // the fit says of a burst of reads.
  block.first_scan_time = std::min(session.clock_.TimeOf(first), arrival);
  session.scans_ = first + scans;
  session.DeliverMarkers();
  std::string error;
  if (session.Dispatch(block, &error)) return true;
  sinks_done = true;
  if (!error.empty()) Fail(EndReason::kFailed, error);
  return false;
}

bool Session::Loop::Assemble() {
  const size_t count = readers.size();
  const size_t channels = session.plan_.channels.size();
  const size_t per_scan = ValuesPerScan(session.plan_);
  const size_t out_per_scan = session.info_.values_per_scan;
  while (true) {
    // The stretch that every amplifier has: scans before it that one of
    // them lost are lost for all.
    uint64_t from = 0, to = UINT64_MAX;
    double arrival = 0;
    for (const auto& chunks : queued) {
      if (chunks.empty()) return true;
      from = std::max(from, chunks.front().first);
      to = std::min(to, chunks.front().first + chunks.front().scans);
      arrival = std::max(arrival, chunks.front().arrival);
    }
    if (from >= to) {
      // One amplifier's chunk ends before another's begins: drop it.
      for (auto& chunks : queued)
        if (chunks.front().first + chunks.front().scans <= from)
          chunks.pop_front();
      continue;
    }
    const size_t scans = static_cast<size_t>(to - from);
    values.resize(scans * out_per_scan);
    for (size_t k = 0; k < count; ++k) {
      const Chunk& chunk = queued[k].front();
      const float* in = chunk.values.data() + (from - chunk.first) * per_scan;
      for (size_t s = 0; s < scans; ++s) {
        float* out = values.data() + s * out_per_scan + k * channels;
        std::copy(in + s * per_scan, in + s * per_scan + channels, out);
        // The driving amplifier's trigger value follows the channels, and
        // the others' when they are asked for.
        if (k < session.info_.triggers)
          values[s * out_per_scan + count * channels + k] =
              in[s * per_scan + channels];
      }
    }
    // Scans a short read missed at the stretch's end are missing for all.
    uint64_t lost_after = 0;
    for (auto& chunks : queued) {
      Chunk& chunk = chunks.front();
      if (chunk.first + chunk.scans == to) {
        lost_after = std::max(lost_after, chunk.missing);
        chunks.pop_front();
      } else {  // the rest waits for the others
        chunk.values.erase(
            chunk.values.begin(),
            chunk.values.begin() +
                static_cast<ptrdiff_t>((to - chunk.first) * per_scan));
        chunk.scans -= static_cast<size_t>(to - chunk.first);
        chunk.first = to;
      }
    }
    if (!sinks_done && !Deliver(from, scans, lost_after, arrival)) return false;
    if (session.impedance_asked()) return false;
  }
}

void Session::Loop::NoteArrivals(size_t k, const std::deque<Chunk>& chunks) {
  for (const Chunk& chunk : chunks) {
    const Arrival end{chunk.first + chunk.scans, chunk.arrival, chunk.paced};
    if (k != 0)
      own_ends[k].push_back(end);
    else
      for (size_t other = 1; other < readers.size(); ++other)
        driving_ends[other].push_back(end);
  }
  for (size_t other = 1; other < readers.size(); ++other) {
    if (k != 0 && k != other) continue;
    auto& own = own_ends[other];
    auto& driving = driving_ends[other];
    while (!own.empty() && !driving.empty()) {
      if (own.front().scan < driving.front().scan) {
        own.pop_front();
      } else if (driving.front().scan < own.front().scan) {
        driving.pop_front();
      } else {
        // Only reads that were waited for on both tell the time.
        if (own.front().paced && driving.front().paced)
          meters[other].Add(own.front().scan, driving.front().time,
                            own.front().time);
        own.pop_front();
        driving.pop_front();
      }
    }
  }
}

bool Session::Loop::InStep() {
  if (readers.size() < 2) return true;
  const size_t read = ScansPerRead(session.plan_);
  for (size_t k = 1; k < readers.size(); ++k) {
    const std::optional<Drift> drift = meters[k].Measure();
    if (!drift) continue;
    if (!OutOfStep(*drift, read)) continue;
    char text[320];
    std::snprintf(
        text, sizeof text,
        "%s and %s are not in step: %s runs %+.1f ppm against %s, which "
        "drives, and is %+.0f scans apart (a read is %zu); is its slave "
        "switch on and the sync cable plugged in? --unsynchronized records "
        "each amplifier into a file of its own",
        NameOf(session.amplifiers_[0].info).c_str(),
        NameOf(session.amplifiers_[k].info).c_str(),
        NameOf(session.amplifiers_[k].info).c_str(), drift->ppm,
        NameOf(session.amplifiers_[0].info).c_str(), drift->offset_scans, read);
    Fail(EndReason::kOutOfStep, text);
    return false;
  }
  return true;
}

void Session::Loop::Report(bool always) {
  const double now =
      std::chrono::duration<double>(Clock::now() - started).count();
  if (!always && now - last_report_s < kReportEverySeconds) return;
  last_report_s = now;
  const Progress progress{session.scans_ - session.lost_, session.lost_, now};
  for (Sink* sink : session.sinks_)
    if (sink) sink->Report(progress);
}

bool Session::Loop::Begin(ReadsOn reads_on) {
  started = Clock::now();
  session.clocks_.assign(session.amplifiers_.size(),
                         ScanClock(session.plan_.rate));
  own_ends.resize(session.amplifiers_.size());
  driving_ends.resize(session.amplifiers_.size());
  meters.resize(session.amplifiers_.size());
  begun = going = Start(reads_on);
  return going;
}

bool Session::Loop::Step(DWORD wait_ms) {
  if (!going) return false;
  std::unique_lock lock(mutex, std::defer_lock);
  if (readers.size() == 1 && !readers[0]->thread.joinable()) {
    Reader& reader = *readers[0];
    const bool reading = reader.Turn(wait_ms);
    if (!reading) reader.End();  // as its own thread would
    lock.lock();
    if (!reading) reader.done = true;
  } else {
    lock.lock();
    wake.wait_for(lock, std::chrono::milliseconds(wait_ms), [&] {
      for (auto& reader : readers)
        if (!reader->chunks.empty() || reader->done || reader->failed)
          return true;
      return false;
    });
  }
  bool arrived = false;
  std::vector<std::pair<EndReason, std::string>> failures;
  for (size_t k = 0; k < readers.size(); ++k) {
    Reader& reader = *readers[k];
    NoteArrivals(k, reader.chunks);
    for (Chunk& chunk : reader.chunks) {
      if (chunk.paced)
        session.clocks_[k].Add(chunk.first + chunk.scans, chunk.arrival);
      queued[k].push_back(std::move(chunk));
      arrived = true;
    }
    reader.chunks.clear();
    if (reader.failed) failures.emplace_back(reader.reason, reader.message);
    if (reader.failed || reader.done) going = false;
  }
  lock.unlock();
  // What arrived before a failure is kept.
  if (arrived && (!InStep() || !Assemble())) going = false;
  for (auto& [reason, message] : failures) Fail(reason, message);
  if ((*stop != 0 || session.stop_asked_) && going) {
    end.reason = EndReason::kInterrupted;
    going = false;
  }
  if (going && session.impedance_asked()) going = false;
  Report(false);
  return going;
}

SessionEnd Session::Loop::End() {
  // A run ended by a stop before a step saw it is interrupted all the same.
  if (going && (*stop != 0 || session.stop_asked_))
    end.reason = EndReason::kInterrupted;
  going = false;
  if (!begun) return end;
  if (end.reason == EndReason::kComplete && !sinks_done &&
      session.impedance_asked())
    end.reason = EndReason::kPaused;
  StopReaders();
  // What the readers took after the end (an interrupted acquisition keeps
  // it), and how their ends went.
  for (size_t k = 0; k < readers.size(); ++k) {
    for (Chunk& chunk : readers[k]->chunks)
      queued[k].push_back(std::move(chunk));
    readers[k]->chunks.clear();
    if (readers[k]->failed &&
        (end.reason == EndReason::kInterrupted ||
         end.reason == EndReason::kComplete ||
         end.reason == EndReason::kPaused) &&
        readers[k]->reason == EndReason::kFailed)
      Fail(EndReason::kFailed, readers[k]->message);
  }
  // A read the driver kept is told also after an earlier failure: its
  // memory stays taken.
  for (size_t k = 0; k < readers.size(); ++k) {
    const size_t kept = readers[k]->reads_kept;
    if (kept == 0) continue;
    end.reads_kept += kept;
    const std::string text =
        (readers.size() > 1 ? NameOf(session.amplifiers_[k].info) + ": "
                            : std::string()) +
        std::to_string(kept) +
        " read(s) did not end after a pipe reset and a cancel; their "
        "buffers are kept for the driver";
    if (Failed())
      end.message += "; " + text;
    else
      Fail(EndReason::kFailed, text);
  }
  if (end.reason == EndReason::kInterrupted && !sinks_done) Assemble();
  session.DeliverMarkers();
  Report(true);
  return end;
}

Session::Session(std::vector<OpenAmplifier> amplifiers, RecordPlan plan)
    : amplifiers_(std::move(amplifiers)),
      plan_(std::move(plan)),
      clock_(plan_.rate) {
  info_.plan = &plan_;
  for (const OpenAmplifier& amplifier : amplifiers_)
    info_.amplifiers.push_back(amplifier.info);
  info_.labels = plan_.labels;
  info_.sample_rate = plan_.rate;
  info_.channels = plan_.channels.size() * amplifiers_.size();
  info_.trigger = plan_.trigger;
  info_.triggers = !plan_.trigger          ? 0
                   : plan_.trigger_of_each ? amplifiers_.size()
                                           : 1;
  info_.values_per_scan = info_.channels + info_.triggers;
}

Session::~Session() = default;

void Session::AddSink(Sink* sink) { sinks_.push_back(sink); }

bool Session::Configure(std::string* error) {
  for (size_t i = 0; i < amplifiers_.size(); ++i) {
    const OpenAmplifier& amplifier = amplifiers_[i];
    if (!ConfigureAmplifier(amplifier.handle, plan_, error)) {
      if (amplifiers_.size() > 1)
        *error = NameOf(amplifier.info) + ": " + *error;
      return false;
    }
    // The first drives the others' clocks: their slave switches are on,
    // its own off. The call reports no failure of the request.
    if (amplifiers_.size() > 1) OM_SetSlave(amplifier.handle, i == 0 ? 0 : 1);
  }
  return true;
}

SessionEnd Session::Run(const volatile std::sig_atomic_t* stop) {
  if (Begin(stop))
    while (Step(kWaitSliceMs)) {
    }
  return End();
}

bool Session::Begin(const volatile std::sig_atomic_t* stop, ReadsOn reads_on) {
  loop_ = std::make_unique<Loop>(*this, stop);
  if (amplifiers_.empty()) {
    loop_->Fail(EndReason::kFailed, "a session needs an amplifier");
    return false;
  }
  if (!sinks_open_) {
    sinks_open_ = true;
    for (size_t i = 0; i < sinks_.size(); ++i) {
      std::string error;
      if (sinks_[i] && !sinks_[i]->Open(info_, &error)) {
        // Only the sinks that opened are closed.
        sinks_.resize(i);
        loop_->Fail(EndReason::kFailed, error);
        return false;
      }
    }
  }
  if (impedance_asked()) {
    loop_->end.reason = EndReason::kPaused;
    return false;
  }
  clock_.Reset(plan_.rate);
  return loop_->Begin(reads_on);
}

bool Session::Step(uint32_t wait_ms) {
  return loop_ && loop_->Step(static_cast<DWORD>(wait_ms));
}

SessionEnd Session::End() {
  SessionEnd end = loop_ ? loop_->End() : SessionEnd{};
  loop_.reset();
  end.scans = scans_ - lost_;
  end.lost = lost_;
  last_end_ = end;
  return end;
}

bool Session::Dispatch(const Block& block, std::string* error) {
  // Every sink gets the block, also after one has ended the session. A
  // recording may join during the loop (from a sink's Write): it gets this
  // block too.
  bool going_on = true;
  for (size_t i = 0; i < sinks_.size(); ++i) {
    Sink* sink = sinks_[i];
    std::string sink_error;
    if (!sink || sink->Write(block, &sink_error)) continue;
    if (sink->records() && IsRecording(sink)) {
      // A recording that fails leaves; the session goes on.
      std::string close_error;
      StopRecording(sink, &close_error);
      continue;
    }
    if (going_on) *error = sink_error;
    going_on = false;
  }
  return going_on;
}

bool Session::Finish(std::string* error) {
  bool closed = true;
  for (Sink* sink : sinks_) {
    std::string close_error;
    if (sink && !sink->Close(last_end_, &close_error) && closed) {
      closed = false;
      if (error) *error = close_error;
    }
  }
  sinks_.clear();
  std::lock_guard lock(mutex_);
  recordings_ = 0;
  return closed;
}

bool Session::IsRecording(Sink* sink) const {
  return std::find(recording_sinks_.begin(), recording_sinks_.end(), sink) !=
         recording_sinks_.end();
}

bool Session::StartRecording(Sink* sink, std::string* error) {
  {
    std::lock_guard lock(mutex_);
    if (impedance_asked_ || measuring_) {
      *error =
          "the impedances are being measured: record after the measurement";
      return false;
    }
  }
  if (!sink->Open(info_, error)) return false;
  recording_sinks_.push_back(sink);
  sinks_.push_back(sink);
  std::lock_guard lock(mutex_);
  ++recordings_;
  return true;
}

bool Session::StopRecording(Sink* sink, std::string* error) {
  if (!IsRecording(sink)) return true;
  std::erase(recording_sinks_, sink);
  std::replace(sinks_.begin(), sinks_.end(), sink, static_cast<Sink*>(nullptr));
  {
    std::lock_guard lock(mutex_);
    --recordings_;
  }
  SessionEnd now{EndReason::kComplete, "", scans_ - lost_, lost_};
  return sink->Close(now, error);
}

bool Session::recording() const {
  std::lock_guard lock(mutex_);
  return recordings_ > 0;
}

bool Session::AskImpedance(std::string* error) {
  std::lock_guard lock(mutex_);
  if (recordings_ > 0) {
    *error =
        "the impedances are measured between recordings: stop the recording "
        "first";
    return false;
  }
  if (measuring_) {
    *error = "the impedances are being measured already";
    return false;
  }
  impedance_asked_ = true;
  return true;
}

bool Session::impedance_asked() const {
  std::lock_guard lock(mutex_);
  return impedance_asked_;
}

bool Session::MeasureImpedances(int electrodes,
                                const std::function<void(int, double)>& result,
                                const volatile std::sig_atomic_t* stop,
                                std::string* error) {
  {
    std::lock_guard lock(mutex_);
    impedance_asked_ = false;
    measuring_ = true;
  }
  bool measured = true;
  const HANDLE handle = amplifiers_.front().handle;
  for (int electrode = 1; electrode <= electrodes && *stop == 0; ++electrode) {
    double ohm = 0;
    ErrorWatch watch;
    if (!OM_GetImpedance(handle, static_cast<uint8_t>(electrode), &ohm)) {
      *error = "measuring electrode " + std::to_string(electrode) + " failed" +
               watch.Suffix();
      measured = false;
      break;
    }
    result(electrode, ohm);
  }
  // The measurement leaves the amplifier in impedance mode.
  if (measured) measured = Configure(error);
  std::lock_guard lock(mutex_);
  measuring_ = false;
  return measured;
}

void Session::Mark(std::string text, std::string source, double host_time) {
  Marker marker;
  marker.text = text::ValidUtf8(text);
  marker.source = std::move(source);
  marker.time = host_time;
  std::lock_guard lock(mutex_);
  markers_.push_back(std::move(marker));
}

void Session::DeliverMarkers() {
  std::vector<Marker> markers;
  {
    std::lock_guard lock(mutex_);
    markers.swap(markers_);
  }
  for (Marker& marker : markers) {
    // Before the first block there is no clock: the next scan.
    const double at = clock_.points() > 0
                          ? std::round(clock_.ScanAt(marker.time))
                          : static_cast<double>(scans_);
    // A marker handed on before a block lies within the scans so far, also
    // where the fit runs ahead of them (reads served in a burst).
    marker.scan = at > 0 ? std::min(static_cast<uint64_t>(at), scans_) : 0;
    for (Sink* sink : sinks_)
      if (sink) sink->Mark(marker);
  }
}

}  // namespace tervola::session
