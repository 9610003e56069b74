// The virtual amplifier's device model: one amplifier's firmware, its
// signal and the driver's data pipe for it. The virtual driver (driver.h)
// holds the amplifiers, serves them to the door as handles
// (virtual_backend.h) and keeps the record of every request.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/backend.h"
#include "virtual_amplifier/amplifier_signal.h"
#include "virtual_amplifier/firmware.h"
#include "virtual_amplifier/io_record.h"
#include "virtual_amplifier/scan_stream.h"
#include "virtual_amplifier/settings.h"
#include "virtual_amplifier/sync_cable.h"
#include "virtual_amplifier/timed_actions.h"

namespace tervola::virtual_amplifier {

class VirtualDriver;

// Produces data for the bulk pipe on demand: asked for the block of a read
// whenever no queued block is waiting, with the firmware's state and the
// read's room (bytes behind the header). Nothing (nullopt) leaves the read
// pending. Called with the amplifier's lock held. A streaming engine plugs in
// here, and calls ServePendingReads when it has new data; without one (the
// default, or after SetBlockSource(nullptr)) the amplifier's own scans fill
// the reads.
using BlockSource = std::function<std::optional<std::vector<uint8_t>>(
    const FirmwareState& state, uint32_t room)>;

// One amplifier: its firmware, its signal and the driver's data pipe for it.
// All calls are made with the amplifier's own lock held (the driver takes
// it; tests through VirtualDriver::WithLock), so that amplifiers on
// different threads synthesise at the same time.
//
// While acquisition runs, the amplifier's scans (amplifier_signal.h) flow
// into the pipe's scan stream (scan_stream.h), on the clock its
// configuration names; a bulk read that no queued block serves takes its
// transfer from there. On the real-time clock the driver's timed actions
// produce the scans and complete the reads as their data fall due, on a
// thread of the amplifier's own; the
// stream's second lasts the driver's time scale, so that the library's
// scaled waits keep their meaning.
class VirtualAmplifier {
 public:
  // `time_scale` is the driver's: the length of the library's millisecond.
  VirtualAmplifier(AmplifierConfig config,
                   const std::atomic<double>& time_scale);

  const AmplifierConfig& config() const { return config_; }
  Firmware& firmware() { return firmware_; }

  // Bytes for the data pipe: they complete the oldest pending bulk read, or
  // the next one posted. One block per read; the excess of a block larger
  // than the read's data area is dropped. A pipe reset drops queued blocks
  // only while acquisition runs (config.h, ampK.block).
  void QueueBulkBlock(std::vector<uint8_t> block);
  void SetBlockSource(BlockSource source);
  // Completes pending reads, oldest first, while there is a block for them.
  void ServePendingReads();
  size_t pending_reads() const { return pending_reads_.size(); }
  uint32_t transfer_size() const { return transfer_size_; }
  uint64_t scans_produced() const { return stream_.scans_produced(); }
  // Scans of the recording due by now, read or not (scan_stream.h).
  uint64_t scans_due() const {
    return stream_.scans_due(ScanStream::Clock::now());
  }
  // Digital input lines 3 and 4 (bits 2 and 3): request 0xC4 and the
  // trigger value show them from the next scan on.
  void SetDigitalInputs(uint8_t bits);

  // Faults, as the configuration's keys inject them (config.h) or a test
  // now: the amplifier is unplugged; waiting reads end with a device error,
  // every later I/O control fails and it cannot be opened again.
  void Unplug();
  bool unplugged() const { return unplugged_; }

  // Joins the amplifier to a sync cable, as the one that drives it or as a
  // follower; before its first start.
  void ConnectCable(std::shared_ptr<SyncCable> cable, bool drives);

 private:
  friend class VirtualDriver;
  struct PendingRead {
    uint64_t id;
    uint8_t* buffer;
    uint32_t size;
    OVERLAPPED* overlapped;
  };

  platform::IoStatus IoControl(uint32_t code, const uint8_t* input,
                               uint32_t input_size, uint8_t* output,
                               uint32_t output_size, OVERLAPPED* overlapped);
  platform::IoStatus VendorRequest(const uint8_t* input, uint32_t input_size,
                                   uint8_t* output, uint32_t output_size);
  platform::IoStatus BulkRead(uint8_t* buffer, uint32_t size,
                              OVERLAPPED* overlapped);
  void ResetPipe();
  std::optional<std::vector<uint8_t>> NextBlock(uint32_t room);
  // Completes `read` from a queued block, the block source or the scan
  // stream; false when none has its data yet.
  bool Serve(const PendingRead& read);
  // The scan stream's next transfer, written to `out`; its size.
  std::optional<uint32_t> StreamTransfer(uint8_t* out, uint32_t room);
  // Real-time clock: synthesises the scans due by `now` before a change of
  // what the scans carry.
  void CatchUp(ScanStream::Clock::time_point now);
  // Brings the signal and the stream in line with the firmware's state
  // after a request changed it.
  void FollowFirmware(bool was_running, uint16_t old_rate);
  double StreamRate() const;
  // The signal settings of the firmware's state, its rate as the clock in
  // use makes it (so that the script of the inputs runs in true time).
  SignalSettings Signal() const;
  // Begins the stream on its own clock, or on the cable's for a follower
  // with its slave switch on (waiting for the driver while it is stopped).
  void StartStream(ScanStream::Clock::time_point now);
  // A follower waiting for the driver: takes its clock once it runs.
  void JoinCable(ScanStream::Clock::time_point now);
  bool follows_cable() const {
    return cable_ && !drives_cable_ && firmware_.state().slave != 0;
  }
  bool UnplugDue() const;
  // Real-time clock: runs Tick at `due` unless one is due sooner. Ticks
  // come only when a read's transfer falls due.
  void ScheduleTick(ScanStream::Clock::time_point due);
  // When the oldest pending read's transfer falls due; no tick otherwise.
  void ScheduleTickForOldestRead();
  // When the oldest pending read's scans are all due (with pending reads).
  std::optional<ScanStream::Clock::time_point> OldestReadDue() const;
  void Tick(uint64_t id);
  void StopStream();
  void Deliver(const PendingRead& read, const std::vector<uint8_t>& block);
  // Logs the completion of `read` (after the I/O control being executed, if
  // any) and completes it.
  void Complete(const PendingRead& read, uint32_t status, uint32_t bytes);
  // Completes the read late, as aborted, scribbling over its data area.
  void CompleteStrayRead(uint64_t id);
  // A cancel: ends the pending reads that use `overlapped` (all when null),
  // unless the configuration makes cancels ineffective.
  bool CancelPendingReads(OVERLAPPED* overlapped);
  // Ends every pending read (the handle is being closed), with `status`.
  bool EndPendingReads(OVERLAPPED* overlapped,
                       uint32_t status = platform::kStatusCancelled);

  // The amplifier's lock, over all that follows.
  std::mutex mutex_;
  AmplifierConfig config_;
  Firmware firmware_;
  const std::atomic<double>& time_scale_;
  // The driver that holds it, which logs; null once the driver has
  // configured it away.
  VirtualDriver* driver_ = nullptr;
  uint32_t member_ = 0;
  bool open_ = false;
  uint32_t transfer_size_ = 0;
  uint64_t next_read_id_ = 0;
  std::deque<PendingRead> pending_reads_;
  std::deque<std::vector<uint8_t>> queued_blocks_;
  BlockSource block_source_;
  AmplifierSignal signal_;
  ScanStream stream_;
  bool unplugged_ = false;
  bool silent_ = false;
  std::shared_ptr<SyncCable> cable_;
  bool drives_cable_ = false;
  // The clock the stream runs on: the amplifier's own, or the driver's.
  double clock_ppm_ = 0;
  // A follower started while the driver stands: its stream begins when
  // the driver's does.
  bool awaiting_cable_ = false;
  ScanStream::Clock::time_point follower_start_;
  uint64_t cable_run_ = 0;  // the driver's run the stream follows
  uint64_t vendor_requests_ = 0;
  uint64_t stream_reads_ = 0;
  // The tick that is due next; earlier ones, superseded, do nothing.
  uint64_t tick_id_ = 0;
  std::optional<ScanStream::Clock::time_point> tick_due_;
  bool executing_io_control_ = false;
  std::vector<IoRecord> completions_during_io_control_;
  // Last, so that its thread stops before the state its actions use goes.
  TimedActions timed_actions_{mutex_};
};

}  // namespace tervola::virtual_amplifier
