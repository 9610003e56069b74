#include "session/session.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "read_ring/read_ring.h"
#include "text/utf8.h"

namespace tervola::session {
namespace {

constexpr DWORD kWaitSliceMs = 100;
constexpr double kReportEverySeconds = 0.25;

using read_ring::Completion;
using read_ring::ReadStatus;

}  // namespace

// One run of the read loop on the first amplifier.
struct Session::Loop {
  using Clock = std::chrono::steady_clock;

  Loop(Session& session, const volatile std::sig_atomic_t* stop)
      : session(session),
        handle(session.amplifiers_.front().handle),
        per_scan(session.info_.values_per_scan),
        scans_per_read(ScansPerRead(session.plan_)),
        stall_ms(StallMilliseconds(session.plan_)),
        stop(stop) {}

  SessionEnd Run();
  bool Prepare();
  Completion Await();
  bool Take(const Completion& read);
  void End();
  void Fail(EndReason reason, std::string message);
  void Report(bool always);

  Session& session;
  const HANDLE handle;
  const size_t per_scan;
  const size_t scans_per_read;
  const uint32_t stall_ms;
  const volatile std::sig_atomic_t* stop;
  std::unique_ptr<read_ring::ReadRing> ring;
  std::vector<float> values;  // an incomplete scan carried over first
  size_t carried = 0;
  uint64_t lost_pending = 0;  // lost since the last block
  bool sinks_done = false;
  SessionEnd end;
  Clock::time_point started;
  double last_report_s = -1;
};

void Session::Loop::Fail(EndReason reason, std::string message) {
  if (end.reason == EndReason::kStalled ||
      end.reason == EndReason::kUnplugged || end.reason == EndReason::kFailed)
    return;  // the first failure is the one to tell
  end.reason = reason;
  end.message = std::move(message);
}

bool Session::Loop::Prepare() {
  const size_t bytes =
      TERVOLA_READ_HEADER_SIZE + sizeof(float) * per_scan * scans_per_read;
  ring = std::make_unique<read_ring::ReadRing>(
      handle, static_cast<size_t>(std::max(1, session.plan_.reads_in_flight)),
      bytes);
  if (!ring->ready()) {
    Fail(EndReason::kFailed, "no event could be created for the reads");
    return false;
  }
  values.resize(per_scan * (scans_per_read + 1));
  return true;
}

Completion Session::Loop::Await() {
  DWORD waited = 0;
  while (true) {
    if (*stop != 0) {
      end.reason = EndReason::kInterrupted;
      return {};
    }
    const Completion read = ring->Next(kWaitSliceMs);
    switch (read.status) {
      case ReadStatus::kSamples:
        return read;
      case ReadStatus::kPending:
        break;
      case ReadStatus::kRefused:
        Fail(EndReason::kUnplugged,
             "the amplifier refused the read: it was unplugged or stopped "
             "answering");
        return read;
      case ReadStatus::kFailed:
        Fail(EndReason::kUnplugged,
             "reading samples failed (system error " +
                 std::to_string(read.error) +
                 "): the amplifier was unplugged or stopped answering");
        return read;
      case ReadStatus::kWaitFailed:
      case ReadStatus::kNone:
        Fail(EndReason::kFailed, "waiting for samples failed (system error " +
                                     std::to_string(read.error) + ")");
        return read;
    }
    waited += kWaitSliceMs;
    Report(false);
    if (waited >= stall_ms) {
      char seconds[32];
      std::snprintf(seconds, sizeof seconds, "%.1f", waited / 1000.0);
      Fail(EndReason::kStalled,
           std::string("the amplifier stopped sending samples (nothing "
                       "arrived for ") +
               seconds + " s)");
      return read;
    }
  }
}

bool Session::Loop::Take(const Completion& read) {
  const double arrival = HostSeconds();
  const size_t expected = per_scan * scans_per_read;
  const size_t arrived = std::min(read.bytes / sizeof(float), expected);
  // Samples start at byte 38, not aligned for floats: copy them out.
  std::memcpy(values.data() + carried, read.samples, arrived * sizeof(float));
  const size_t total = carried + arrived;
  const size_t scans = total / per_scan;
  carried = total - scans * per_scan;
  if (scans > 0 && !sinks_done) {
    Block block;
    block.first_scan = session.scans_;
    block.scans = scans;
    block.values = values.data();
    block.lost_before = lost_pending;
    block.lost_total = session.lost_;
    block.arrival_time = arrival;
    session.clock_.Add(block.first_scan + scans, arrival);
    block.first_scan_time = session.clock_.TimeOf(block.first_scan);
    session.scans_ += scans;
    lost_pending = 0;
    session.DeliverMarkers();
    std::string error;
    if (!session.Dispatch(block, &error)) {
      sinks_done = true;
      if (!error.empty()) Fail(EndReason::kFailed, error);
    }
  }
  // A short read's missing scans come after what it brought; they keep
  // their place in the count.
  const uint64_t lost = (expected - arrived) / per_scan;
  session.lost_ += lost;
  session.scans_ += lost;
  lost_pending += lost;
  std::memmove(values.data(), values.data() + scans * per_scan,
               carried * sizeof(float));
  Report(false);
  return !sinks_done && !session.impedance_asked();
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

void Session::Loop::End() {
  ErrorWatch watch;
  if (!OM_Stop(handle))
    Fail(EndReason::kFailed, "stopping acquisition failed" + watch.Suffix());
  // A read the driver keeps even after the reset and the cancel stays with
  // the ring's orphans until it completes (at the latest when the device is
  // closed), never freed under the driver.
  if (ring->EndReads() > 0)
    Fail(EndReason::kFailed, "a read did not end after the transfer reset");
  // The reads that completed before the reset still carry samples, which
  // an interrupted acquisition keeps.
  while (true) {
    const Completion read = ring->Next(0);
    if (read.status == ReadStatus::kNone ||
        read.status == ReadStatus::kPending ||
        read.status == ReadStatus::kWaitFailed)
      break;
    if (read.status == ReadStatus::kSamples &&
        end.reason == EndReason::kInterrupted && !sinks_done)
      Take(read);
  }
  session.DeliverMarkers();
}

SessionEnd Session::Loop::Run() {
  started = Clock::now();
  if (!Prepare()) return end;
  ErrorWatch watch;
  if (!OM_Start(handle)) {
    Fail(EndReason::kFailed, "starting acquisition failed" + watch.Suffix());
    OM_Stop(handle);
    return end;
  }
  started = Clock::now();
  ring->PostAll();
  while (true) {
    const Completion read = Await();
    if (read.status != ReadStatus::kSamples || !Take(read)) break;
    ring->Post();
  }
  if (end.reason == EndReason::kComplete && !sinks_done &&
      session.impedance_asked())
    end.reason = EndReason::kPaused;
  End();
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
  info_.channels = plan_.channels.size();
  info_.trigger = plan_.trigger;
  info_.values_per_scan = ValuesPerScan(plan_);
}

Session::~Session() = default;

void Session::AddSink(Sink* sink) { sinks_.push_back(sink); }

bool Session::Configure(std::string* error) {
  for (const OpenAmplifier& amplifier : amplifiers_)
    if (!ConfigureAmplifier(amplifier.handle, plan_, error)) return false;
  return true;
}

SessionEnd Session::Run(const volatile std::sig_atomic_t* stop) {
  auto ended = [&](SessionEnd end) {
    end.scans = scans_ - lost_;
    end.lost = lost_;
    last_end_ = end;
    return end;
  };
  if (amplifiers_.size() != 1)
    return ended({EndReason::kFailed,
                  amplifiers_.empty()
                      ? "a session needs an amplifier"
                      : "a session reads one amplifier so far, not " +
                            std::to_string(amplifiers_.size())});
  if (!sinks_open_) {
    sinks_open_ = true;
    for (size_t i = 0; i < sinks_.size(); ++i) {
      std::string error;
      if (sinks_[i] && !sinks_[i]->Open(info_, &error)) {
        // Only the sinks that opened are closed.
        sinks_.resize(i);
        return ended({EndReason::kFailed, error});
      }
    }
  }
  if (impedance_asked()) return ended({EndReason::kPaused, ""});
  clock_.Reset(plan_.rate);
  Loop loop(*this, stop);
  return ended(loop.Run());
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
    marker.scan = at > 0 ? static_cast<uint64_t>(at) : 0;
    for (Sink* sink : sinks_)
      if (sink) sink->Mark(marker);
  }
}

}  // namespace tervola::session
