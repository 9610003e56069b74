/*
 * Plays one amplifier at the level of its I/O controls. Vendor requests run in the firmware model,
 * and FollowFirmware then carries the changed state over to the signal and the stream. Bulk reads
 * are answered from queued blocks, a block source or the stream; those that cannot be answered yet
 * wait in pending_reads_ and are completed in order, by a later request, a queued block or a timed
 * tick. A cable can tie the stream's clock to that of another amplifier. Unplugging ends the
 * pending reads and makes later controls fail.
 */
#include "virtual_amplifier/device_model.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "platform/platform.h"
#include "protocol/driver_interface.h"
#include "protocol/request_block.h"
#include "virtual_amplifier/driver.h"

namespace tervola::virtual_amplifier {

using platform::IoStatus;

namespace {

// What a read that ends late leaves in its data area.
constexpr uint8_t kStrayFill = 0xA5;

using StreamClockType = ScanStream::Clock;

// How often a follower that waits for the driver of its cable looks.
constexpr auto kCablePoll = std::chrono::milliseconds(1);

}  // namespace

VirtualAmplifier::VirtualAmplifier(AmplifierConfig config,
                                   const std::atomic<double>& time_scale)
    : config_(std::move(config)),
      firmware_(config_),
      time_scale_(time_scale),
      queued_blocks_(config_.bulk_blocks.begin(), config_.bulk_blocks.end()),
      signal_(config_.analog),
      stream_(signal_, config_.clock) {
  stream_.SetScanLimit(config_.unplug_after_scans);
  clock_ppm_ = config_.clock_ppm;
  signal_.Configure(Signal());
}

void VirtualAmplifier::ConnectCable(std::shared_ptr<SyncCable> cable,
                                    bool drives) {
  cable_ = std::move(cable);
  drives_cable_ = drives;
}

SignalSettings VirtualAmplifier::Signal() const {
  SignalSettings settings = SignalSettingsFor(firmware_.state());
  // Applies the clock's deviation in parts per million: 512 Hz at 100 ppm becomes 512.0512 Hz. The
  // time scale is left out on purpose of this rate; it belongs to the pace in StreamRate.
  settings.sample_rate *= 1 + clock_ppm_ * 1e-6;
  return settings;
}

// Returns the bytes written, or nothing when the read has to wait. It may unplug the device on the
// way, which empties pending_reads_, so callers must not hold on to an element of that queue.
std::optional<uint32_t> VirtualAmplifier::StreamTransfer(uint8_t* out,
                                                         uint32_t room) {
  if (!stream_.running() || silent_) return std::nullopt;
  // A follower whose driver stopped has no clock: no more scans.
  if (cable_run_ != 0) {
    const auto beat = cable_->beat();
    // The run is compared too, so a driver that stopped and started again does not revive a
    // follower of its earlier run.
    if (!beat || beat->run != cable_run_) return std::nullopt;
  }
  if (config_.stall_after_reads && stream_reads_ >= *config_.stall_after_reads)
    return std::nullopt;
  auto transfer = stream_.TakeInto(out, room, firmware_.state().buffer_scans,
                                   StreamClockType::now());
  if (transfer) {
    ++stream_reads_;
  } else if (UnplugDue()) {
    // The read that would need scans beyond the limit finds it unplugged.
    Unplug();
  }
  return transfer;
}

bool VirtualAmplifier::UnplugDue() const {
  return config_.unplug_after_scans &&
         stream_.scans_produced() >= *config_.unplug_after_scans;
}

// The pace of the scans in real time. A time scale of 0.5 turns 512 scans per second into 1024; a
// scale of 0 leaves the rate undivided.
double VirtualAmplifier::StreamRate() const {
  const double rate = firmware_.state().sample_rate;
  const double scale = time_scale_.load();
  return (scale > 0 ? rate / scale : rate) * (1 + clock_ppm_ * 1e-6);
}

// Needs the running flag and the rate from before the request, because the firmware already holds
// the new ones. CatchUp must come before Configure: until then the signal still has the old
// settings, which are right for scans already due.
void VirtualAmplifier::FollowFirmware(bool was_running, uint16_t old_rate) {
  const FirmwareState& state = firmware_.state();
  const auto now = StreamClockType::now();
  CatchUp(now);
  signal_.Configure(Signal());
  if (state.running && !was_running) {
    StartStream(now);
  } else if (!state.running && was_running) {
    StopStream();
  } else if (state.running && state.sample_rate != old_rate) {
    stream_.SetRate(StreamRate(), now);
    ScheduleTickForOldestRead();  // due sooner at a higher rate
  }
}

void VirtualAmplifier::SetDigitalInputs(uint8_t bits) {
  CatchUp(StreamClockType::now());
  firmware_.mutable_state().digital_inputs = bits & 0x0C;
  signal_.Configure(Signal());
}

void VirtualAmplifier::StartStream(StreamClockType::time_point now) {
  if (follows_cable()) {
    // A follower does not start its stream yet; JoinCable does so once the cable has a beat.
    // follower_start_ tells it later whether the driver was running first.
    awaiting_cable_ = true;
    follower_start_ = now;
    JoinCable(now);
    return;
  }
  clock_ppm_ = config_.clock_ppm;
  signal_.Configure(Signal());
  stream_.Start(StreamRate(), now);
  if (cable_ && drives_cable_) cable_->DriverStarted(clock_ppm_, now);
  ScheduleTickForOldestRead();
}

void VirtualAmplifier::JoinCable(StreamClockType::time_point now) {
  const auto beat = cable_->beat();
  if (!beat) {
    // Looks again through Tick, which comes back here while awaiting_cable_ is set.
    ScheduleTick(now + kCablePoll);
    return;
  }
  awaiting_cable_ = false;
  cable_run_ = beat->run;
  clock_ppm_ = beat->clock_ppm;
  signal_.Configure(Signal());
  const double rate = StreamRate();
  auto anchor = beat->start;
  if (beat->start < follower_start_ && rate > 0) {
    // The driver ran already: the follower's first scan is the driver's
    // next one.
    const double elapsed =
        std::chrono::duration<double>(now - beat->start).count();
    // Rounds the elapsed time up to the driver's next scan. At 500 scans per second and 11.1 ms
    // elapsed, 5.55 becomes 6, so the anchor is 12 ms after the driver's start.
    anchor += std::chrono::nanoseconds(static_cast<int64_t>(
        std::ceil(std::ceil(elapsed * rate) / rate * 1e9)));
  }
  stream_.Start(rate, anchor);
  // Reads posted while the follower waited may be answerable now. With a virtual clock no tick is
  // scheduled for them, so this call is needed.
  ServePendingReads();
  ScheduleTickForOldestRead();
}

void VirtualAmplifier::StopStream() {
  stream_.Stop();
  // Makes ticks that are already queued stale, since Tick compares its id with this one. Pending
  // reads stay in the queue.
  ++tick_id_;
  tick_due_.reset();
  awaiting_cable_ = false;
  cable_run_ = 0;
  if (cable_ && drives_cable_) cable_->DriverStopped();
}

void VirtualAmplifier::ScheduleTick(StreamClockType::time_point due) {
  // Keeps the earlier of two ticks. A sooner one takes a new id, and the action it replaces still
  // fires but does nothing.
  if (tick_due_ && *tick_due_ <= due) return;
  tick_due_ = due;
  const uint64_t id = ++tick_id_;
  const auto delay =
      std::max(std::chrono::duration_cast<std::chrono::microseconds>(
                   due - StreamClockType::now()),
               std::chrono::microseconds(0));
  timed_actions_.After(delay, [this, id] { Tick(id); });
}

void VirtualAmplifier::CatchUp(StreamClockType::time_point now) {
  // The scans due so far are made with the settings they were due under.
  if (stream_.running() && stream_.clock() == StreamClock::kRealTime)
    stream_.ProduceDue(now, UINT64_MAX);
}

void VirtualAmplifier::ScheduleTickForOldestRead() {
  if (pending_reads_.empty() || silent_ || !stream_.running() ||
      stream_.clock() != StreamClock::kRealTime)
    return;
  const auto due = OldestReadDue();
  if (!due) return;
  // Scans that fell due since the caller last looked (a busy machine makes
  // any caller late) are served by a tick at once.
  ScheduleTick(std::max(*due, StreamClockType::now()));
}

// Needs a pending read; both callers check for one. The subtraction cannot wrap, because BulkRead
// refuses sizes below the header.
std::optional<ScanStream::Clock::time_point> VirtualAmplifier::OldestReadDue()
    const {
  const PendingRead& oldest = pending_reads_.front();
  return stream_.DueTime(oldest.size - protocol::kHeaderSize,
                         firmware_.state().buffer_scans);
}

void VirtualAmplifier::Tick(uint64_t id) {
  if (id != tick_id_) return;
  // Cleared before anything else, or ScheduleTick would take this spent tick for an earlier one
  // and schedule no more.
  tick_due_.reset();
  if (awaiting_cable_) {
    JoinCable(StreamClockType::now());
    return;
  }
  if (!stream_.running()) return;
  const size_t waiting = pending_reads_.size();
  ServePendingReads();
  if (UnplugDue() && !unplugged_) Unplug();
  // A read that this tick could not serve although its scans are due is
  // stalled: no tick would serve it.
  if (!pending_reads_.empty() && pending_reads_.size() == waiting) {
    const auto due = OldestReadDue();
    // Going on would schedule a tick for now, which would again serve nothing, and so on without a
    // pause.
    if (due && *due <= StreamClockType::now()) return;
  }
  ScheduleTickForOldestRead();
}

void VirtualAmplifier::Unplug() {
  // Set first, so that BulkRead, after a Serve that led here, fails its read instead of queueing
  // it.
  unplugged_ = true;
  StopStream();
  queued_blocks_.clear();
  EndPendingReads(nullptr, platform::kStatusDeviceError);
}

void VirtualAmplifier::QueueBulkBlock(std::vector<uint8_t> block) {
  queued_blocks_.push_back(std::move(block));
  ServePendingReads();
}

void VirtualAmplifier::SetBlockSource(BlockSource source) {
  block_source_ = std::move(source);
}

std::optional<std::vector<uint8_t>> VirtualAmplifier::NextBlock(uint32_t room) {
  if (!queued_blocks_.empty()) {
    std::vector<uint8_t> block = std::move(queued_blocks_.front());
    queued_blocks_.pop_front();
    return block;
  }
  if (block_source_) return block_source_(firmware_.state(), room);
  return std::nullopt;
}

// Answers one read, or returns false to leave it waiting. The stream is used only while no block
// is queued and no source is set; a source that has nothing to give therefore keeps the read
// waiting, whatever the stream holds.
bool VirtualAmplifier::Serve(const PendingRead& read) {
  const uint32_t room = read.size - protocol::kHeaderSize;
  if (queued_blocks_.empty() && !block_source_) {
    auto bytes = StreamTransfer(read.buffer + protocol::kHeaderSize, room);
    if (bytes) Complete(read, 0, protocol::kHeaderSize + *bytes);
    return bytes.has_value();
  }
  auto block = NextBlock(room);
  if (block) Deliver(read, *block);
  return block.has_value();
}

void VirtualAmplifier::ServePendingReads() {
  while (!pending_reads_.empty()) {
    // A copy, because Serve may unplug the device and empty the queue under a reference. It then
    // returns false, so pop_front is not reached. Stopping at the first unanswered read keeps the
    // order.
    const PendingRead read = pending_reads_.front();
    if (!Serve(read)) return;
    pending_reads_.pop_front();
  }
}

void VirtualAmplifier::Deliver(const PendingRead& read,
                               const std::vector<uint8_t>& block) {
  const uint32_t room = read.size - protocol::kHeaderSize;
  const uint32_t bytes =
      static_cast<uint32_t>(std::min<size_t>(room, block.size()));
  if (bytes != 0)  // an empty block has no data to copy from
    std::memcpy(read.buffer + protocol::kHeaderSize, block.data(), bytes);
  Complete(read, 0, protocol::kHeaderSize + bytes);
}

void VirtualAmplifier::Complete(const PendingRead& read, uint32_t status,
                                uint32_t bytes) {
  if (driver_ != nullptr && driver_->Recording()) {
    IoRecord record;
    record.kind = IoRecord::Kind::kCompletion;
    record.member = member_;
    record.status = status;
    record.succeeded = status == 0;
    // Copied before the completion below, after which the buffer is the caller's again.
    // Completions during an I/O control are collected rather than logged at once.
    record.output.assign(read.buffer, read.buffer + bytes);
    if (executing_io_control_)
      completions_during_io_control_.push_back(std::move(record));
    else
      driver_->Log(std::move(record));
  }
  platform::CompleteOverlapped(read.overlapped, status, bytes);
}

void VirtualAmplifier::CompleteStrayRead(uint64_t id) {
  // The read may have ended since the timer was set; then there is nothing to do. It is found by
  // id because the caller may have used its OVERLAPPED again for a newer read.
  auto it = std::find_if(pending_reads_.begin(), pending_reads_.end(),
                         [id](const PendingRead& r) { return r.id == id; });
  if (it == pending_reads_.end()) return;
  const PendingRead read = *it;
  pending_reads_.erase(it);
  std::memset(read.buffer + protocol::kHeaderSize, kStrayFill,
              read.size - protocol::kHeaderSize);
  Complete(read, platform::kStatusCancelled, read.size);
}

// Ends the reads of one OVERLAPPED, or all of them for null, oldest first and with no data.
// Returns whether there was one.
bool VirtualAmplifier::EndPendingReads(OVERLAPPED* overlapped,
                                       uint32_t status) {
  bool ended = false;
  for (auto it = pending_reads_.begin(); it != pending_reads_.end();) {
    if (overlapped == nullptr || it->overlapped == overlapped) {
      Complete(*it, status, 0);
      it = pending_reads_.erase(it);
      ended = true;
    } else {
      ++it;
    }
  }
  return ended;
}

bool VirtualAmplifier::CancelPendingReads(OVERLAPPED* overlapped) {
  return !config_.cancel_leaves_reads && EndPendingReads(overlapped);
}

void VirtualAmplifier::ResetPipe() {
  // Blocks queued while acquisition is stopped stand for what the amplifier
  // sends after its next start (config.h, ampK.block).
  if (firmware_.state().running) queued_blocks_.clear();
  // Dropped in every case, also when the settings below leave the reads pending.
  stream_.DropUnread();
  if (!config_.reset_leaves_reads_ms) {
    EndPendingReads(nullptr);
    return;
  }
  const uint32_t ms = *config_.reset_leaves_reads_ms;
  if (ms == AmplifierConfig::kNeverEnds) return;
  // Scaled like the stream: 20 ms at a time scale of 0.5 gives 10000 microseconds.
  const auto delay = std::chrono::microseconds(
      static_cast<int64_t>(std::ceil(ms * 1000.0 * time_scale_.load())));
  for (const PendingRead& read : pending_reads_)
    timed_actions_.After(delay,
                         [this, id = read.id] { CompleteStrayRead(id); });
}

IoStatus VirtualAmplifier::VendorRequest(const uint8_t* input,
                                         uint32_t input_size, uint8_t* output,
                                         uint32_t output_size) {
  const auto decoded = protocol::DecodeVendorRequestBlock(input, input_size);
  if (!decoded || output_size != input_size) return IoStatus::kFailed;
  const protocol::RequestHeader& setup = *decoded;
  // Tested before counting, so a limit of 3 lets three requests through and fails the fourth.
  // silent_ is not cleared here, and it holds back the stream as well.
  if (config_.silent_after_requests &&
      vendor_requests_ >= *config_.silent_after_requests)
    silent_ = true;
  ++vendor_requests_;
  if (silent_) return IoStatus::kFailed;
  // The firmware works in place on the output's payload, so a request's data must be there before
  // Execute, and an answer overwrites it.
  if (output != input) std::memcpy(output, input, input_size);
  const bool was_running = firmware_.state().running;
  const uint16_t old_rate = firmware_.state().sample_rate;
  const bool executed =
      firmware_.Execute(setup, output + protocol::kHeaderSize);
  // Only requests towards the device lead to new settings; a request that reads leaves signal and
  // stream alone.
  if (executed && !(setup.request_type & protocol::kRequestTypeDirectionIn))
    FollowFirmware(was_running, old_rate);
  // Queued before the pending reads are served, so that a waiting read can take the request's bulk
  // output at once.
  for (auto& block : firmware_.TakeBulkOutput())
    queued_blocks_.push_back(std::move(block));
  ServePendingReads();
  return executed ? IoStatus::kCompleted : IoStatus::kFailed;
}

IoStatus VirtualAmplifier::BulkRead(uint8_t* buffer, uint32_t size,
                                    OVERLAPPED* overlapped) {
  // The size test has to come before the header is decoded from the buffer.
  if (overlapped == nullptr || size < protocol::kHeaderSize ||
      protocol::DecodeRequestHeader(buffer).endpoint != protocol::kDataEndpoint)
    return IoStatus::kFailed;
  PendingRead read{next_read_id_++, buffer, size, overlapped};
  // Reads complete in order: a new one waits behind those still pending.
  if (pending_reads_.empty()) {
    // Serve has already sent the completion through CompleteOverlapped when this returns
    // kCompleted.
    if (Serve(read)) return IoStatus::kCompleted;
    if (unplugged_) return IoStatus::kFailed;
  }
  pending_reads_.push_back(read);
  ScheduleTickForOldestRead();
  return IoStatus::kPending;
}

IoStatus VirtualAmplifier::IoControl(uint32_t code, const uint8_t* input,
                                     uint32_t input_size, uint8_t* output,
                                     uint32_t output_size,
                                     OVERLAPPED* overlapped) {
  if (unplugged_) return IoStatus::kFailed;
  switch (code) {
    case protocol::kIoctlPortQuery:
      if (overlapped || input_size < 1 || output_size < 1)
        return IoStatus::kFailed;
      output[0] = config_.port;
      return IoStatus::kCompleted;
    case protocol::kIoctlVendorRequest:
      if (overlapped) return IoStatus::kFailed;
      return VendorRequest(input, input_size, output, output_size);
    case protocol::kIoctlBulkRead:
      // The request header goes in and the data comes out through one buffer, so both descriptions
      // of it must agree.
      if (input != output || input_size != output_size)
        return IoStatus::kFailed;
      return BulkRead(output, output_size, overlapped);
    case protocol::kIoctlTransferSize:
      if (overlapped || input_size < protocol::kTransferSizeRecordSize ||
          input[0] != protocol::kDataEndpoint)
        return IoStatus::kFailed;
      transfer_size_ = protocol::DecodeTransferSizeRecord(input);
      return IoStatus::kCompleted;
    case protocol::kIoctlPipeReset:
      if (overlapped || input_size < 1 || input[0] != protocol::kDataEndpoint)
        return IoStatus::kFailed;
      ResetPipe();
      return IoStatus::kCompleted;
    default:
      return IoStatus::kFailed;
  }
}

}  // namespace tervola::virtual_amplifier
