/*
 * Plays amplifiers on a USB bus by answering the usbfs ioctls of a client out of a VirtualDriver.
 * umockdev supplies the device nodes and passes each ioctl to HandleIoctl, which works under
 * mutex_ and hands URBs on to Submit, Reap and Discard. A control URB has its answer when Submit
 * returns; a bulk read stays in the device's `flying` list until it is reaped or its connection
 * closes. The virtual amplifier writes into a read's block while it is pending, so a block must
 * outlive its read: one that is still held moves to `kept`, and members are closed before either
 * list is cleared.
 */
#include "emulated_amplifier.h"

#include <linux/ioctl.h>
#include <linux/usbdevice_fs.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "platform/platform.h"
#include "protocol/driver_interface.h"
#include "protocol/request_block.h"
#include "virtual_amplifier/settings.h"

namespace tervola::usb_testing {
namespace {

using platform::IoStatus;
using virtual_amplifier::VirtualDriver;

// What the client is told usbfs can do. Reaping after a disconnect is among it, and HandleIoctl
// keeps to that by letting reaps through after an unplug.
constexpr uint32_t kCapabilities =
    USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION |
    USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;

// Low byte first, as descriptors store numbers: 0x1234 becomes "3412".
std::string Hex16(uint16_t value) {
  char text[5];
  std::snprintf(text, sizeof text, "%02x%02x", value & 0xFF, value >> 8);
  return text;
}

// Device descriptor, then one configuration with interface 0 (vendor
// class) and its bulk IN endpoint 0x86.
std::string Descriptors() {
  // Hex digits without separators; the literals need not end at whole bytes, as the interface
  // descriptor shows, whose byte 01 is split over two of them. The configuration's total length,
  // 1900 or 0x0019, is 9 + 9 + 7 for the configuration, interface and endpoint descriptors and has
  // to follow when one is added.
  return "12010002000000"
         "40" +
         Hex16(kVendorId) + Hex16(kProductId) +
         "0001"
         "010203"
         "01"
         "09021900010100"
         "80"
         "32"
         "090400000"
         "1ff000000"
         "070586020002"
         "00";
}

// The unsigned number an ioctl's argument points to.
unsigned ArgumentNumber(UMockdevIoctlData* argument) {
  // The argument is an address in the client, which may be another process, so the number is
  // fetched through umockdev and not by following the pointer.
  UMockdevIoctlData* data =
      umockdev_ioctl_data_resolve(argument, 0, sizeof(unsigned), nullptr);
  unsigned number = 0;
  std::memcpy(&number, data->data, sizeof number);
  umockdev_ioctl_data_unref(data);
  return number;
}

}  // namespace

// One URB the device holds: a control URB, answered at once, or a bulk read
// of the virtual amplifier.
struct EmulatedAmplifiers::Flying {
  ~Flying() { Release(); }
  // Lets the client's URB go (it has been reaped).
  void Release() {
    // The pointers are cleared below, so the destructor can call this again after a reap has
    // already done so.
    if (buffer != nullptr) umockdev_ioctl_data_unref(buffer);
    if (urb != nullptr) umockdev_ioctl_data_unref(urb);
    if (client != nullptr) g_object_unref(client);
    buffer = urb = nullptr;
    client = nullptr;
  }
  UMockdevIoctlClient* client = nullptr;  // whose URB, one reference
  UMockdevIoctlData* urb = nullptr;       // the client's URB, one reference
  UMockdevIoctlData* buffer = nullptr;    // its data, one reference
  // An index and not a pointer, because the log moves its entries as it grows.
  size_t seen = 0;                        // its entry in the log
  bool bulk = false;
  bool discarded = false;
  int status = 0;  // control: the answer's status
  uint32_t actual = 0;
  // Header and data in one; it must stay in place while the read is pending.
  std::vector<uint8_t> block;  // bulk: the read's request block
  // Its address is how the read is cancelled and asked for completion. A Flying therefore never
  // moves itself: the lists hold pointers, and only those change from one to the other.
  OVERLAPPED overlapped{};
};

EmulatedAmplifiers::EmulatedAmplifiers(const std::string& settings) {
  virtual_amplifier::DriverConfig config =
      virtual_amplifier::ParseDriverConfig(settings);
  // The URB log serves the tests; the record file, when named, the rest.
  config.keep_record = false;
  driver_ = std::make_shared<VirtualDriver>(config);
  // Text that is no number gives 0, which means no delay.
  if (const char* delay = std::getenv("TERVOLA_EMULATED_URB_DELAY_US"))
    urb_delay_ = std::chrono::microseconds(std::strtoul(delay, nullptr, 10));
  testbed_ = umockdev_testbed_new();
  for (size_t i = 0; i < config.amplifiers.size(); ++i) {
    // On the heap because its address goes to the signal handlers and must not change when
    // devices_ grows.
    auto device = std::make_unique<Device>();
    device->owner = this;
    device->index = i;
    // Device numbers start at 2, so amplifier 0 is the node bus/usb/001/002.
    const unsigned devnum = static_cast<unsigned>(i) + 2;
    const unsigned port = config.amplifiers[i].port;
    char node[32];
    std::snprintf(node, sizeof node, "bus/usb/001/%03u", devnum);
    device->handler = umockdev_ioctl_base_new();
    g_signal_connect_after(device->handler, "handle-ioctl",
                           G_CALLBACK(HandleIoctl), device.get());
    g_signal_connect(device->handler, "client-connected",
                     G_CALLBACK(ClientConnected), device.get());
    // Attached before the device is added to the testbed, so that the node has its handler by the
    // time a client can find it.
    if (!umockdev_testbed_attach_ioctl(testbed_,
                                       (std::string("/dev/") + node).c_str(),
                                       device->handler, nullptr))
      throw std::runtime_error("umockdev: cannot attach the ioctl handler");
    // Kept in the device because PlugBack adds the same description again. "bus/usb/001/" has 12
    // characters, so node + 12 is the three-digit device number.
    device->description = "P: /devices/usb1/1-" + std::to_string(port) + "\n" +
                          "N: " + node +
                          "\n"
                          "E: SUBSYSTEM=usb\n"
                          "E: DEVTYPE=usb_device\n"
                          "E: DEVNAME=/dev/" +
                          node +
                          "\n"
                          "E: BUSNUM=001\n"
                          "E: DEVNUM=" +
                          std::string(node + 12) +
                          "\n"
                          "A: busnum=1\\n\n"
                          "A: devnum=" +
                          std::to_string(devnum) +
                          "\\n\n"
                          "A: bConfigurationValue=1\\n\n"
                          "A: speed=480\\n\n"
                          "H: descriptors=" +
                          Descriptors() + "\n";
    device->syspath = "/sys/devices/usb1/1-" + std::to_string(port);
    Attach(*device, static_cast<uint32_t>(i));
    devices_.push_back(std::move(device));
  }
}

// Puts the device on the bus and opens the driver's member behind it. The member equals the
// device's index at first but not after PlugBack, which opens a newly added one. PlugBack holds
// mutex_ meanwhile, so an ioctl that comes in between waits until the member is open.
void EmulatedAmplifiers::Attach(Device& device, uint32_t member) {
  GError* error = nullptr;
  if (!umockdev_testbed_add_from_string(testbed_, device.description.c_str(),
                                        &error)) {
    std::string message = error ? error->message : "?";
    g_clear_error(&error);
    throw std::runtime_error("umockdev: " + message);
  }
  if (driver_->OpenMember(member, device.member) !=
      platform::OpenOutcome::kOpened)
    throw std::runtime_error("virtual amplifier does not open");
  device.amplifier = &driver_->amplifier(member);
}

// Waits for the clients first, for two seconds at most. After that the order matters: close the
// member, disconnect the signals that carry the device's address, and only then drop the blocks
// and references.
EmulatedAmplifiers::~EmulatedAmplifiers() {
  WaitUntilClosed();
  for (auto& device : devices_) {
    // Ends the virtual amplifier's pending reads before their blocks go.
    device->member->Close();
    g_signal_handlers_disconnect_by_data(device->handler, device.get());
    device->flying.clear();
    device->kept.clear();
    if (device->claimed_by != nullptr) g_object_unref(device->claimed_by);
    for (UMockdevIoctlClient* client : device->clients) g_object_unref(client);
  }
  g_object_unref(testbed_);
  for (auto& device : devices_) g_object_unref(device->handler);
}

// Counts the connections of all devices together. False means that more than left_open were still
// there when the time ran out.
bool EmulatedAmplifiers::WaitUntilClosed(size_t left_open) {
  return WaitForConnections([&] {
    size_t open = 0;
    for (const auto& device : devices_) open += device->clients.size();
    return open <= left_open;
  });
}

// Drops the closed connections of all devices and asks `done`, again and again, for up to two
// seconds. `done` runs with mutex_ held and at least once, so a condition that already holds
// returns without sleeping.
template <typename Done>
bool EmulatedAmplifiers::WaitForConnections(Done done) {
  // umockdev tells of no closed connection: its stream is looked at until
  // closed.
  const auto give_up =
      std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (true) {
    bool finished;
    {
      // Held in a block of its own: during the sleep below the ioctl handlers need the mutex, or
      // no client could finish and close.
      std::lock_guard lock(mutex_);
      for (auto& device : devices_)
        std::erase_if(device->clients, [](UMockdevIoctlClient* client) {
          if (umockdev_ioctl_client_get_connected(client)) return false;
          // Gives back the reference that ClientConnected took.
          g_object_unref(client);
          return true;
        });
      finished = done();
    }
    if (finished) return true;
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void EmulatedAmplifiers::ClientConnected(UMockdevIoctlBase*,
                                         UMockdevIoctlClient* client,
                                         Device* device) {
  std::lock_guard lock(device->owner->mutex_);
  device->clients.push_back(
      static_cast<UMockdevIoctlClient*>(g_object_ref(client)));
}

std::vector<SeenUrb> EmulatedAmplifiers::Seen() {
  std::lock_guard lock(mutex_);
  return seen_;
}

// The caller holds mutex_. The index returned lets Reap add the outcome to the entry later.
size_t EmulatedAmplifiers::Log(SeenUrb urb) {
  seen_.push_back(std::move(urb));
  return seen_.size() - 1;
}

// The device stays on the bus and its ioctls begin to fail with ENODEV; Remove takes it off the
// bus. The driver's lock is taken inside mutex_, in the same order as in HandleIoctl, so the two
// cannot block each other.
void EmulatedAmplifiers::Unplug(size_t index) {
  std::lock_guard lock(mutex_);
  Device& device = *devices_.at(index);
  device.unplugged = true;
  driver_->WithLock([&] { device.amplifier->Unplug(); });
}

void EmulatedAmplifiers::Remove(size_t index) {
  // Comes before the lock because the wait takes mutex_ itself.
  WaitForConnections([&] { return devices_.at(index)->clients.empty(); });
  std::lock_guard lock(mutex_);
  umockdev_testbed_remove_device(testbed_, devices_.at(index)->syspath.c_str());
}

// Gives the device a new amplifier with the old one's settings. The driver adds it at the end:
// with two amplifiers so far, the device's member becomes number 2, while its index, node and path
// stay the same.
void EmulatedAmplifiers::PlugBack(size_t index) {
  std::lock_guard lock(mutex_);
  Device& device = *devices_.at(index);
  // The old amplifier's reads end into their blocks before those go.
  device.member->Close();
  device.flying.clear();
  device.kept.clear();
  if (device.claimed_by != nullptr) g_object_unref(device.claimed_by);
  device.claimed_by = nullptr;
  // HandleIoctl only ever sets this, so without the reset the device would go on answering ENODEV.
  device.unplugged = false;
  driver_->AddAmplifier(device.amplifier->config());
  Attach(device, static_cast<uint32_t>(driver_->amplifier_count() - 1));
}

// Does for a closed connection what the kernel does when a file is closed: its claim ends and its
// URBs are dropped. umockdev does not report the close, so this runs at the start of every ioctl.
// The caller holds mutex_.
void EmulatedAmplifiers::ForgetClosedConnections(Device& device) {
  const auto closed = [](UMockdevIoctlClient* client) {
    return client != nullptr && !umockdev_ioctl_client_get_connected(client);
  };
  if (closed(device.claimed_by)) {
    g_object_unref(device.claimed_by);
    device.claimed_by = nullptr;
  }
  for (auto it = device.flying.begin(); it != device.flying.end();) {
    Flying& flying = **it;
    if (!closed(flying.client)) {
      ++it;
      continue;
    }
    // Asked before and after the cancel, since the virtual amplifier may hold on to a read even
    // then. Such a read goes to `kept`, and erasing the emptied pointer from the list frees
    // nothing.
    if (flying.bulk && !platform::IsIoComplete(&flying.overlapped))
      device.member->Cancel(&flying.overlapped);
    flying.Release();
    if (flying.bulk && !platform::IsIoComplete(&flying.overlapped))
      device.kept.push_back(std::move(*it));
    it = device.flying.erase(it);
  }
}

void EmulatedAmplifiers::ClaimOrRelease(Device& device,
                                        UMockdevIoctlClient* client,
                                        gulong request,
                                        UMockdevIoctlData* argument) {
  const unsigned interface = ArgumentNumber(argument);
  const bool claim = request == USBDEVFS_CLAIMINTERFACE;
  int error = 0;
  // The descriptors have interface 0 alone.
  if (interface != 0) {
    error = ENOENT;
  } else if (claim) {
    // A claim of one's own interface succeeds again.
    if (device.claimed_by == nullptr)
      device.claimed_by =
          static_cast<UMockdevIoctlClient*>(g_object_ref(client));
    else if (device.claimed_by != client)
      error = EBUSY;
  } else if (device.claimed_by == client) {
    g_object_unref(device.claimed_by);
    device.claimed_by = nullptr;
  } else {
    error = EINVAL;  // not claimed through this connection
  }
  SeenUrb seen;
  seen.kind = claim ? SeenUrb::Kind::kClaim : SeenUrb::Kind::kRelease;
  seen.amplifier = device.index;
  // For claims and releases this field carries the interface number.
  seen.endpoint = static_cast<uint8_t>(interface);
  // The log has errors as negative numbers, like the status of a URB; the client gets -1 and the
  // positive errno.
  seen.status = -error;
  Log(seen);
  umockdev_ioctl_client_complete(client, error ? -1 : 0, error);
}

// TRUE tells umockdev that the ioctl has been answered, FALSE that it has not been handled here.
gboolean EmulatedAmplifiers::HandleIoctl(UMockdevIoctlBase*,
                                         UMockdevIoctlClient* client,
                                         Device* device) {
  EmulatedAmplifiers& self = *device->owner;
  const gulong request = umockdev_ioctl_client_get_request(client);
  UMockdevIoctlData* argument = umockdev_ioctl_client_get_arg(client);
  // Held until the answer is given, so ioctls run one at a time, even those for different
  // amplifiers.
  std::lock_guard lock(self.mutex_);
  ForgetClosedConnections(*device);
  // An unplug the virtual amplifier plays (unplug_after) is one on USB too.
  if (!device->unplugged) {
    device->unplugged = self.driver_->WithLock(
        [device] { return device->amplifier->unplugged(); });
  }
  // Reaps go on after an unplug so that the client can collect the URBs it still has out.
  if (device->unplugged && request != USBDEVFS_REAPURBNDELAY &&
      request != USBDEVFS_REAPURB) {
    umockdev_ioctl_client_complete(client, -1, ENODEV);
    return TRUE;
  }
  switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
      UMockdevIoctlData* data =
          umockdev_ioctl_data_resolve(argument, 0, sizeof(uint32_t), nullptr);
      std::memcpy(data->data, &kCapabilities, sizeof kCapabilities);
      umockdev_ioctl_data_unref(data);
      umockdev_ioctl_client_complete(client, 0, 0);
      return TRUE;
    }
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_RELEASEINTERFACE:
      self.ClaimOrRelease(*device, client, request, argument);
      return TRUE;
    case USBDEVFS_GETDRIVER:
    case USBDEVFS_IOCTL:
      // No kernel driver is bound to the interface.
      umockdev_ioctl_client_complete(client, -1, ENODATA);
      return TRUE;
    case USBDEVFS_CLEAR_HALT: {
      const unsigned endpoint = ArgumentNumber(argument);
      SeenUrb seen;
      seen.kind = SeenUrb::Kind::kClearHalt;
      seen.amplifier = device->index;
      seen.endpoint = static_cast<uint8_t>(endpoint);
      // Logged before it is tried, so a reset that fails is seen too.
      self.Log(seen);
      uint8_t pipe = protocol::kDataEndpoint;
      const bool reset =
          endpoint == pipe &&
          device->member->IoControl(protocol::kIoctlPipeReset, &pipe, 1, &pipe,
                                    1, nullptr) == IoStatus::kCompleted;
      umockdev_ioctl_client_complete(client, reset ? 0 : -1,
                                     reset ? 0 : EINVAL);
      return TRUE;
    }
    case USBDEVFS_SUBMITURB:
      self.Submit(*device, client, argument);
      return TRUE;
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY:
      self.Reap(*device, client, argument);
      return TRUE;
    case USBDEVFS_DISCARDURB:
      self.Discard(*device, client, argument);
      return TRUE;
    default:
      return FALSE;
  }
}

// Takes a URB in. One that is refused leaves no entry in the log, since Log comes last, and
// `flying` gives its references back on the way out.
void EmulatedAmplifiers::Submit(Device& device, UMockdevIoctlClient* client,
                                UMockdevIoctlData* argument) {
  UMockdevIoctlData* urb_data =
      umockdev_ioctl_data_resolve(argument, 0, sizeof(usbdevfs_urb), nullptr);
  auto* urb = reinterpret_cast<usbdevfs_urb*>(urb_data->data);
  auto flying = std::make_unique<Flying>();
  flying->client = static_cast<UMockdevIoctlClient*>(g_object_ref(client));
  flying->urb = urb_data;
  // The client's buffer, read and written through umockdev (the client may
  // be another process); written back when the ioctl completes.
  flying->buffer = umockdev_ioctl_data_resolve(
      urb_data, G_STRUCT_OFFSET(usbdevfs_urb, buffer),
      static_cast<gsize>(std::max(urb->buffer_length, 0)), nullptr);
  auto* buffer = static_cast<uint8_t*>(flying->buffer->data);
  SeenUrb seen;
  seen.amplifier = device.index;
  seen.endpoint = urb->endpoint;
  // The buffer of a control URB starts with the 8 bytes of the setup packet, data behind them. One
  // too short even for that is refused with EINVAL at the end.
  if (urb->type == USBDEVFS_URB_TYPE_CONTROL &&
      urb->buffer_length >= static_cast<int>(protocol::kSetupPacketSize)) {
    seen.kind = SeenUrb::Kind::kControl;
    seen.setup.assign(buffer, buffer + protocol::kSetupPacketSize);
    const uint16_t length = protocol::LoadU16(buffer + protocol::kOffsetLength);
    seen.length = length;
    const bool in = buffer[0] & protocol::kRequestTypeDirectionIn;
    std::vector<uint8_t> block(protocol::kHeaderSize + length);
    protocol::EncodeVendorRequestHeader(block.data(), buffer[1],
                                        protocol::LoadU16(buffer + 2),
                                        protocol::LoadU16(buffer + 4),
                                        in ? protocol::Direction::kDeviceToHost
                                           : protocol::Direction::kHostToDevice,
                                        length);
    // The client's own setup packet replaces the encoded one, so the driver sees its request type
    // just as it was sent.
    std::memcpy(block.data(), buffer, protocol::kSetupPacketSize);
    // The buffer must hold what the setup packet announces: a length of 7 needs 15 bytes. If it is
    // shorter, the driver is not asked and the URB ends like a stalled one.
    const bool fits = urb->buffer_length >=
                      static_cast<int>(protocol::kSetupPacketSize + length);
    if (!in && fits)
      std::memcpy(block.data() + protocol::kHeaderSize,
                  buffer + protocol::kSetupPacketSize, length);
    const auto size = static_cast<uint32_t>(block.size());
    const bool done =
        fits && device.member->IoControl(protocol::kIoctlVendorRequest,
                                         block.data(), size, block.data(), size,
                                         nullptr) == IoStatus::kCompleted;
    if (done && in)
      std::memcpy(buffer + protocol::kSetupPacketSize,
                  block.data() + protocol::kHeaderSize, length);
    // The submission itself succeeds; a failed request shows as EPIPE only when the URB is reaped.
    // `actual` counts the data without the setup packet.
    flying->status = done ? 0 : -EPIPE;
    flying->actual = done ? length : 0;
  } else if (urb->type == USBDEVFS_URB_TYPE_BULK &&
             urb->endpoint == protocol::kDataEndpoint &&
             urb->buffer_length >= 0) {
    // The endpoint's interface: claimed on the way, as usbfs does, unless
    // another connection holds it.
    if (device.claimed_by != nullptr && device.claimed_by != client) {
      umockdev_ioctl_client_complete(client, -1, EBUSY);
      return;
    }
    if (device.claimed_by == nullptr)
      device.claimed_by =
          static_cast<UMockdevIoctlClient*>(g_object_ref(client));
    seen.kind = SeenUrb::Kind::kBulk;
    seen.length = static_cast<uint32_t>(urb->buffer_length);
    flying->bulk = true;
    // The driver's block has its header in front of the data: a read of 512 bytes takes 550.
    flying->block.resize(protocol::kHeaderSize + seen.length);
    const auto size = static_cast<uint32_t>(flying->block.size());
    protocol::EncodeBulkReadHeader(flying->block.data(), size);
    // Set before the call, because a zeroed Internal looks like a read that has already succeeded.
    flying->overlapped.Internal = STATUS_PENDING;
    // Only an outright failure is refused. A read that is done at once and one that is pending
    // both go into the list, and Reap tells them apart.
    if (device.member->IoControl(protocol::kIoctlBulkRead, flying->block.data(),
                                 size, flying->block.data(), size,
                                 &flying->overlapped) == IoStatus::kFailed) {
      umockdev_ioctl_client_complete(client, -1, EPIPE);
      return;
    }
  } else {
    umockdev_ioctl_client_complete(client, -1, EINVAL);
    return;
  }
  flying->seen = Log(seen);
  device.flying.push_back(std::move(flying));
  // Sleeps before the client has its answer and with mutex_ held, so the delay holds up the ioctls
  // of the other amplifiers as well.
  if (urb_delay_.count() > 0) std::this_thread::sleep_for(urb_delay_);
  umockdev_ioctl_client_complete(client, 0, 0);
}

// Hands back one URB, the first of this client's that is ready in the order of submission; a
// pending read is passed over, so a later URB may overtake it. Control URBs are always ready. Both
// kinds of reap come here and neither waits: with nothing ready the answer is EAGAIN.
void EmulatedAmplifiers::Reap(Device& device, UMockdevIoctlClient* client,
                              UMockdevIoctlData* argument) {
  for (auto it = device.flying.begin(); it != device.flying.end(); ++it) {
    Flying& flying = **it;
    if (flying.client != client) continue;
    auto* urb = reinterpret_cast<usbdevfs_urb*>(flying.urb->data);
    if (flying.bulk) {
      // A discarded URB comes back at once, as the kernel gives it back,
      // even where the virtual amplifier keeps its read (a fault it plays);
      // after an unplug every URB does.
      const bool complete = platform::IsIoComplete(&flying.overlapped);
      if (!complete && !device.unplugged && !flying.discarded) continue;
      // Asked first, so a read that completed after its discard still counts as discarded and
      // reports no data.
      if (flying.discarded) {
        flying.status = -ENOENT;
      } else if (complete &&
                 static_cast<uint32_t>(flying.overlapped.Internal) ==
                     platform::kStatusSuccess) {
        // The driver's count includes the header: 550 means 512 bytes of data.
        flying.actual = static_cast<uint32_t>(flying.overlapped.InternalHigh) -
                        protocol::kHeaderSize;
        std::memcpy(flying.buffer->data,
                    flying.block.data() + protocol::kHeaderSize, flying.actual);
      } else {
        flying.status = device.unplugged ? -ENODEV : -EPROTO;
      }
    }
    urb->status = flying.status;
    urb->actual_length = static_cast<int>(flying.actual);
    seen_[flying.seen].status = flying.status;
    seen_[flying.seen].actual = flying.actual;
    seen_[flying.seen].reaped = true;
    UMockdevIoctlData* pointer =
        umockdev_ioctl_data_resolve(argument, 0, sizeof(void*), nullptr);
    // The client gets the address of its own URB back, which is how it knows which one is done.
    // This needs flying.urb and so has to come before Release.
    umockdev_ioctl_data_set_ptr(pointer, 0, flying.urb);
    umockdev_ioctl_data_unref(pointer);
    flying.Release();
    // A read the virtual amplifier still holds keeps its block until it
    // ends (at the latest when the member closes).
    if (flying.bulk && !platform::IsIoComplete(&flying.overlapped))
      device.kept.push_back(std::move(*it));
    device.flying.erase(it);
    umockdev_ioctl_client_complete(client, 0, 0);
    return;
  }
  // After an unplug every URB of the client is ready, so getting here means that none is left, and
  // ENODEV tells it to stop.
  umockdev_ioctl_client_complete(client, -1,
                                 device.unplugged ? ENODEV : EAGAIN);
}

void EmulatedAmplifiers::Discard(Device& device, UMockdevIoctlClient* client,
                                 UMockdevIoctlData* argument) {
  // The argument is the URB's address in the client. It is only compared with the addresses of the
  // URBs held, never followed.
  gulong address = 0;
  std::memcpy(&address, argument->data, sizeof address);
  for (auto& flying : device.flying) {
    if (flying->client != client || flying->urb->client_addr != address)
      continue;
    SeenUrb seen;
    // The attempt is logged even when it comes too late and is answered with EINVAL below.
    seen.kind = SeenUrb::Kind::kDiscard;
    seen.amplifier = device.index;
    seen.endpoint = seen_[flying->seen].endpoint;
    Log(seen);
    // One that is done but not yet reaped can no longer be discarded.
    if (!flying->bulk || platform::IsIoComplete(&flying->overlapped)) break;
    // The URB stays in the list after this; the client must still reap it and then sees ENOENT.
    flying->discarded = true;
    device.member->Cancel(&flying->overlapped);
    umockdev_ioctl_client_complete(client, 0, 0);
    return;
  }
  umockdev_ioctl_client_complete(client, -1, EINVAL);
}

}  // namespace tervola::usb_testing
