// One acquisition session: the amplifiers of a recording, one plan applied
// to each, the read loop, and the sinks every block goes to (a file writer,
// a live display, a network stream, ...). The session owns the rules of how
// an acquisition ends (the stop flag, a stall, an unplugged amplifier) and
// the clock fit of scan index to host time that every sink shares.
//
// Threads. Configure, Run, MeasureImpedances and the recording calls run
// on one thread, the session's; the sinks are called on it. Mark,
// AskImpedance and Stop may be called from any thread.
#pragma once

#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "session/record_plan.h"
#include "tervola.h"

namespace tervola::session {

// One amplifier of the session, in the order listed (the first drives).
struct AmplifierInfo {
  int port = 0;
  std::string serial;
  std::string hardware_version;
  std::string backend;  // "usb", "virtual", "driver"
  bool is_virtual = false;
};

// An open amplifier; the session uses the handle and does not close it.
struct OpenAmplifier {
  HANDLE handle = nullptr;
  AmplifierInfo info;
};

// Handed to every sink before acquisition starts.
struct SessionInfo {
  const RecordPlan* plan = nullptr;
  std::vector<AmplifierInfo> amplifiers;
  std::vector<std::string> labels;  // one per recorded channel, scan order
  int sample_rate = 0;
  size_t channels = 0;         // recorded channels over all amplifiers
  bool trigger = false;        // the driving amplifier's trigger value follows
                               // the channels
  size_t triggers = 0;         // trigger values: 0, 1, or one per amplifier
  size_t values_per_scan = 0;  // channels + triggers
};

// Consecutive scans, as the read loop hands them on.
struct Block {
  uint64_t first_scan = 0;  // since the session's first start; lost scans
                            // keep their place in the count
  size_t scans = 0;
  const float* values = nullptr;  // scans x values_per_scan, µV; the trigger
                                  // value as a number; valid during the call
  uint64_t lost_before = 0;       // scans lost right before this block
  uint64_t lost_total = 0;
  uint64_t lost_after = 0;     // missing right after it: its read came back
                               // short (counted in the next lost_before)
  double arrival_time = 0;     // host monotonic seconds on arrival
  double first_scan_time = 0;  // the clock fit's time of first_scan
};

// A marker or a trigger onset, placed on the scan clock.
struct Marker {
  uint64_t scan = 0;   // the scan it belongs to
  double time = 0;     // host monotonic seconds
  std::string text;    // UTF-8 (invalid sequences replaced)
  std::string source;  // "trigger", "stdin", "page", "lsl:<name>", ...
};

// Where a session stands, a few times a second while it runs.
struct Progress {
  uint64_t scans = 0;  // handed on since the session's first start
  uint64_t lost = 0;
  double elapsed_s = 0;  // since this run started
};

enum class EndReason {
  kComplete,     // a sink wanted no more
  kPaused,       // an impedance measurement was asked for; Run may follow
  kInterrupted,  // the stop flag was raised
  kStalled,      // no read completed in time
  kUnplugged,    // a read was refused or failed: the amplifier is gone
  kOutOfStep,    // the amplifiers' clocks drift apart
  kFailed,       // starting, stopping or a sink failed
};

struct SessionEnd {
  EndReason reason = EndReason::kComplete;
  std::string message;  // what went wrong; a sink's error for kComplete
  uint64_t scans = 0;   // handed on since the session's first start
  uint64_t lost = 0;
  size_t reads_kept = 0;  // reads the driver never let go of, kept for it
};

// A consumer of the session's blocks: the file writer, the view's display
// feed, a network outlet, BIDS sidecars, ...
class Sink {
 public:
  virtual ~Sink() = default;
  // Before acquisition starts (or when a recording sink joins); false
  // refuses the session with `error`.
  virtual bool Open(const SessionInfo& info, std::string* error) {
    (void)info, (void)error;
    return true;
  }
  // False ends the session: as complete without `error`, as failed with it.
  virtual bool Write(const Block& block, std::string* error) = 0;
  virtual void Mark(const Marker& marker) { (void)marker; }
  virtual void Report(const Progress& progress) { (void)progress; }
  // After acquisition stopped (or when a recording sink leaves).
  virtual bool Close(const SessionEnd& end, std::string* error) {
    (void)end, (void)error;
    return true;
  }
  // A sink that records (a file) excludes impedance measurements while it
  // is attached.
  virtual bool records() const { return false; }
};

// A least-squares line through points (x, y), from running means and
// co-moments (Welford), so that adding a point is cheap and the precision
// holds when the caller keeps x and y near zero.
class LineFit {
 public:
  void Add(double x, double y);
  size_t points() const { return points_; }
  double mean_x() const { return mean_x_; }
  double mean_y() const { return mean_y_; }
  double spread_xx() const { return spread_xx_; }
  double spread_xy() const { return spread_xy_; }
  double slope() const;  // 0 while the points fit no line
  double ValueAt(double x) const { return mean_y_ + (x - mean_x_) * slope(); }
  // The standard uncertainties of slope() and of ValueAt(x) from the
  // points' scatter about the line; infinite before three points.
  double SlopeUncertainty() const;
  double ValueUncertainty(double x) const;

 private:
  double ResidualVariance() const;
  size_t points_ = 0;
  double mean_x_ = 0, mean_y_ = 0;
  double spread_xx_ = 0, spread_xy_ = 0, spread_yy_ = 0;
};

// Least-squares fit of scan index to host time: each point is the scan
// index just past a block and the block's arrival time. Before two points
// it counts on the nominal rate from the first.
class ScanClock {
 public:
  explicit ScanClock(double nominal_rate = 1) : nominal_rate_(nominal_rate) {}
  void Add(uint64_t scan, double host_time);
  void Reset(double nominal_rate);
  double TimeOf(uint64_t scan) const;
  double ScanAt(double host_time) const;
  double rate() const;  // scans per second
  size_t points() const { return fit_.points(); }
  uint64_t last_scan() const { return last_scan_; }
  // Whether the points fit a line (else rate() is the nominal rate).
  bool fitted() const;

 private:
  // Time over scans, relative to the first point, so that a day's scan
  // indices and times keep their precision.
  double nominal_rate_;
  LineFit fit_;
  double scan0_ = 0, time0_ = 0;
  uint64_t last_scan_ = 0;
};

// How one amplifier's clock runs against another's.
struct Drift {
  double ppm = 0;  // positive: `other` makes more scans
  double ppm_uncertainty = 0;
  // How many scans `other` is ahead at the latest scan compared.
  double offset_scans = 0;
  double offset_uncertainty_scans = 0;
};

// Measures the drift of one amplifier against another from the arrivals
// of the same scan on both (the ends of reads that were waited for): in
// step, the two arrive together whatever the host does; apart, the gap
// between them grows. The host delivers arrivals in bursts (a busy machine
// wakes a reader late several reads in a row), so single arrivals are not
// independent: they are taken in batches of at least kStepBatchSeconds of
// host time, each reduced to the median of its gaps, and the uncertainty
// comes from the batches' scatter about the line.
class StepMeter {
 public:
  void Add(uint64_t scan, double reference_arrival, double other_arrival);
  // Nothing before kStepBatches batches.
  std::optional<Drift> Measure() const;

 private:
  void CloseBatch();
  LineFit gaps_;       // the batches' median gap (s) over their scan
  LineFit reference_;  // the reference's arrival over scans: its rate
  double scan0_ = -1, time0_ = 0;  // the first pair, the origin of both
  double batch_start_ = 0;
  std::vector<double> batch_gaps_;
  double batch_scans_ = 0, batch_times_ = 0;  // sums over the batch
  uint64_t last_scan_ = 0;
};
constexpr double kStepBatchSeconds = 1;
constexpr size_t kStepBatchPairs = 4;
constexpr size_t kStepBatches = 12;

// The drift against the host clock, in ppm of the nominal rate.
double HostDriftPpm(const ScanClock& clock, double nominal_rate);
// Amplifiers in step share one clock; amplifiers whose drift is surely
// beyond this are not.
constexpr double kInStepTolerancePpm = 10;
// Whether amplifiers `drift` apart are surely not in step: beyond the
// tolerance, or drifting and more than a read apart.
bool OutOfStep(const Drift& drift, size_t read_scans);

// Host monotonic seconds (CLOCK_MONOTONIC, the clock of lsl_local_clock).
double HostSeconds();

// Where a run's reads are waited for. On threads of their own, every
// amplifier's reads are taken (and their arrival timed) as they complete,
// whatever the sinks and the other amplifiers do. On the caller's thread (one
// amplifier only), a caller that takes each block as it comes saves a
// hand-over per block; its reads in flight must cover its dwell.
enum class ReadsOn { kReaderThreads, kCallersThread };

// The longest wait of one step of the read loop: how soon a stop is seen.
constexpr uint32_t kWaitSliceMs = 100;

class Session {
 public:
  // The amplifiers in order, the first drives; the plan applies to each.
  Session(std::vector<OpenAmplifier> amplifiers, RecordPlan plan);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const SessionInfo& info() const { return info_; }
  const RecordPlan& plan() const { return plan_; }
  const ScanClock& clock() const { return clock_; }
  // Each amplifier's fit of its scans against the host clock, in order.
  const std::vector<ScanClock>& amplifier_clocks() const { return clocks_; }

  // Sinks for every run, in order; opened before the first run, closed by
  // Finish.
  void AddSink(Sink* sink);

  // Applies the plan to every amplifier; false with `error` as
  // ConfigureAmplifier words it.
  bool Configure(std::string* error);

  // Starts the amplifiers (the others before the first), runs the read
  // loop on this thread, hands every block to the sinks in order, and stops
  // cleanly. `stop` is polled a few times a second (a signal handler may
  // raise it). Run again after kPaused.
  SessionEnd Run(const volatile std::sig_atomic_t* stop);

  // Run, a step at a time, for a caller that takes the blocks as they come:
  // Begin starts a run (false when it ended at once: End says why), each
  // Step waits up to `wait_ms` for reads and hands what arrived to the sinks
  // (false once the run has ended, by a sink, a failure or a stop), and End
  // stops the amplifiers, hands on what an interrupted run still read, and
  // says how the run ended. Run is Begin, Steps, End.
  bool Begin(const volatile std::sig_atomic_t* stop,
             ReadsOn reads_on = ReadsOn::kReaderThreads);
  bool Step(uint32_t wait_ms);
  SessionEnd End();

  // Ends the current run, or the next, as if `stop` were raised; from any
  // thread (another session's, say).
  void Stop() { stop_asked_ = true; }

  // Closes every sink with the last run's end; their first error wins.
  bool Finish(std::string* error);

  // A recording sink joining or leaving while the session runs (from a
  // sink's Write or Mark on the session's thread) or between runs. No
  // recording starts while an impedance measurement is asked for or runs.
  bool StartRecording(Sink* sink, std::string* error);
  bool StopRecording(Sink* sink, std::string* error);
  bool recording() const;

  // Asks for an impedance measurement: the current run ends as kPaused.
  // Refused while a recording runs.
  bool AskImpedance(std::string* error);
  bool impedance_asked() const;
  // Measures electrodes 1 to `electrodes` on the first amplifier, handing
  // each result on; stops early when `stop` is raised. False with `error`
  // when a measurement failed. Afterwards the plan is applied again.
  bool MeasureImpedances(int electrodes,
                         const std::function<void(int, double)>& result,
                         const volatile std::sig_atomic_t* stop,
                         std::string* error);

  // A marker at `host_time`, placed on the scan clock and handed to every
  // sink before the next block. Thread-safe.
  void Mark(std::string text, std::string source, double host_time);

 private:
  struct Chunk;
  struct Reader;
  struct Loop;
  void DeliverMarkers();
  // Hands a block to every sink; false when one ends the session.
  bool Dispatch(const Block& block, std::string* error);
  bool IsRecording(Sink* sink) const;

  std::vector<OpenAmplifier> amplifiers_;
  RecordPlan plan_;
  SessionInfo info_;
  ScanClock clock_;
  std::vector<ScanClock> clocks_;
  std::unique_ptr<Loop> loop_;  // from Begin to End
  std::vector<Sink*> sinks_;    // a null where a recording left
  std::vector<Sink*> recording_sinks_;
  bool sinks_open_ = false;
  SessionEnd last_end_;
  uint64_t scans_ = 0;  // next scan index, lost ones included
  uint64_t lost_ = 0;

  std::atomic<bool> stop_asked_{false};
  mutable std::mutex mutex_;  // guards what other threads reach
  bool impedance_asked_ = false;
  bool measuring_ = false;
  size_t recordings_ = 0;
  std::vector<Marker> markers_;
};

}  // namespace tervola::session
