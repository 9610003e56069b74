// Amplifiers at the USB boundary, for tests: umockdev puts one USB device
// per virtual amplifier into an emulated sysfs and answers the usbfs ioctls
// that libusb sends from the virtual amplifier's firmware and scan stream.
// A control URB is executed as the vendor request of its setup packet and
// data; a bulk URB on 0x86 is a bulk read of its length; a discard is a
// cancel of that read; clearing the halt of 0x86 is a pipe reset. So all
// the virtual amplifier's settings (signals, faults) hold over USB too.
//
// Every URB, discard, clear halt and claim is logged with what the device
// answered (Seen), so tests check the wire on what the device saw.
//
// As usbfs does, the emulation keeps the connections to a device node (one
// per open file, of this process or another) apart: interface 0 is claimed
// by one connection at a time (EBUSY for another), a connection reaps and
// discards only its own URBs, and a closed connection's claim and URBs go.
//
// TERVOLA_EMULATED_URB_DELAY_US, when set, holds back the answer to every
// URB's submission by that many microseconds: a slow device and bus, to
// show that no test depends on the speed of the machine it runs on.
//
// The process must run with umockdev's preload library (the test binary
// links it). Make the emulation before the first open: libusb reads the
// emulated sysfs when its context starts.
#pragma once

#include <umockdev.h>

#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "virtual_amplifier/driver.h"

namespace tervola::usb_testing {

constexpr uint16_t kVendorId = 0xFEED;
constexpr uint16_t kProductId = 0x0016;
// The TERVOLA_USB text that names the emulated amplifiers.
constexpr const char* kDeviceIds = "feed:0016";

struct SeenUrb {
  enum class Kind { kControl, kBulk, kDiscard, kClearHalt, kClaim, kRelease };
  Kind kind = Kind::kControl;
  size_t amplifier = 0;  // index in the settings' amplifier order
  uint8_t endpoint = 0;
  std::vector<uint8_t> setup;  // control: the 8-byte setup packet
  uint32_t length = 0;         // the URB's data length (without the setup)
  int status = 0;              // as reaped: 0 or a negative errno
  uint32_t actual = 0;         // bytes of the data stage, as reaped
  bool reaped = false;
};

class EmulatedAmplifiers {
 public:
  // `settings`: the virtual amplifiers, as TERVOLA_VIRTUAL gives them.
  explicit EmulatedAmplifiers(const std::string& settings);
  ~EmulatedAmplifiers();
  EmulatedAmplifiers(const EmulatedAmplifiers&) = delete;
  EmulatedAmplifiers& operator=(const EmulatedAmplifiers&) = delete;

  virtual_amplifier::VirtualDriver& driver() { return *driver_; }
  std::vector<SeenUrb> Seen();
  // Unplugs amplifier `index`: its URBs in flight end with ENODEV, every
  // later ioctl fails with ENODEV.
  void Unplug(size_t index);
  // Takes amplifier `index` out of the emulated sysfs (as after an unplug),
  // once its device node is closed (WaitUntilClosed).
  void Remove(size_t index);
  // Plugs removed amplifier `index` back in: the same device, fresh from
  // its settings, in the emulated sysfs again.
  void PlugBack(size_t index);
  // Waits (at most two seconds) until umockdev has seen all but `left_open`
  // of the connections to the emulated nodes closed. umockdev's preload
  // library keeps its table of emulated file descriptors without a lock, so
  // its worker thread must be done with a connection before this thread
  // opens or closes more files (a libusb context's restart, the test bed's
  // end). True when it has.
  bool WaitUntilClosed(size_t left_open = 0);

 private:
  struct Flying;
  struct Device {
    EmulatedAmplifiers* owner = nullptr;
    size_t index = 0;
    std::string syspath;
    std::string description;  // for the emulated sysfs
    UMockdevIoctlBase* handler = nullptr;
    virtual_amplifier::VirtualAmplifier* amplifier = nullptr;
    std::shared_ptr<platform::BackendDevice> member;
    std::list<std::unique_ptr<Flying>> flying;
    // Reaped URBs whose virtual read is still pending.
    std::list<std::unique_ptr<Flying>> kept;
    bool unplugged = false;
    // The connections to the node, one reference each, until seen closed.
    std::vector<UMockdevIoctlClient*> clients;
    // The connection that holds interface 0, one reference; null when none.
    UMockdevIoctlClient* claimed_by = nullptr;
  };

  static gboolean HandleIoctl(UMockdevIoctlBase* handler,
                              UMockdevIoctlClient* client, Device* device);
  // Waits (at most two seconds) until `done()`, called with the lock held
  // once the closed connections are dropped, is true.
  template <typename Done>
  bool WaitForConnections(Done done);
  static void ClientConnected(UMockdevIoctlBase* handler,
                              UMockdevIoctlClient* client, Device* device);
  void Submit(Device& device, UMockdevIoctlClient* client,
              UMockdevIoctlData* argument);
  void Reap(Device& device, UMockdevIoctlClient* client,
            UMockdevIoctlData* argument);
  void Discard(Device& device, UMockdevIoctlClient* client,
               UMockdevIoctlData* argument);
  void ClaimOrRelease(Device& device, UMockdevIoctlClient* client,
                      gulong request, UMockdevIoctlData* argument);
  // What usbfs does when a file is closed: its claim is released and its
  // URBs are discarded. Done when the next request finds it closed.
  static void ForgetClosedConnections(Device& device);
  // Puts `device` into the emulated sysfs, served by virtual member
  // `member`.
  void Attach(Device& device, uint32_t member);
  size_t Log(SeenUrb urb);

  std::mutex mutex_;
  UMockdevTestbed* testbed_ = nullptr;
  std::shared_ptr<virtual_amplifier::VirtualDriver> driver_;
  std::chrono::microseconds urb_delay_{0};
  std::vector<std::unique_ptr<Device>> devices_;
  std::vector<SeenUrb> seen_;
};

}  // namespace tervola::usb_testing
