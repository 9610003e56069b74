/*
 * Runs one acquisition from start to stop and hands its samples to a callback as whole scans. Run
 * prepares the ring and the buffer, starts the amplifier and posts the reads; then Await yields a
 * completed read, Take passes its scans on and Post follows. The loop ends on the stop flag, a
 * failure, a stall or a consumer that returns false, after which End stops the device and drains
 * the ring. Both callbacks run on the caller's thread, so a slow one delays the next Post. The
 * result and the counts gather in outcome_.
 */
#include "sample_stream.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "amplifier.h"
#include "read_ring/read_ring.h"

namespace tervola::tool {
namespace {

constexpr DWORD kWaitSliceMs = 100;
constexpr double kReportEverySeconds = 0.25;

using read_ring::Completion;
using read_ring::ReadStatus;

// Good for one Run: the carried values, the consumer's refusal and the outcome are not reset.
// Settings and callbacks are held by reference and must outlive it.
class Stream {
 public:
  Stream(const StreamSettings& settings, const ScanConsumer& consume,
         const ProgressReporter& report, const volatile std::sig_atomic_t* stop)
      : settings_(settings), consume_(consume), report_(report), stop_(stop) {}

  StreamOutcome Run();

 private:
  using Clock = std::chrono::steady_clock;

  bool Prepare();
  // Waits for the oldest read; kSamples when it brought samples, anything
  // else when the stream has to end.
  Completion Await();
  // Hands on the samples of a completed read; false when the consumer wants
  // no more.
  bool Take(const Completion& read);
  void End();
  void Fail(StreamEnd end, std::string message);
  void Report(bool always);

  const StreamSettings& settings_;
  const ScanConsumer& consume_;
  const ProgressReporter& report_;
  const volatile std::sig_atomic_t* stop_;
  std::unique_ptr<read_ring::ReadRing> ring_;
  std::vector<float> values_;  // carried over: an incomplete scan first
  size_t carried_ = 0;
  bool consumer_done_ = false;
  StreamOutcome outcome_;
  Clock::time_point started_;
  // Below zero by more than kReportEverySeconds, so the first Report is not held back.
  double last_report_s_ = -1;
};

// Replaces any other end, so a failure while stopping turns kInterrupted into kFailed.
void Stream::Fail(StreamEnd end, std::string message) {
  if (outcome_.end == StreamEnd::kStalled || outcome_.end == StreamEnd::kFailed)
    return;  // the first failure is the one to tell
  outcome_.end = end;
  outcome_.message = std::move(message);
}

bool Stream::Prepare() {
  const size_t bytes =
      TERVOLA_READ_HEADER_SIZE +
      sizeof(float) * settings_.values_per_scan * settings_.scans_per_read;
  ring_ = std::make_unique<read_ring::ReadRing>(
      settings_.handle, static_cast<size_t>(settings_.reads_in_flight), bytes);
  if (!ring_->ready()) {
    Fail(StreamEnd::kFailed, "no event could be created for the reads");
    return false;
  }
  // One scan more than a read brings, because up to values_per_scan - 1 values may be carried over
  // in front of it.
  values_.resize(settings_.values_per_scan * (settings_.scans_per_read + 1));
  return true;
}

Completion Stream::Await() {
  DWORD waited = 0;
  while (true) {
    if (*stop_ != 0) {
      outcome_.end = StreamEnd::kInterrupted;
      return {};
    }
    const Completion read = ring_->Next(kWaitSliceMs);
    switch (read.status) {
      case ReadStatus::kSamples:
        return read;
      case ReadStatus::kPending:
        break;
      case ReadStatus::kRefused:
        Fail(StreamEnd::kFailed,
             "the amplifier refused the read: it was unplugged or stopped "
             "answering");
        return read;
      case ReadStatus::kFailed:
        Fail(StreamEnd::kFailed,
             "reading samples failed (system error " +
                 std::to_string(read.error) +
                 "): the amplifier was unplugged or stopped answering");
        return read;
      case ReadStatus::kWaitFailed:
      case ReadStatus::kNone:
        Fail(StreamEnd::kFailed, "waiting for samples failed (system error " +
                                     std::to_string(read.error) + ")");
        return read;
    }
    // Counts empty slices since this call began, not clock time. With stall_ms at 250 the third
    // empty slice ends the stream, and the message says 0.3 s.
    waited += kWaitSliceMs;
    Report(false);
    if (waited >= settings_.stall_ms) {
      char seconds[32];
      std::snprintf(seconds, sizeof seconds, "%.1f", waited / 1000.0);
      Fail(StreamEnd::kStalled,
           std::string("the amplifier stopped sending samples (nothing "
                       "arrived for ") +
               seconds + " s)");
      return read;
    }
  }
}

bool Stream::Take(const Completion& read) {
  const size_t per_scan = settings_.values_per_scan;
  const size_t expected = per_scan * settings_.scans_per_read;
  const size_t arrived = std::min(read.bytes / sizeof(float), expected);
  // With 8 values per scan and 10 scans per read, 60 values arriving out of 80 count as 20 / 8 = 2
  // lost scans. If nothing was carried, they make 7 whole scans and leave 4 values in carried_.
  outcome_.progress.lost += (expected - arrived) / per_scan;
  // Samples start at byte 38, not aligned for floats: copy them out.
  std::memcpy(values_.data() + carried_, read.samples, arrived * sizeof(float));
  const size_t total = carried_ + arrived;
  const size_t scans = total / per_scan;
  carried_ = total - scans * per_scan;
  if (scans > 0 && !consumer_done_) {
    outcome_.progress.scans += scans;
    // The pointer is good only during the call, since the buffer is reused right after it. The
    // scans are already counted, even if the consumer now declines more.
    if (!consume_(values_.data(), scans)) consumer_done_ = true;
  }
  std::memmove(values_.data(), values_.data() + scans * per_scan,
               carried_ * sizeof(float));
  Report(false);
  return !consumer_done_;
}

void Stream::Report(bool always) {
  const double now =
      std::chrono::duration<double>(Clock::now() - started_).count();
  outcome_.progress.elapsed_s = now;
  if (!always && now - last_report_s_ < kReportEverySeconds) return;
  last_report_s_ = now;
  if (report_) report_(outcome_.progress);
}

void Stream::End() {
  const HANDLE handle = settings_.handle;
  ErrorWatch watch;
  if (!OM_Stop(handle))
    Fail(StreamEnd::kFailed, "stopping acquisition failed" + watch.Suffix());
  // A read the driver keeps even after the reset and the cancel stays with
  // the ring's orphans until it completes (at the latest when the device is
  // closed), never freed under the driver.
  if (ring_->EndReads() > 0)
    Fail(StreamEnd::kFailed, "a read did not end after the transfer reset");
  // The reads that completed before the reset still carry samples, which
  // an interrupted recording keeps.
  while (true) {
    // A wait of zero only collects what has already completed. Refused and failed reads are
    // skipped, and the drain goes on.
    const Completion read = ring_->Next(0);
    if (read.status == ReadStatus::kNone ||
        read.status == ReadStatus::kPending ||
        read.status == ReadStatus::kWaitFailed)
      break;
    // A failure recorded above has replaced kInterrupted, so these samples are then dropped.
    if (read.status == ReadStatus::kSamples &&
        outcome_.end == StreamEnd::kInterrupted && !consumer_done_)
      Take(read);
  }
}

StreamOutcome Stream::Run() {
  started_ = Clock::now();
  if (!Prepare()) return outcome_;
  ErrorWatch watch;
  if (!OM_Start(settings_.handle)) {
    Fail(StreamEnd::kFailed, "starting acquisition failed" + watch.Suffix());
    OM_Stop(settings_.handle);
    return outcome_;
  }
  // Restarted so that elapsed time leaves out the preparation and the device start.
  started_ = Clock::now();
  ring_->PostAll();
  while (true) {
    const Completion read = Await();
    // Take runs only on a read with samples, and no new read is posted once the consumer has
    // declined.
    if (read.status != ReadStatus::kSamples || !Take(read)) break;
    ring_->Post();
  }
  End();
  // Comes after End, which may still add scans, and skips the interval so the final counts reach
  // the reporter.
  Report(true);
  return outcome_;
}

}  // namespace

StreamOutcome RunSampleStream(const StreamSettings& settings,
                              const ScanConsumer& consume,
                              const ProgressReporter& report,
                              const volatile std::sig_atomic_t* stop) {
  Stream stream(settings, consume, report, stop);
  return stream.Run();
}

}  // namespace tervola::tool
