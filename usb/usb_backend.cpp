/*
 * Answers the driver's I/O control codes by means of libusb. The backend passes opening and
 * counting to one hub, which lists the matching devices, opens them and runs a single event thread
 * while any is held. An opened device turns control codes into libusb calls: vendor requests
 * finish before they return, while a bulk read stays pending until a libusb callback completes its
 * OVERLAPPED. Closing must end calls and reads first, then close the handle, and only then tell
 * the hub, which may stop the event thread.
 */
#include "usb/usb_backend.h"

#include <libusb.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <list>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "protocol/driver_interface.h"
#include "protocol/request_block.h"

#if !defined(TERVOLA_USB_DEFAULT_DEVICES)
#define TERVOLA_USB_DEFAULT_DEVICES ""
#endif

namespace tervola::usb {
namespace {

using platform::IoStatus;
using platform::OpenOutcome;

constexpr int kInterface = 0;
// The deepest port path USB allows.
constexpr int kMaxPortDepth = 7;

// Where a device sits: bus number, then the ports from the root hub (port
// numbers start at 1; zeros fill the rest).
using Location = std::array<uint8_t, 1 + kMaxPortDepth>;

// Looked up again for each enumeration; the built-in list counts only when the variable yields no
// value.
std::string NamedDevicesText() {
  return platform::EnvironmentVariable("TERVOLA_USB")
      .value_or(TERVOLA_USB_DEFAULT_DEVICES);
}

std::string_view Trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  // With nothing but blanks both searches give npos, and substr would throw.
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// The whole text must be one to four hex digits without a prefix: in "0x12" parsing stops at the
// x, so `end` falls short and the result is false. `value` may have been changed even then.
bool ParseHex16(std::string_view text, uint16_t& value) {
  if (text.empty() || text.size() > 4) return false;
  auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value, 16);
  return error == std::errc() && end == text.data() + text.size();
}

class Hub;

// One opened amplifier.
class UsbDevice final : public platform::BackendDevice {
 public:
  UsbDevice(std::shared_ptr<Hub> hub, libusb_device_handle* handle,
            uint8_t port, Location location)
      : hub_(std::move(hub)),
        handle_(handle),
        port_(port),
        location_(location) {}

  IoStatus IoControl(uint32_t code, const void* input, uint32_t input_size,
                     void* output, uint32_t output_size,
                     OVERLAPPED* overlapped) override;
  bool Cancel(OVERLAPPED* overlapped) override;
  bool Close() override;

 private:
  // One submitted bulk read. Its address is the transfer's user_data and its identity in ReadDone,
  // so an entry must not move while the transfer is in flight; std::list guarantees that.
  struct PendingRead {
    libusb_transfer* transfer;
    OVERLAPPED* overlapped;
    UsbDevice* device;
  };

  static void LIBUSB_CALL ReadDone(libusb_transfer* transfer);
  IoStatus Execute(uint32_t code, const uint8_t* input, uint32_t input_size,
                   uint8_t* output, uint32_t output_size,
                   OVERLAPPED* overlapped);
  IoStatus VendorRequest(const uint8_t* input, uint32_t input_size,
                         uint8_t* output, uint32_t output_size);
  IoStatus BulkRead(uint8_t* buffer, uint32_t size, OVERLAPPED* overlapped);
  IoStatus ResetPipe();
  // With the lock held: cancels the pending reads that use `overlapped`
  // (all when null); true when any was.
  bool CancelPending(OVERLAPPED* overlapped);
  // Cancels every pending read and waits until all have completed.
  void EndPendingReads(std::unique_lock<std::mutex>& lock);
  bool Usable() const { return !closed_ && !gone_.load(); }

  const std::shared_ptr<Hub> hub_;
  libusb_device_handle* const handle_;
  const uint8_t port_;
  const Location location_;
  std::mutex mutex_;
  // Signalled when the last pending read or the last running call ends.
  std::condition_variable idle_;
  std::list<PendingRead> pending_;  // in the order posted
  int calls_ = 0;                   // I/O controls running
  uint32_t transfer_size_ = 0;      // 0: none set
  bool closed_ = false;
  // Set once libusb reports the device missing; from then on IoControl fails at once, while Close
  // still works. Atomic because it is also set where mutex_ is not held.
  std::atomic<bool> gone_{false};
};

// The libusb context, its event thread and the devices held open.
class Hub : public std::enable_shared_from_this<Hub> {
 public:
  // Devices keep their hub, so none is open here and no event thread runs.
  ~Hub() {
    if (context_ != nullptr) libusb_exit(context_);
  }

  uint32_t Count() {
    std::lock_guard lock(mutex_);
    auto members = Enumerate();
    const auto count = static_cast<uint32_t>(members.size());
    // Enumerate hands over one reference per member. They are dropped under the lock, before a
    // later Restart can end the context they belong to.
    for (auto& member : members) libusb_unref_device(member.device);
    return count;
  }

  OpenOutcome Open(uint32_t index,
                   std::shared_ptr<platform::BackendDevice>& device) {
    std::lock_guard lock(mutex_);
    auto members = Enumerate();
    OpenOutcome outcome = OpenOutcome::kNoMember;
    if (index < members.size()) outcome = OpenMember(members[index], device);
    for (auto& member : members) libusb_unref_device(member.device);
    return outcome;
  }

  // A device closed.
  void Release(const Location& location) {
    std::lock_guard lock(mutex_);
    held_.erase(location);
    if (held_.empty() && events_.joinable()) {
      // The flag is set before the interrupt, so the woken thread sees it and leaves its loop. The
      // join happens with the hub's mutex_ held, so HandleEvents must not take that lock.
      stop_events_.store(true);
      libusb_interrupt_event_handler(context_);
      events_.join();
    }
  }

 private:
  struct Member {
    Location location;
    libusb_device* device;  // one reference of its own
  };

  // With the lock held: the matching devices, in member order.
  std::vector<Member> Enumerate() {
    std::vector<Member> members;
    // With nothing held there is no open handle and Release has joined the event thread, so the
    // context can be replaced.
    if (held_.empty()) Restart();
    // A null context would mean libusb's default one. After a failed libusb_init there are simply
    // no members, and the next enumeration tries again.
    if (context_ == nullptr) return members;
    const std::vector<DeviceId> ids = ParseDeviceIds(NamedDevicesText());
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context_, &list);
    for (ssize_t i = 0; i < count; ++i) {
      libusb_device_descriptor descriptor{};
      if (libusb_get_device_descriptor(list[i], &descriptor) != 0) continue;
      const DeviceId id{descriptor.idVendor, descriptor.idProduct};
      if (std::find(ids.begin(), ids.end(), id) == ids.end()) continue;
      Location location{libusb_get_bus_number(list[i])};
      libusb_get_port_numbers(list[i], location.data() + 1, kMaxPortDepth);
      // The member needs its own reference, since freeing the list below drops the list's
      // references.
      members.push_back({location, libusb_ref_device(list[i])});
    }
    if (count >= 0) libusb_free_device_list(list, 1);
    // The member index is the place in this order, not in libusb's list. Comparison is by bus,
    // then port by port: bus 1 port 2 is {1, 2, 0, ...} and comes before a device behind it at {1,
    // 2, 1, ...}.
    std::sort(members.begin(), members.end(),
              [](const Member& a, const Member& b) {
                return a.location < b.location;
              });
    return members;
  }

  // With nothing open: a new context, which sees the devices present now.
  void Restart() {
    if (context_ != nullptr) libusb_exit(context_);
    context_ = nullptr;
    if (libusb_init(&context_) != 0) context_ = nullptr;
  }

  OpenOutcome OpenMember(const Member& member,
                         std::shared_ptr<platform::BackendDevice>& device) {
    // One open per location: a second one fails until Release has erased the entry.
    if (held_.contains(member.location)) return OpenOutcome::kOpenFailed;
    libusb_device_handle* handle = nullptr;
    if (libusb_open(member.device, &handle) != 0)
      return OpenOutcome::kOpenFailed;
    // Must come before the claim, which is when libusb detaches the kernel driver; it is attached
    // again on release. The result is ignored because some platforms do not support this.
    libusb_set_auto_detach_kernel_driver(handle, 1);
    if (libusb_claim_interface(handle, kInterface) != 0) {
      libusb_close(handle);
      return OpenOutcome::kOpenFailed;
    }
    try {
      device = std::make_shared<UsbDevice>(
          shared_from_this(), handle, libusb_get_port_number(member.device),
          member.location);
      held_.insert(member.location);
      if (!events_.joinable()) {
        stop_events_.store(false);
        events_ = std::thread([this] { HandleEvents(); });
      }
    } catch (...) {
      // Reached when an allocation or the thread start throws. Destroying the device does not
      // close its handle, as only Close does that, so the handle is released here exactly once.
      device.reset();
      held_.erase(member.location);
      libusb_release_interface(handle, kInterface);
      libusb_close(handle);
      throw;
    }
    return OpenOutcome::kOpened;
  }

  // Runs on events_ and drives the completion of bulk reads. The one-second period bounds the
  // wait, so the stop flag is checked again even when no event arrives.
  void HandleEvents() {
    while (!stop_events_.load()) {
      timeval period{1, 0};
      libusb_handle_events_timeout_completed(context_, &period, nullptr);
    }
  }

  std::mutex mutex_;
  libusb_context* context_ = nullptr;
  std::set<Location> held_;
  std::thread events_;
  std::atomic<bool> stop_events_{false};
};

// Counts itself in calls_ so that Close can wait for it. The lock is not held during Execute: a
// control transfer may block, and the cases that need mutex_ lock it themselves, which would
// deadlock if it were already held.
IoStatus UsbDevice::IoControl(uint32_t code, const void* input,
                              uint32_t input_size, void* output,
                              uint32_t output_size, OVERLAPPED* overlapped) {
  {
    std::lock_guard lock(mutex_);
    if (!Usable()) return IoStatus::kFailed;
    ++calls_;
  }
  const IoStatus status =
      Execute(code, static_cast<const uint8_t*>(input), input_size,
              static_cast<uint8_t*>(output), output_size, overlapped);
  std::lock_guard lock(mutex_);
  if (--calls_ == 0) idle_.notify_all();
  return status;
}

// Only a bulk read is asynchronous: it requires an OVERLAPPED, and every other code fails when
// given one.
IoStatus UsbDevice::Execute(uint32_t code, const uint8_t* in,
                            uint32_t input_size, uint8_t* out,
                            uint32_t output_size, OVERLAPPED* overlapped) {
  switch (code) {
    case protocol::kIoctlPortQuery:
      if (overlapped || input_size < 1 || output_size < 1)
        return IoStatus::kFailed;
      out[0] = port_;
      return IoStatus::kCompleted;
    case protocol::kIoctlVendorRequest:
      if (overlapped) return IoStatus::kFailed;
      return VendorRequest(in, input_size, out, output_size);
    case protocol::kIoctlBulkRead:
      // Input and output must be the same buffer, because the request header is read from its
      // start and the data is received right behind that header.
      if (in != out || input_size != output_size || overlapped == nullptr)
        return IoStatus::kFailed;
      return BulkRead(out, output_size, overlapped);
    case protocol::kIoctlTransferSize: {
      if (overlapped || input_size < protocol::kTransferSizeRecordSize ||
          in[0] != protocol::kDataEndpoint)
        return IoStatus::kFailed;
      // BulkRead reads the size under the same lock, so a new value applies to reads posted later,
      // not to those in flight.
      std::lock_guard lock(mutex_);
      transfer_size_ = protocol::DecodeTransferSizeRecord(in);
      return IoStatus::kCompleted;
    }
    case protocol::kIoctlPipeReset:
      if (overlapped || input_size < 1 || in[0] != protocol::kDataEndpoint)
        return IoStatus::kFailed;
      return ResetPipe();
    default:
      return IoStatus::kFailed;
  }
}

// The block is a header followed by the payload, and the transfer works on the payload within
// `output`. The block's transfer_param serves as the libusb timeout.
IoStatus UsbDevice::VendorRequest(const uint8_t* input, uint32_t input_size,
                                  uint8_t* output, uint32_t output_size) {
  const auto decoded = protocol::DecodeVendorRequestBlock(input, input_size);
  if (!decoded || output_size != input_size) return IoStatus::kFailed;
  const protocol::RequestHeader& setup = *decoded;
  // With separate buffers this gives the caller the header back and supplies the payload of an
  // outgoing request.
  if (output != input) std::memcpy(output, input, input_size);
  const int result = libusb_control_transfer(
      handle_, setup.request_type, setup.request, setup.value, setup.index,
      output + protocol::kHeaderSize, setup.length, setup.transfer_param);
  if (result == LIBUSB_ERROR_NO_DEVICE) gone_.store(true);
  // libusb returns the byte count or a negative error. A short transfer fails too: 10 bytes for a
  // request of 64 is kFailed.
  return result == setup.length ? IoStatus::kCompleted : IoStatus::kFailed;
}

IoStatus UsbDevice::BulkRead(uint8_t* buffer, uint32_t size,
                             OVERLAPPED* overlapped) {
  // Also keeps the subtraction below from wrapping around.
  if (size < protocol::kHeaderSize) return IoStatus::kFailed;
  const protocol::RequestHeader header = protocol::DecodeRequestHeader(buffer);
  if (header.endpoint != protocol::kDataEndpoint) return IoStatus::kFailed;
  // The smallest limit wins: a payload length of 4096, room for 1024 bytes behind the header and a
  // transfer size of 512 give a read of 512 bytes.
  uint32_t length =
      std::min(header.payload_length, size - protocol::kHeaderSize);
  // Held until after the submit, so a read that completes at once cannot have its entry removed by
  // ReadDone before this function is done with it.
  std::lock_guard lock(mutex_);
  if (transfer_size_ != 0) length = std::min(length, transfer_size_);
  // libusb takes the length as an int.
  if (length > static_cast<uint32_t>(INT32_MAX)) return IoStatus::kFailed;
  libusb_transfer* transfer = libusb_alloc_transfer(0);
  if (transfer == nullptr) return IoStatus::kFailed;
  auto read = pending_.insert(pending_.end(), {transfer, overlapped, this});
  // Timeout 0 means none: the read ends by data, an error or a cancel. The buffer and the
  // OVERLAPPED must stay valid until then.
  libusb_fill_bulk_transfer(transfer, handle_, protocol::kDataEndpoint,
                            buffer + protocol::kHeaderSize,
                            static_cast<int>(length), ReadDone, &*read, 0);
  const int result = libusb_submit_transfer(transfer);
  if (result != 0) {
    if (result == LIBUSB_ERROR_NO_DEVICE) gone_.store(true);
    pending_.erase(read);
    libusb_free_transfer(transfer);
    return IoStatus::kFailed;
  }
  return IoStatus::kPending;
}

// Called by libusb once for each submitted read, on a thread that is handling events. A stall, an
// overflow or a lost device is reported as a device error, and a read that did not complete
// normally reports 0 bytes.
void LIBUSB_CALL UsbDevice::ReadDone(libusb_transfer* transfer) {
  auto* read = static_cast<PendingRead*>(transfer->user_data);
  UsbDevice& device = *read->device;
  uint32_t status = platform::kStatusDeviceError;
  uint32_t bytes = 0;
  switch (transfer->status) {
    case LIBUSB_TRANSFER_COMPLETED:
      status = platform::kStatusSuccess;
      // The count includes the header at the start of the buffer: 512 received bytes are reported
      // as kHeaderSize + 512.
      bytes = protocol::kHeaderSize +
              static_cast<uint32_t>(transfer->actual_length);
      break;
    case LIBUSB_TRANSFER_CANCELLED:
      status = platform::kStatusCancelled;
      break;
    case LIBUSB_TRANSFER_NO_DEVICE:
      device.gone_.store(true);
      break;
    default:
      break;
  }
  // Done before the entry leaves pending_, so whoever waits for an empty list knows that each
  // OVERLAPPED has been completed.
  platform::CompleteOverlapped(read->overlapped, status, bytes);
  {
    std::lock_guard lock(device.mutex_);
    // Matched by address, as several reads might share an OVERLAPPED. `read` dangles after this.
    device.pending_.remove_if(
        [read](const PendingRead& pending) { return &pending == read; });
    if (device.pending_.empty()) device.idle_.notify_all();
  }
  libusb_free_transfer(transfer);
}

// Only asks for cancellation; the entry stays until ReadDone has run. The |= does not
// short-circuit, so every matching read is cancelled, and a transfer libusb refuses to cancel does
// not count.
bool UsbDevice::CancelPending(OVERLAPPED* overlapped) {
  bool cancelled = false;
  for (PendingRead& read : pending_)
    if (overlapped == nullptr || read.overlapped == overlapped)
      cancelled |= libusb_cancel_transfer(read.transfer) == 0;
  return cancelled;
}

// The wait releases the lock, which ReadDone needs to remove its entry. It relies on the event
// thread still running and must not be called from a completion callback, which would wait for
// itself.
void UsbDevice::EndPendingReads(std::unique_lock<std::mutex>& lock) {
  CancelPending(nullptr);
  idle_.wait(lock, [this] { return pending_.empty(); });
}

bool UsbDevice::Cancel(OVERLAPPED* overlapped) {
  std::lock_guard lock(mutex_);
  return !closed_ && CancelPending(overlapped);
}

IoStatus UsbDevice::ResetPipe() {
  {
    std::unique_lock lock(mutex_);
    EndPendingReads(lock);
  }
  // The halt is cleared after the reads have ended, as libusb requires, and without the lock
  // because the call blocks.
  const int result = libusb_clear_halt(handle_, protocol::kDataEndpoint);
  if (result == LIBUSB_ERROR_NO_DEVICE) gone_.store(true);
  return result == 0 ? IoStatus::kCompleted : IoStatus::kFailed;
}

// Setting closed_ first makes new I/O controls fail, so calls_ can only fall. A second Close
// returns false and touches nothing.
bool UsbDevice::Close() {
  {
    std::unique_lock lock(mutex_);
    if (closed_) return false;
    closed_ = true;
    // A call still running (a vendor request, say) ends first; a read it
    // posts is ended with the others.
    idle_.wait(lock, [this] { return calls_ == 0; });
    EndPendingReads(lock);
  }
  // The handle must be closed before Release: once the location is no longer held, the hub may
  // stop its event thread and replace the context.
  libusb_release_interface(handle_, kInterface);
  libusb_close(handle_);
  hub_->Release(location_);
  return true;
}

class UsbBackend final : public platform::Backend {
 public:
  const char* Name() const override { return "usb"; }
  OpenOutcome OpenMember(
      uint32_t index,
      std::shared_ptr<platform::BackendDevice>& device) override {
    return hub_->Open(index, device);
  }
  uint32_t MemberCount() override { return hub_->Count(); }

 private:
  // Shared with each opened device, so the context outlives the backend while a device still
  // refers to it.
  const std::shared_ptr<Hub> hub_ = std::make_shared<Hub>();
};

}  // namespace

// Takes comma-separated vendor:product pairs in hex and skips malformed ones without an error:
// "1234:abcd, 5:6,7" gives {0x1234, 0xabcd} and {5, 6}. Blanks are allowed around a pair but not
// beside its colon.
std::vector<DeviceId> ParseDeviceIds(std::string_view text) {
  std::vector<DeviceId> ids;
  while (!text.empty()) {
    const auto comma = text.find(',');
    const std::string_view pair = Trimmed(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view()
                                           : text.substr(comma + 1);
    const auto colon = pair.find(':');
    DeviceId id;
    if (colon != std::string_view::npos &&
        ParseHex16(pair.substr(0, colon), id.vendor) &&
        ParseHex16(pair.substr(colon + 1), id.product))
      ids.push_back(id);
  }
  return ids;
}

std::shared_ptr<platform::Backend> MakeBackend() {
  return std::make_shared<UsbBackend>();
}

}  // namespace tervola::usb
