/*
 * Turns the device I/O that the platform layer reports into USB packet records appended to a
 * capture file. TraceObserver's hooks first test an atomic flag without a lock, then call the
 * Record functions, which lock the one Tracer and write through it. An issued call gets an id,
 * kept in its Call or, for an overlapped bulk read, in a table of pending reads; the completion
 * record carries the same id, so a reader can pair the two. A failed write closes the file and
 * clears the flag, and the I/O itself goes on untraced.
 */
#include "trace/trace.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/platform.h"
#include "protocol/driver_interface.h"
#include "protocol/request_block.h"
#include "trace/usbpcap.h"

namespace tervola::trace {
namespace {

using Call = platform::ObservedCall;

// False once the trace is known to be off; true before the first use.
std::atomic<bool> maybe_on{true};
// Read once, when the Tracer is constructed; storing a path after that first use opens no file.
std::atomic<PathSetting> path_setting{nullptr};

// Relaxed order is enough: the flag is a hint that saves the lock, and the state behind it is read
// under the mutex.
bool MaybeOn() { return maybe_on.load(std::memory_order_relaxed); }

uint64_t MonotonicMicroseconds() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(
          std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

constexpr uint16_t kBus = 1;

// Far above any real session (an hour at 38400 Hz x 16 channels is about
// 9 GiB): the trace ends there rather than fill the disk.
constexpr uint64_t kMaxTraceFileSize = uint64_t{16} << 30;

using platform::SettingFile;

// Whether records may be appended to `file`: it is empty (new), or it is a
// trace of ours, beginning with the same file header.
bool IsEmptyOrTrace(SettingFile& file,
                    const std::array<uint8_t, kFileHeaderSize>& header) {
  // The whole header must be read and match, so a file of another kind or with a truncated header
  // is refused rather than appended to.
  if (file.size() == 0) return true;
  std::array<uint8_t, kFileHeaderSize> found{};
  return file.ReadAt(0, found.data(), found.size()) == found.size() &&
         found == header;
}

// A bulk read between its submission and its completion.
struct PendingRead {
  // The buffer belongs to whoever issued the read and is not copied here, so it must stay valid
  // until the completion has been recorded.
  uint64_t irp_id;
  HANDLE device_handle;
  uint16_t device;
  const uint8_t* buffer;
  uint32_t size;
};

PacketHeader Packet(const Call& call, uint16_t function, uint8_t transfer) {
  PacketHeader header;
  header.irp_id = call.id;
  header.function = function;
  header.bus = kBus;
  header.device = call.device;
  header.endpoint = call.endpoint;
  header.transfer = transfer;
  return header;
}

// Meaningful once request_type has been filled in from the setup packet.
bool IsDeviceToHost(const Call& call) {
  return (call.request_type & protocol::kRequestTypeDirectionIn) != 0;
}

PacketHeader ControlStage(const Call& call, uint8_t stage) {
  PacketHeader header = Packet(call, kFunctionVendorDevice, kTransferControl);
  header.has_stage = true;
  header.stage = stage;
  return header;
}

// Takes the header by value: the caller builds the same header as at submission, and this marks
// the copy as its completion.
PacketHeader Completion(PacketHeader header, uint32_t status) {
  header.completion = true;
  header.status = status;
  return header;
}

// The payload bytes behind a RequestBlock header, at most `length`.
uint32_t PayloadSize(uint32_t buffer_size, uint32_t length) {
  // The test comes before the subtraction because the sizes are unsigned: a buffer shorter than
  // the header would wrap to a huge size. With 10 bytes behind the header, a length of 4 gives 4
  // and a length of 64 gives 10.
  return buffer_size > protocol::kHeaderSize
             ? std::min(buffer_size - protocol::kHeaderSize, length)
             : 0;
}

class Tracer {
 public:
  Tracer() {
    // The setting runs while Instance() is still initializing its static, so it must not come back
    // into this trace. Without a setting, or with an empty path, the flag drops to false and the
    // hooks stay cheap until OpenTraceFile.
    if (PathSetting setting = path_setting.load()) {
      auto path = setting();
      if (path && !path->empty()) Open(*path);
    }
    maybe_on.store(on(), std::memory_order_relaxed);
  }

  std::mutex& mutex() { return mutex_; }

  // The rest is called with the mutex held.

  // Creates the trace file, or appends to an empty file or an earlier
  // trace; anything else (a link, a special file, another file) is left
  // alone and the trace stays off.
  bool Open(const std::string& path) {
    // Ends an earlier trace first, so that reads issued under it cannot complete in the new file.
    Close();
    file_.emplace(path, SettingFile::Access::kAppend, kMaxTraceFileSize);
    const auto header = EncodeFileHeader();
    // The file header is written to an empty file only; an earlier trace already has one, and new
    // records follow its last. If the header cannot be written, the trace stays off.
    if (!file_->is_open() || !IsEmptyOrTrace(*file_, header) ||
        (file_->size() == 0 && !file_->Append(header.data(), header.size())))
      file_.reset();
    // The wall clock is read once per trace, and the steady clock measures from there, so a clock
    // adjustment during a session cannot make timestamps jump or run backwards.
    base_us_ = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::system_clock::now().time_since_epoch())
            .count());
    monotonic_base_us_ = MonotonicMicroseconds();
    maybe_on.store(on(), std::memory_order_relaxed);
    return on();
  }

  void Close() {
    file_.reset();
    pending_reads_.clear();
    maybe_on.store(false, std::memory_order_relaxed);
  }

  bool on() const { return file_.has_value(); }

  void SetDevice(HANDLE handle, uint32_t member) {
    // Member 0 becomes device 1, which leaves 0 for handles that are not in the table.
    devices_[handle] = static_cast<uint16_t>(member + 1);
  }

  void ForgetHandle(HANDLE handle) {
    devices_.erase(handle);
    // The system may reuse a closed handle's value, and the buffers of its reads may be gone. A
    // completion that still arrives finds no entry and writes nothing.
    std::erase_if(pending_reads_, [handle](const auto& entry) {
      return entry.second.device_handle == handle;
    });
  }

  Call StartCall(HANDLE device, uint32_t code, const OVERLAPPED* overlapped) {
    Call call;
    // Ids start at 1: IoControlReturned takes 0 as a call that was not traced, and TakePendingRead
    // takes it as any read. An id may go unused when the request turns out too short to record.
    call.id = next_irp_id_++;
    call.code = code;
    call.overlapped = overlapped;
    auto found = devices_.find(device);
    call.device = found == devices_.end() ? 0 : found->second;
    return call;
  }

  void AddPendingRead(const OVERLAPPED* overlapped, PendingRead read) {
    // An OVERLAPPED used again replaces the entry left from its earlier read.
    pending_reads_.insert_or_assign(overlapped, read);
  }

  // Ends the pending read of `overlapped`, if it is that of `irp_id` (any
  // when 0), and returns it.
  std::optional<PendingRead> TakePendingRead(const OVERLAPPED* overlapped,
                                             uint64_t irp_id = 0) {
    auto found = pending_reads_.find(overlapped);
    if (found == pending_reads_.end() ||
        (irp_id != 0 && found->second.irp_id != irp_id))
      return std::nullopt;
    PendingRead read = found->second;
    pending_reads_.erase(found);
    return read;
  }

  // Writes one record, unbuffered. A write that fails, or would take the
  // file past its size limit, ends the trace.
  void Write(const PacketHeader& header, const uint8_t* data = nullptr,
             uint32_t size = 0) {
    // Callers may write several records in a row, and the first may already have closed the trace.
    if (!on()) return;
    record_.clear();
    // Headers and payload are gathered in one buffer and appended in one call, so the size limit
    // is checked against the whole record.
    AppendRecordHeaders(record_, Timestamp(), header, size);
    if (size != 0) record_.insert(record_.end(), data, data + size);
    if (!file_->Append(record_.data(), record_.size())) Close();
  }

 private:
  uint64_t Timestamp() const {
    // With a wall base of 5,000,000 and a steady base of 700, a record made at steady time 950 is
    // stamped 5,000,250.
    return base_us_ + (MonotonicMicroseconds() - monotonic_base_us_);
  }

  // Guards the fields below. It is not recursive, so code that holds it must not call a function
  // that locks it again.
  std::mutex mutex_;
  std::optional<SettingFile> file_;
  // Scratch space for Write, kept between records to reuse its memory.
  std::vector<uint8_t> record_;
  uint64_t base_us_ = 0;
  uint64_t monotonic_base_us_ = 0;
  uint64_t next_irp_id_ = 1;
  // Kept when the trace closes, so that a trace opened later still knows the devices recorded
  // before.
  std::map<HANDLE, uint16_t> devices_;
  std::map<const OVERLAPPED*, PendingRead> pending_reads_;
};

// Created at the first use and never destroyed, so that a hook called
// while the process exits still finds it.
Tracer& Instance() {
  static Tracer* tracer = new Tracer;
  return *tracer;
}

void RecordDeviceOpened(HANDLE device, uint32_t member) {
  if (device == nullptr || device == INVALID_HANDLE_VALUE) return;
  Tracer& tracer = Instance();
  std::lock_guard lock(tracer.mutex());
  tracer.SetDevice(device, member);
}

void RecordHandleClosed(HANDLE handle) {
  Tracer& tracer = Instance();
  std::lock_guard lock(tracer.mutex());
  tracer.ForgetHandle(handle);
}

// Writes the submission and returns the Call that RecordIoControlReturned needs to write the
// matching completion. Unknown codes and inputs too short to decode give an empty Call, and
// nothing is written for them.
Call RecordIoControlIssued(HANDLE device, uint32_t code, const void* input,
                           uint32_t input_size, void* output,
                           uint32_t output_size, const OVERLAPPED* overlapped) {
  Tracer& tracer = Instance();
  std::lock_guard lock(tracer.mutex());
  if (!tracer.on()) return {};
  const auto* in = static_cast<const uint8_t*>(input);
  Call call = tracer.StartCall(device, code, overlapped);
  switch (code) {
    case protocol::kIoctlVendorRequest: {
      if (in == nullptr || input_size < protocol::kHeaderSize) return {};
      const protocol::RequestHeader setup = protocol::DecodeRequestHeader(in);
      // Set before the endpoint is chosen, as IsDeviceToHost reads it.
      call.request_type = setup.request_type;
      call.length = setup.length;
      call.endpoint =
          IsDeviceToHost(call) ? kControlEndpointIn : kControlEndpointOut;
      tracer.Write(ControlStage(call, kStageSetup), in,
                   protocol::kSetupPacketSize);
      const uint32_t out_size = PayloadSize(input_size, setup.length);
      // Data sent to the device is known now and recorded here; data from the device is recorded
      // when the call returns.
      if (!IsDeviceToHost(call) && out_size != 0)
        tracer.Write(ControlStage(call, kStageData), in + protocol::kHeaderSize,
                     out_size);
      break;
    }
    case protocol::kIoctlBulkRead:
      call.endpoint = protocol::kDataEndpoint;
      tracer.Write(Packet(call, kFunctionBulkTransfer, kTransferBulk));
      // Registered at issue, so that a completion reported before RecordIoControlReturned still
      // finds it. The second on() matters because the Write above may have closed the trace and
      // cleared the table.
      if (overlapped && tracer.on())
        tracer.AddPendingRead(
            overlapped, {call.id, device, call.device,
                         static_cast<const uint8_t*>(output), output_size});
      break;
    case protocol::kIoctlPipeReset:
      if (in == nullptr || input_size < 1) return {};
      call.endpoint = in[0];
      tracer.Write(Packet(call, kFunctionSyncResetPipe, kTransferIrpInfo));
      break;
    case protocol::kIoctlTransferSize:
      if (in == nullptr || input_size < protocol::kTransferSizeRecordSize)
        return {};
      // The first byte is the endpoint and goes into the header; the rest of the record is the
      // payload.
      call.endpoint = in[0];
      tracer.Write(Packet(call, kFunctionTransferSize, kTransferIrpInfo),
                   in + 1, protocol::kTransferSizeRecordSize - 1);
      break;
    case protocol::kIoctlPortQuery:
      call.endpoint = kControlEndpointOut;
      tracer.Write(Packet(call, kFunctionPortQuery, kTransferIrpInfo));
      break;
    default:
      return {};
  }
  return call;
}

void RecordIoControlReturned(const Call& call, const void* output,
                             uint32_t output_size, platform::IoStatus status) {
  Tracer& tracer = Instance();
  std::lock_guard lock(tracer.mutex());
  if (!tracer.on()) return;
  const auto* out = static_cast<const uint8_t*>(output);
  // A status other than kFailed counts as success here, including that of a read still in
  // progress.
  const bool ok = status != platform::IoStatus::kFailed;
  const uint32_t usbd_status = ok ? kUsbdSuccess : kUsbdStallPid;
  switch (call.code) {
    case protocol::kIoctlVendorRequest: {
      // The buffer's size and the length asked for in the setup packet both cap the data: room for
      // 18 bytes and a length of 64 record 18.
      const uint32_t in_size = PayloadSize(output_size, call.length);
      if (IsDeviceToHost(call) && ok && in_size != 0)
        tracer.Write(Completion(ControlStage(call, kStageData), usbd_status),
                     out + protocol::kHeaderSize, in_size);
      tracer.Write(Completion(ControlStage(call, kStageStatus), usbd_status));
      break;
    }
    case protocol::kIoctlBulkRead:
      // An accepted read completes through OverlappedCompleted.
      if (!ok) {
        // No completion will follow, so the entry goes. Matching the id spares a newer read that
        // already reuses this OVERLAPPED.
        tracer.TakePendingRead(call.overlapped, call.id);
        tracer.Write(Completion(
            Packet(call, kFunctionBulkTransfer, kTransferBulk), usbd_status));
      }
      break;
    case protocol::kIoctlPipeReset:
      tracer.Write(Completion(
          Packet(call, kFunctionSyncResetPipe, kTransferIrpInfo), usbd_status));
      break;
    case protocol::kIoctlTransferSize:
      tracer.Write(Completion(
          Packet(call, kFunctionTransferSize, kTransferIrpInfo), usbd_status));
      break;
    case protocol::kIoctlPortQuery:
      // The reply is one byte, recorded when the query succeeded and returned at least that much;
      // otherwise the completion has no payload.
      tracer.Write(
          Completion(Packet(call, kFunctionPortQuery, kTransferIrpInfo),
                     usbd_status),
          out, ok && out != nullptr && output_size >= 1 ? 1 : 0);
      break;
  }
}

void RecordOverlappedCompleted(const OVERLAPPED* overlapped, uint32_t status,
                               uint32_t bytes) {
  Tracer& tracer = Instance();
  std::lock_guard lock(tracer.mutex());
  auto read = tracer.TakePendingRead(overlapped);
  // Completions of other overlapped calls, and of reads issued while the trace was off, end here.
  if (!read) return;
  Call call;
  call.id = read->irp_id;
  call.device = read->device;
  call.endpoint = protocol::kDataEndpoint;
  const uint32_t usbd_status = status == 0 ? kUsbdSuccess
                               : status == platform::kStatusCancelled
                                   ? kUsbdCanceled
                                   : kUsbdStallPid;
  // The byte count includes the RequestBlock header. It is first capped at the buffer's size, so
  // that the copy stays inside the buffer, then reduced by the header: header plus 512 bytes
  // records 512, and 0 bytes records an empty completion.
  const uint32_t arrived = PayloadSize(std::min(bytes, read->size), read->size);
  tracer.Write(Completion(Packet(call, kFunctionBulkTransfer, kTransferBulk),
                          usbd_status),
               read->buffer + protocol::kHeaderSize, arrived);
}

class TraceObserver final : public platform::IoObserver {
 public:
  void DeviceOpened(HANDLE device, uint32_t member) override {
    if (MaybeOn()) RecordDeviceOpened(device, member);
  }
  void HandleClosed(HANDLE handle) override {
    if (MaybeOn()) RecordHandleClosed(handle);
  }
  Call IoControlIssued(HANDLE device, uint32_t code, const void* input,
                       uint32_t input_size, void* output, uint32_t output_size,
                       const OVERLAPPED* overlapped) override {
    if (!MaybeOn()) return {};
    return RecordIoControlIssued(device, code, input, input_size, output,
                                 output_size, overlapped);
  }
  void IoControlReturned(const Call& call, const void* output,
                         uint32_t output_size,
                         platform::IoStatus status) override {
    // Tests the id rather than the flag, so a call that was not recorded at issue gets no
    // completion and takes no lock.
    if (call.id != 0)
      RecordIoControlReturned(call, output, output_size, status);
  }
  void OverlappedCompleted(const OVERLAPPED* overlapped, uint32_t status,
                           uint32_t bytes) override {
    if (MaybeOn()) RecordOverlappedCompleted(overlapped, status, bytes);
  }
};

}  // namespace

std::shared_ptr<platform::IoObserver> MakeObserver(PathSetting path) {
  path_setting.store(path);
  return std::make_shared<TraceObserver>();
}

bool OpenTraceFile(const std::string& path) {
  // On the very first use this constructs the Tracer, which may open the file of the path setting;
  // Open then closes that one in favour of `path`.
  Tracer& tracer = Instance();
  std::lock_guard lock(tracer.mutex());
  return tracer.Open(path);
}

void CloseTraceFile() {
  Tracer& tracer = Instance();
  std::lock_guard lock(tracer.mutex());
  tracer.Close();
}

bool IsOn() {
  // Asks the Tracer under its lock instead of the flag, which is also true before the first use;
  // asking may therefore create the Tracer and open its file.
  Tracer& tracer = Instance();
  std::lock_guard lock(tracer.mutex());
  return tracer.on();
}

}  // namespace tervola::trace
