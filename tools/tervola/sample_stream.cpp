#include "sample_stream.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "amplifier.h"

namespace tervola::tool {
namespace {

constexpr DWORD kWaitSliceMs = 100;
constexpr DWORD kEndWaitMs = 2000;
constexpr double kReportEverySeconds = 0.25;

struct ReadSlot {
  std::vector<uint8_t> buffer;
  OVERLAPPED overlapped{};
  bool pending = false;
  bool refused = false;  // the driver turned the read down at once
};

class Stream {
 public:
  Stream(const StreamSettings& settings, const ScanConsumer& consume,
         const ProgressReporter& report, const volatile std::sig_atomic_t* stop)
      : settings_(settings), consume_(consume), report_(report), stop_(stop) {}
  ~Stream();

  StreamOutcome Run();

 private:
  using Clock = std::chrono::steady_clock;

  bool Prepare();
  void Post(ReadSlot& slot);
  // Waits for the slot's read; false when the stream has to end.
  bool Await(ReadSlot& slot);
  // Hands on the samples of a completed read; false when it failed or the
  // consumer wants no more.
  bool Take(ReadSlot& slot);
  void End(size_t next);
  void Fail(StreamEnd end, std::string message);
  void Report(bool always);

  const StreamSettings& settings_;
  const ScanConsumer& consume_;
  const ProgressReporter& report_;
  const volatile std::sig_atomic_t* stop_;
  std::vector<ReadSlot> slots_;
  std::vector<float> values_;  // carried over: an incomplete scan first
  size_t carried_ = 0;
  bool consumer_done_ = false;
  StreamOutcome outcome_;
  Clock::time_point started_;
  double last_report_s_ = -1;
};

Stream::~Stream() {
  for (ReadSlot& slot : slots_) {
    if (slot.overlapped.hEvent != nullptr) CloseHandle(slot.overlapped.hEvent);
    // A read that never ended still owns its buffer: leave it to the driver
    // rather than free memory that may yet be written.
    if (slot.pending) new std::vector<uint8_t>(std::move(slot.buffer));
  }
}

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
  slots_.resize(static_cast<size_t>(settings_.reads_in_flight));
  for (ReadSlot& slot : slots_) {
    slot.buffer.resize(bytes);
    slot.overlapped.hEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (slot.overlapped.hEvent == nullptr) {
      Fail(StreamEnd::kFailed, "no event could be created for the reads");
      return false;
    }
  }
  values_.resize(settings_.values_per_scan * (settings_.scans_per_read + 1));
  return true;
}

void Stream::Post(ReadSlot& slot) {
  HANDLE event = slot.overlapped.hEvent;
  slot.overlapped = OVERLAPPED{};
  slot.overlapped.hEvent = event;
  // Otherwise the read's outcome arrives through the overlapped record.
  slot.refused =
      !OM_GetData(settings_.handle, slot.buffer.data(),
                  static_cast<uint32_t>(slot.buffer.size()), &slot.overlapped);
  slot.pending = !slot.refused;
}

bool Stream::Await(ReadSlot& slot) {
  if (slot.refused) {
    Fail(StreamEnd::kFailed,
         "the amplifier refused the read: it was unplugged or stopped "
         "answering");
    return false;
  }
  DWORD waited = 0;
  while (true) {
    if (*stop_ != 0) {
      outcome_.end = StreamEnd::kInterrupted;
      return false;
    }
    DWORD result = WaitForSingleObject(slot.overlapped.hEvent, kWaitSliceMs);
    if (result == WAIT_OBJECT_0) {
      slot.pending = false;
      return true;
    }
    if (result != WAIT_TIMEOUT) {
      Fail(StreamEnd::kFailed, "waiting for samples failed (system error " +
                                   std::to_string(GetLastError()) + ")");
      return false;
    }
    waited += kWaitSliceMs;
    Report(false);
    if (waited >= settings_.stall_ms) {
      char seconds[32];
      std::snprintf(seconds, sizeof seconds, "%.1f", waited / 1000.0);
      Fail(StreamEnd::kStalled,
           std::string("the amplifier stopped sending samples (nothing "
                       "arrived for ") +
               seconds + " s)");
      return false;
    }
  }
}

bool Stream::Take(ReadSlot& slot) {
  DWORD bytes = 0;
  if (!GetOverlappedResult(settings_.handle, &slot.overlapped, &bytes, FALSE)) {
    Fail(StreamEnd::kFailed,
         "reading samples failed (system error " +
             std::to_string(GetLastError()) +
             "): the amplifier was unplugged or stopped answering");
    return false;
  }
  const size_t per_scan = settings_.values_per_scan;
  const size_t arrived =
      bytes > TERVOLA_READ_HEADER_SIZE
          ? std::min<size_t>((bytes - TERVOLA_READ_HEADER_SIZE) / sizeof(float),
                             per_scan * settings_.scans_per_read)
          : 0;
  const size_t expected = per_scan * settings_.scans_per_read;
  outcome_.progress.lost += (expected - arrived) / per_scan;
  // Samples start at byte 38, not aligned for floats: copy them out.
  std::memcpy(values_.data() + carried_,
              slot.buffer.data() + TERVOLA_READ_HEADER_SIZE,
              arrived * sizeof(float));
  const size_t total = carried_ + arrived;
  const size_t scans = total / per_scan;
  carried_ = total - scans * per_scan;
  if (scans > 0 && !consumer_done_) {
    outcome_.progress.scans += scans;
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

void Stream::End(size_t next) {
  const HANDLE handle = settings_.handle;
  ErrorWatch watch;
  if (!OM_Stop(handle))
    Fail(StreamEnd::kFailed, "stopping acquisition failed" + watch.Suffix());
  // The reset ends the reads still in flight; those that completed before
  // it still carry samples, which an interrupted recording keeps.
  OM_ResetTransfer(handle);
  for (size_t k = 0; k < slots_.size(); ++k) {
    ReadSlot& slot = slots_[(next + k) % slots_.size()];
    if (!slot.pending) continue;
    DWORD result = WaitForSingleObject(slot.overlapped.hEvent, kEndWaitMs);
    if (result != WAIT_OBJECT_0) {
      CancelIoEx(handle, &slot.overlapped);
      result = WaitForSingleObject(slot.overlapped.hEvent, kEndWaitMs);
    }
    if (result != WAIT_OBJECT_0) {
      Fail(StreamEnd::kFailed, "a read did not end after the transfer reset");
      continue;
    }
    slot.pending = false;
    DWORD bytes = 0;
    if (outcome_.end == StreamEnd::kInterrupted && !consumer_done_ &&
        GetOverlappedResult(handle, &slot.overlapped, &bytes, FALSE))
      Take(slot);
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
  started_ = Clock::now();
  for (ReadSlot& slot : slots_) Post(slot);
  size_t next = 0;
  while (true) {
    ReadSlot& slot = slots_[next];
    if (!Await(slot)) break;
    const bool more = Take(slot);
    next = (next + 1) % slots_.size();
    if (!more) break;
    Post(slot);
  }
  End(next);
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
