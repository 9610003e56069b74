// The library over its libusb backend, against amplifiers emulated at the
// USB boundary (emulated_amplifier.h): members and opening, the vendor
// requests and bulk reads as URBs, and the faults of a USB device. The
// wire is checked on the URBs the emulated device saw.
#include "usb/usb_backend.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "emulated_amplifier.h"
#include "platform/observer.h"
#include "platform/platform.h"
#include "protocol/driver_interface.h"
#include "protocol/request_block.h"
#include "tervola.h"

namespace tervola::usb_testing {
namespace {

using Kind = SeenUrb::Kind;

// The setup packets of the vendor requests the library issued.
class SetupObserver final : public platform::IoObserver {
 public:
  void DeviceOpened(HANDLE, uint32_t) override {}
  void HandleClosed(HANDLE) override {}
  platform::ObservedCall IoControlIssued(HANDLE, uint32_t code,
                                         const void* input, uint32_t size,
                                         void*, uint32_t,
                                         const OVERLAPPED*) override {
    // The cast is harmless for other codes, because nothing is read through it until the code and
    // the size have been checked.
    const auto* in = static_cast<const uint8_t*>(input);
    // Only a vendor request starts with a setup packet; the size check keeps the copy below within
    // the caller's input.
    if (code == protocol::kIoctlVendorRequest && size >= 8) {
      // The test that reads `setups` takes the same mutex.
      std::lock_guard lock(mutex);
      setups.emplace_back(in, in + protocol::kSetupPacketSize);
    }
    // An empty ObservedCall is enough, since IoControlReturned here makes no use of it.
    return {};
  }
  void IoControlReturned(const platform::ObservedCall&, const void*, uint32_t,
                         platform::IoStatus) override {}
  void OverlappedCompleted(const OVERLAPPED*, uint32_t, uint32_t) override {}

  std::mutex mutex;
  std::vector<std::vector<uint8_t>> setups;
};

// One read posted through the library, with its own event.
struct Read {
  // The buffer has room for the read header plus `payload` bytes of scan data. The event is
  // auto-reset and starts unsignalled, so one successful Wait consumes the completion and a second
  // Wait would time out.
  explicit Read(uint32_t payload) : buffer(TERVOLA_READ_HEADER_SIZE + payload) {
    overlapped.hEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  }
  // Closes only the event; it neither cancels the read nor waits for it.
  ~Read() { CloseHandle(overlapped.hEvent); }
  // The limit turns a read that never completes into a failed check instead of a hung test.
  bool Wait(DWORD ms = 2000) {
    return WaitForSingleObject(overlapped.hEvent, ms) == WAIT_OBJECT_0;
  }
  // Says something only once the read has completed: 0 for success, otherwise a platform status
  // such as kStatusCancelled or kStatusDeviceError.
  uint32_t status() const { return static_cast<uint32_t>(overlapped.Internal); }
  std::vector<uint8_t> buffer;
  OVERLAPPED overlapped{};
};

class UsbBackendTest : public ::testing::Test {
 protected:
  // Both variables belong to the whole process, so each test starts with USB selected and the
  // virtual backend off, whatever ran before.
  void SetUp() override {
    setenv("TERVOLA_USB", kDeviceIds, 1);
    unsetenv("TERVOLA_VIRTUAL");
  }
  void TearDown() override {
    // Closes what a test left open, also after a failed ASSERT. Handles that went through Close
    // are no longer in the list, so they are not closed twice.
    for (HANDLE& handle : opened_)
      if (handle != nullptr) platform::CloseHandle(handle);
    unsetenv("TERVOLA_USB");
    unsetenv("TERVOLA_VIRTUAL");
    // Comes after the handles are closed, because they are connections to device nodes that the
    // emulation serves.
    emulated_.reset();
  }

  // Each test calls this before it opens anything.
  EmulatedAmplifiers& Emulate(const std::string& settings) {
    emulated_ = std::make_unique<EmulatedAmplifiers>(settings);
    return *emulated_;
  }
  // Records real handles only, but returns null and INVALID_HANDLE_VALUE unchanged so that a test
  // can tell "no member" from "held".
  HANDLE Keep(HANDLE handle) {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE)
      opened_.push_back(handle);
    return handle;
  }
  HANDLE OpenPort(int32_t port) { return Keep(OM_OpenDevice(port)); }
  HANDLE OpenMember(uint32_t index) {
    return Keep(platform::OpenInterfaceClassMember(index));
  }
  // Erasing first keeps TearDown from closing the handle again and makes the list's size the
  // number of connections that should remain: with two open, closing one waits until one is left.
  void Close(HANDLE handle) {
    std::erase(opened_, handle);
    platform::CloseHandle(handle);
    EXPECT_TRUE(emulated_->WaitUntilClosed(opened_.size()));
  }
  // One byte serves as both input and output of the query. A failed query gives -1, which no port
  // in a uint8_t can equal.
  static int PortOf(HANDLE handle) {
    uint8_t port = 0;
    return platform::DeviceIoControl(handle, protocol::kIoctlPortQuery, &port,
                                     1, &port, 1,
                                     nullptr) == platform::IoStatus::kCompleted
               ? port
               : -1;
  }
  // Filters a copy of the log, so moving entries out leaves the emulation's own log intact; the
  // order of the log is kept.
  std::vector<SeenUrb> Seen(Kind kind) {
    std::vector<SeenUrb> seen;
    for (SeenUrb& urb : emulated_->Seen())
      if (urb.kind == kind) seen.push_back(std::move(urb));
    return seen;
  }
  // Must be read before another export can replace the last error; the message text is dropped, as
  // the tests compare codes only.
  static uint16_t LastCode() {
    uint16_t code = 0;
    char text[54];
    OM_GetLastError(&code, text);
    return code;
  }

  // Null until the test calls Emulate.
  std::unique_ptr<EmulatedAmplifiers> emulated_;
  // The handles still open through Keep; Close relies on its size as the count of live
  // connections.
  std::vector<HANDLE> opened_;
};

TEST(DeviceIdsTest, ParsesHexPairsAndSkipsMalformedOnes) {
  using usb::DeviceId;
  // A space after the comma and hex digits of either case are accepted.
  EXPECT_EQ(usb::ParseDeviceIds("1234:5678, abcd:EF01"),
            (std::vector<DeviceId>{{0x1234, 0x5678}, {0xABCD, 0xEF01}}));
  // Each malformed item is dropped by itself: five digits, a non-hex digit, a missing half, a
  // third part and an empty item. Short numbers are fine, so 7:8 survives as 0x0007:0x0008.
  EXPECT_EQ(usb::ParseDeviceIds("12345:1,x:1,1:,:2,1:2:3,,7:8"),
            (std::vector<DeviceId>{{7, 8}}));
  EXPECT_TRUE(usb::ParseDeviceIds("").empty());
}

// The settings name port 5 before port 3, but members are ordered by port: member 0 is the second
// amplifier in the settings.
TEST_F(UsbBackendTest, MembersInPortOrderEachOpenedExclusively) {
  Emulate("amplifiers=2;amp1.port=5;amp2.port=3");
  HANDLE first = OpenMember(0);
  HANDLE second = OpenMember(1);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(PortOf(first), 3);
  EXPECT_EQ(PortOf(second), 5);
  EXPECT_EQ(OpenMember(2), nullptr);
  EXPECT_EQ(OpenMember(0), INVALID_HANDLE_VALUE);  // held by `first`

  auto claims = Seen(Kind::kClaim);
  // Still two after four attempts to open: neither the index past the end nor the second open of
  // member 0 sent a claim to a device.
  ASSERT_EQ(claims.size(), 2u);
  // Member 0 has port 3, which is index 1 in the settings' order.
  EXPECT_EQ(claims[0].amplifier, 1u);
  EXPECT_EQ(claims[0].endpoint, 0);  // interface 0
  Close(first);
  Close(second);
  EXPECT_EQ(Seen(Kind::kRelease).size(), 2u);

  HANDLE by_port = OpenPort(5);
  ASSERT_NE(by_port, nullptr);
  // Thirteen characters and the terminating NUL.
  char serial[14];
  ASSERT_TRUE(OM_GetSerial(by_port, serial, sizeof serial));
  EXPECT_STREQ(serial, "TV16-00000001");
}

TEST_F(UsbBackendTest, ControlSetupPacketsAreTheRequestBlocksFirstBytes) {
  Emulate("amplifiers=1");
  auto observer = std::make_shared<SetupObserver>();
  // Added before the open, so that requests sent while opening are in both lists and the lists can
  // be compared whole.
  ASSERT_TRUE(platform::AddObserver(observer));
  HANDLE handle = OpenPort(1);
  ASSERT_NE(handle, nullptr);
  const uint8_t channels[] = {1, 2, 5};
  EXPECT_TRUE(OM_SetSampleRate(handle, 1200));
  EXPECT_TRUE(OM_SetChannels(handle, channels, 3));
  EXPECT_TRUE(OM_SetBufferSize(handle, 16));
  EXPECT_TRUE(OM_Start(handle));
  EXPECT_TRUE(OM_Stop(handle));
  char serial[14];
  EXPECT_TRUE(OM_GetSerial(handle, serial, sizeof serial));
  platform::RemoveObserver(observer.get());

  std::vector<std::vector<uint8_t>> on_the_wire;
  for (const SeenUrb& urb : Seen(Kind::kControl)) {
    on_the_wire.push_back(urb.setup);
    EXPECT_EQ(urb.status, 0);
    // The data stage was transferred in full, with no short transfer.
    EXPECT_EQ(urb.actual, urb.length);
  }
  std::lock_guard lock(observer->mutex);
  // Six exports were called, each needing at least one request; opening may add more.
  EXPECT_GE(observer->setups.size(), 6u);
  EXPECT_EQ(on_the_wire, observer->setups);
  // The last call was OM_GetSerial: 0xC0 is a device-to-host vendor request to the device, 0xD2
  // the request, and the closing bytes 0x00, 0x01 are the little-endian length 256.
  EXPECT_EQ(on_the_wire.back(),
            (std::vector<uint8_t>{0xC0, 0xD2, 0, 0, 0, 0, 0x00, 0x01}));
}

// The data of `reads` transfers of a short recording, and the bulk URBs'
// lengths, with the amplifiers of `settings` on whichever backend the
// environment names.
std::vector<uint8_t> Record(int reads, uint32_t payload) {
  // Not registered with Keep, because the handle is closed before returning. A failure at any step
  // gives shorter or empty data, so callers check the size as well.
  HANDLE handle = OM_OpenDevice(1);
  if (handle == nullptr) return {};
  std::vector<uint8_t> data;
  if (OM_SetSampleRate(handle, 512) && OM_SetBufferSize(handle, 8) &&
      OM_Start(handle)) {
    for (int i = 0; i < reads; ++i) {
      Read read(payload);
      if (!OM_GetData(handle, read.buffer.data(),
                      static_cast<uint32_t>(read.buffer.size()),
                      &read.overlapped) ||
          !read.Wait() || read.status() != 0)
        break;
      // InternalHigh counts the header too: a full read of 512 payload bytes ends at header size +
      // 512, and this range copies just the 512.
      data.insert(data.end(), read.buffer.begin() + TERVOLA_READ_HEADER_SIZE,
                  read.buffer.begin() + read.overlapped.InternalHigh);
    }
    OM_Stop(handle);
  }
  OM_CloseDevice(&handle);
  return data;
}

TEST_F(UsbBackendTest, StreamsTheSameScansAsTheVirtualBackend) {
  // The same seed and the virtual clock on both backends make the recordings comparable byte for
  // byte.
  const std::string settings = "clock=virtual;amp1.seed=7";
  // One buffer of 8 scans of 16 channels is 512 bytes; the transfer size
  // is 1024, so a read with room for 4096 takes 1024.
  Emulate(settings);
  const std::vector<uint8_t> over_usb = Record(3, 512);
  const std::vector<uint8_t> large_over_usb = Record(1, 4096);
  auto bulk = Seen(Kind::kBulk);
  // Three reads from the first recording and one from the second, so index 3 is the large read.
  ASSERT_EQ(bulk.size(), 4u);
  EXPECT_EQ(bulk[0].length, 512u);
  EXPECT_EQ(bulk[3].length, 1024u);
  EXPECT_EQ(bulk[0].endpoint, 0x86);

  // Without TERVOLA_USB the emulated device is no member, although it is still in the sysfs, so
  // port 1 is now the virtual amplifier.
  unsetenv("TERVOLA_USB");
  setenv("TERVOLA_VIRTUAL", settings.c_str(), 1);
  // Checked separately, since two recordings that both came back empty would also compare equal.
  EXPECT_EQ(over_usb.size(), 3u * 512u);
  EXPECT_EQ(over_usb, Record(3, 512));
  EXPECT_EQ(large_over_usb, Record(1, 4096));
}

TEST_F(UsbBackendTest, StalledRequestFailsTheExportAsOnTheVirtualBackend) {
  const std::string settings = "amp1.fail=0xB6";
  Emulate(settings);
  HANDLE handle = OpenPort(1);
  ASSERT_NE(handle, nullptr);
  EXPECT_FALSE(OM_SetSampleRate(handle, 512));
  // Taken before the next export runs, to compare with the virtual backend's code below.
  const uint16_t over_usb = LastCode();
  auto control = Seen(Kind::kControl);
  ASSERT_FALSE(control.empty());
  // Byte 1 of a setup packet is the request number, so this is the request that the settings make
  // fail.
  EXPECT_EQ(control.back().setup[1], 0xB6);
  // EPIPE is how Linux reports a stalled endpoint.
  EXPECT_EQ(control.back().status, -EPIPE);
  EXPECT_TRUE(OM_SetBufferSize(handle, 8));  // the device still answers
  Close(handle);

  unsetenv("TERVOLA_USB");
  setenv("TERVOLA_VIRTUAL", settings.c_str(), 1);
  handle = OpenPort(1);
  ASSERT_NE(handle, nullptr);
  EXPECT_FALSE(OM_SetSampleRate(handle, 512));
  EXPECT_EQ(LastCode(), over_usb);
}

// With stall_after=0 no read gets data, so all four are still pending when the reset comes.
TEST_F(UsbBackendTest, PipeResetCancelsFourReadsThenClearsTheHalt) {
  Emulate("amp1.stall_after=0");
  HANDLE handle = OpenPort(1);
  ASSERT_NE(handle, nullptr);
  ASSERT_TRUE(OM_SetBufferSize(handle, 8));
  ASSERT_TRUE(OM_Start(handle));
  // Held by pointer so that each Read keeps its address while the vector grows: pending reads
  // write to its buffer and OVERLAPPED.
  std::vector<std::unique_ptr<Read>> reads;
  for (int i = 0; i < 4; ++i) {
    reads.push_back(std::make_unique<Read>(512));
    ASSERT_TRUE(OM_GetData(handle, reads.back()->buffer.data(), 38 + 512,
                           &reads.back()->overlapped));
  }
  EXPECT_FALSE(HasOverlappedIoCompleted(&reads[0]->overlapped));
  EXPECT_TRUE(OM_ResetTransfer(handle));
  for (auto& read : reads) {
    // Checked without waiting: the reset must have completed the reads by the time it returns.
    EXPECT_TRUE(HasOverlappedIoCompleted(&read->overlapped));
    EXPECT_EQ(read->status(), platform::kStatusCancelled);
  }

  // Four bulk URBs, each discarded and reaped as cancelled, and only then
  // the halt of 0x86 cleared.
  std::vector<Kind> order;
  // Claims and control requests come from opening, starting and the like and would obscure the
  // order under test.
  for (const SeenUrb& urb : emulated_->Seen())
    if (urb.kind != Kind::kControl && urb.kind != Kind::kClaim)
      order.push_back(urb.kind);
  EXPECT_EQ(order, (std::vector<Kind>{Kind::kBulk, Kind::kBulk, Kind::kBulk,
                                      Kind::kBulk, Kind::kDiscard,
                                      Kind::kDiscard, Kind::kDiscard,
                                      Kind::kDiscard, Kind::kClearHalt}));
  for (const SeenUrb& urb : Seen(Kind::kBulk)) {
    EXPECT_TRUE(urb.reaped);
    // ENOENT is the status usbfs gives a discarded URB; the caller sees it as kStatusCancelled.
    EXPECT_EQ(urb.status, -ENOENT);
  }
  EXPECT_EQ(Seen(Kind::kClearHalt).at(0).endpoint, 0x86);
}

TEST_F(UsbBackendTest, UnplugMidStreamEndsReadsWithAnErrorAndLaterCallsFail) {
  // One transfer is delivered and the next stalls, which leaves exactly one read in flight for the
  // unplug.
  EmulatedAmplifiers& emulated = Emulate("amp1.stall_after=1");
  HANDLE handle = OpenPort(1);
  ASSERT_NE(handle, nullptr);
  ASSERT_TRUE(OM_SetBufferSize(handle, 8));
  ASSERT_TRUE(OM_Start(handle));
  Read delivered(512), waiting(512);
  ASSERT_TRUE(OM_GetData(handle, delivered.buffer.data(), 38 + 512,
                         &delivered.overlapped));
  ASSERT_TRUE(
      OM_GetData(handle, waiting.buffer.data(), 38 + 512, &waiting.overlapped));
  ASSERT_TRUE(delivered.Wait());
  EXPECT_EQ(delivered.status(), 0u);
  EXPECT_FALSE(HasOverlappedIoCompleted(&waiting.overlapped));

  emulated.Unplug(0);
  ASSERT_TRUE(waiting.Wait());
  EXPECT_EQ(waiting.status(), platform::kStatusDeviceError);
  EXPECT_FALSE(OM_SetSampleRate(handle, 512));
  // Refused when it is posted, so there is no completion to wait for.
  Read after(512);
  EXPECT_FALSE(
      OM_GetData(handle, after.buffer.data(), 38 + 512, &after.overlapped));
  // The node must be closed before Remove may take the device out of the sysfs.
  Close(handle);

  emulated.Remove(0);
  EXPECT_EQ(OM_OpenDevice(1), nullptr);
}

// What another process is told when it opens the amplifier
// (open_elsewhere.cpp), or what went wrong in running it.
std::string OpenElsewhere() {
  // Runs the program with its standard output on a pipe, reads until the program ends, then checks
  // the exit status.
  int out[2];
  if (pipe(out) != 0) return "no pipe";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  char program[] = TERVOLA_OPEN_ELSEWHERE;
  char* argv[] = {program, nullptr};
  pid_t pid = 0;
  // The program inherits this environment, so TERVOLA_USB names the same amplifiers to it.
  const int spawned =
      posix_spawn(&pid, program, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // While this end stayed open here, the loop below would never see end of file.
  close(out[1]);
  std::string text;
  char chunk[256];
  for (ssize_t n; (n = read(out[0], chunk, sizeof chunk)) > 0;)
    text.append(chunk, static_cast<size_t>(n));
  close(out[0]);
  // Checked only after the pipe is drained and closed; with no child the read ends at once, and
  // there is no pid to wait for.
  if (spawned != 0) return "not started";
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "failed: " + text;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// The kernel lets one process claim the interface; the other is told the
// amplifier is busy, and the holder's reads stay its own.
TEST_F(UsbBackendTest, AnotherProcessFindsAHeldAmplifierBusy) {
  EmulatedAmplifiers& emulated = Emulate("amplifiers=1");
  EXPECT_EQ(OpenElsewhere(), "member opened, port opened");
  // The other program's connections have to be gone before this process opens the node itself.
  ASSERT_TRUE(emulated.WaitUntilClosed());
  // The first run of the other program logged claims too; they are skipped in the checks below.
  const size_t claimed_before = Seen(Kind::kClaim).size();
  HANDLE handle = OpenPort(1);
  ASSERT_NE(handle, nullptr);
  ASSERT_TRUE(OM_SetBufferSize(handle, 8));
  ASSERT_TRUE(OM_Start(handle));
  Read during(512);
  ASSERT_TRUE(
      OM_GetData(handle, during.buffer.data(), 38 + 512, &during.overlapped));

  EXPECT_EQ(OpenElsewhere(), "member held, port none");
  ASSERT_TRUE(during.Wait());
  EXPECT_EQ(during.status(), 0u);
  EXPECT_EQ(during.overlapped.InternalHigh, 38u + 512u);
  // This process's claim, then the other's, refused.
  auto claims = Seen(Kind::kClaim);
  // At least one claim from the other program must follow this process's own; it may try more than
  // once, as it opens by member and by port.
  ASSERT_GE(claims.size(), claimed_before + 2);
  EXPECT_EQ(claims[claimed_before].status, 0);
  for (size_t i = claimed_before + 1; i < claims.size(); ++i)
    EXPECT_EQ(claims[i].status, -EBUSY);

  Close(handle);
  EXPECT_EQ(OpenElsewhere(), "member opened, port opened");
}

TEST_F(UsbBackendTest, AnAmplifierPluggedBackIsListedAndRecordsAgain) {
  EmulatedAmplifiers& emulated = Emulate("clock=virtual");
  EXPECT_EQ(Record(2, 512).size(), 2u * 512u);
  HANDLE handle = OpenPort(1);
  ASSERT_NE(handle, nullptr);
  emulated.Unplug(0);
  EXPECT_FALSE(OM_SetSampleRate(handle, 512));
  Close(handle);
  // Remove needs the node closed, hence the Close before it.
  emulated.Remove(0);
  // Null rather than INVALID_HANDLE_VALUE: the amplifier is absent, not held.
  EXPECT_EQ(OpenMember(0), nullptr);

  emulated.PlugBack(0);
  EXPECT_EQ(Record(2, 512).size(), 2u * 512u);
}

TEST_F(UsbBackendTest, ADeviceGoneSinceTheCountIsNoMember) {
  EmulatedAmplifiers& emulated = Emulate("amplifiers=2");
  // Uses the backend directly, so the count and the open are separate steps and a device can
  // vanish between them.
  std::shared_ptr<platform::Backend> backend = usb::MakeBackend();
  EXPECT_EQ(backend->MemberCount(), 2u);
  emulated.Remove(1);
  std::shared_ptr<platform::BackendDevice> device;
  EXPECT_EQ(backend->OpenMember(1, device), platform::OpenOutcome::kNoMember);
  EXPECT_EQ(device, nullptr);
  EXPECT_EQ(backend->OpenMember(0, device), platform::OpenOutcome::kOpened);
  ASSERT_NE(device, nullptr);
  EXPECT_TRUE(device->Close());
  // A second close reports that there was nothing left to close.
  EXPECT_FALSE(device->Close());
}

// Each member names its backend, also while it is held; the virtual
// amplifier is there only when asked for.
TEST_F(UsbBackendTest, BothBackendsServeUsbMembersFirst) {
  // The USB amplifier has port 4 and the virtual one port 9, so a port shows which backend served
  // the member.
  Emulate("amp1.port=4");
  struct Case {
    // Null leaves the variable unset, which differs from an empty string.
    const char* usb;
    const char* virtual_settings;
    std::vector<int> ports;             // of the door's members, in order
    std::vector<std::string> backends;  // of the same members
  };
  const Case cases[] = {
      {kDeviceIds, "amp1.port=9", {4, 9}, {"usb", "virtual"}},
      {kDeviceIds, nullptr, {4}, {"usb"}},
      {nullptr, "amp1.port=9", {9}, {"virtual"}},
      {nullptr, "", {1}, {"virtual"}},  // set but empty: the default one
      {nullptr, nullptr, {}, {}},       // nothing configured: no amplifier
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.usb ? "usb " : "") +
                 (c.virtual_settings ? "virtual" : ""));
    c.usb ? setenv("TERVOLA_USB", c.usb, 1) : unsetenv("TERVOLA_USB");
    c.virtual_settings ? setenv("TERVOLA_VIRTUAL", c.virtual_settings, 1)
                       : unsetenv("TERVOLA_VIRTUAL");
    std::vector<std::string> active;
    for (uint32_t i = 0; const char* name = tervola_active_backend_name(i); ++i)
      active.push_back(name);
    EXPECT_EQ(active, c.backends);

    std::vector<HANDLE> handles;
    std::vector<int> ports;
    std::vector<std::string> backends;
    // INVALID_HANDLE_VALUE is stored as well, so the vector's size stays the next member index;
    // only null ends the loop.
    for (HANDLE h; (h = platform::OpenInterfaceClassMember(
                        static_cast<uint32_t>(handles.size()))) != nullptr;) {
      handles.push_back(h);
      ports.push_back(h == INVALID_HANDLE_VALUE ? -1 : PortOf(h));
      const char* name = tervola_backend_name(h);
      backends.push_back(name ? name : "none");
      // No case expects more than two members; this stops the loop should null never come.
      if (handles.size() > 4) break;
    }
    EXPECT_EQ(ports, c.ports);
    EXPECT_EQ(backends, c.backends);
    // Goes one past the last member on purpose, where the name must be null.
    for (uint32_t member = 0; member <= handles.size(); ++member) {
      // Starts as the opposite of the expected answer, so the call itself must set it.
      BOOL held = FALSE;
      const char* name = tervola_member_backend_name(member, &held);
      if (member == handles.size()) {
        EXPECT_EQ(name, nullptr);
        continue;
      }
      ASSERT_NE(name, nullptr);
      EXPECT_EQ(name, c.backends[member]);
      EXPECT_TRUE(held) << member;
    }
    for (HANDLE h : handles) {
      if (h != INVALID_HANDLE_VALUE) platform::CloseHandle(h);
      // A closed handle no longer names a backend.
      EXPECT_EQ(tervola_backend_name(h), nullptr);
    }
    // Closing frees the members but does not unlist them: each keeps its backend name and is no
    // longer held.
    for (uint32_t member = 0; member < handles.size(); ++member) {
      BOOL held = TRUE;
      EXPECT_NE(tervola_member_backend_name(member, &held), nullptr);
      EXPECT_FALSE(held) << member;
    }
  }
}

}  // namespace
}  // namespace tervola::usb_testing
