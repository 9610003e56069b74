// libFuzzer target: any sequence of door events (opens, closes, I/O controls
// of any code with any input, output size and outcome, completions with any
// status and byte count) given to the protocol trace. The file it writes
// must stay a well-formed capture: the file header, then records whose
// lengths agree with each other and with the packet headers, ending exactly
// at the end of the file.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "fuzz_check.h"
#include "platform/observer.h"
#include "protocol/driver_interface.h"
#include "protocol/request_block.h"
#include "trace/trace.h"
#include "trace/usbpcap.h"

namespace {

using namespace tervola;
using platform::IoStatus;

// Replays fuzz-chosen door events into one observer, then walks the finished capture record by
// record. The initializer fixes one path and makes the observer once for the whole process. Each
// run removes the last file, opens the trace, feeds events until the input is used up and closes
// the trace; only then does the check read the file. The observer outlives a run, so opening and
// closing the trace file is what separates one input's records from the next.
void Check(bool condition, const char* what) {
  fuzz::Check(condition, "trace", what);
}

constexpr size_t kSlots = 4;
constexpr size_t kBufferSize = 512;

// The process id in the name keeps fuzzers running side by side from overwriting each other's
// capture.
std::filesystem::path trace_path;
std::shared_ptr<platform::IoObserver> observer;

// Adding one keeps index 0 from becoming a null handle: 0 to 3 give the handles 1 to 4, which
// serve only as labels here.
HANDLE Device(uint8_t k) { return reinterpret_cast<HANDLE>(uintptr_t{k} + 1); }

void CheckFile() {
  std::ifstream file(trace_path, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                   std::istreambuf_iterator<char>());
  const auto header = trace::EncodeFileHeader();
  Check(bytes.size() >= header.size() &&
            std::equal(header.begin(), header.end(), bytes.begin()),
        "file header");
  size_t at = header.size();
  // Each step forward is first checked against the bytes left, so the offset cannot jump past the
  // end and the loop stops exactly at the file's size.
  while (at < bytes.size()) {
    Check(bytes.size() - at >= trace::kRecordHeaderSize, "record header");
    // In a pcap record header the captured length is at byte 8 and the original length at byte 12;
    // equal values mean that no packet was cut short.
    const uint32_t stored = protocol::LoadU32(&bytes[at + 8]);
    Check(stored == protocol::LoadU32(&bytes[at + 12]), "whole record");
    at += trace::kRecordHeaderSize;
    Check(bytes.size() - at >= stored, "record within the file");
    const uint8_t* packet = &bytes[at];
    Check(stored >= trace::kPacketHeaderSize, "packet header");
    const uint16_t length = protocol::LoadU16(packet);
    Check(length == trace::kPacketHeaderSize ||
              length == trace::kControlPacketHeaderSize,
          "packet header length");
    // The 32-bit field at byte 23 counts the data after the packet header. Testing stored >=
    // length first keeps the subtraction from wrapping.
    Check(stored >= length && protocol::LoadU32(packet + 23) == stored - length,
          "data length");
    // Comparing the two conditions checks both directions: no control transfer without the longer
    // header, and no longer header on another transfer.
    Check((length == trace::kControlPacketHeaderSize) ==
              (packet[22] == trace::kTransferControl),
          "stage byte exactly for control transfers");
    at += stored;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  trace_path = std::filesystem::temp_directory_path() /
               ("tervola-fuzz-trace-" + std::to_string(getpid()) + ".pcap");
  // The path was constructed before this registration, so it is still alive when the handler runs
  // at exit.
  std::atexit([] { std::filesystem::remove(trace_path); });
  observer = trace::MakeObserver([] { return std::optional<std::string>(); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::filesystem::remove(trace_path);
  Check(trace::OpenTraceFile(trace_path.string()), "trace opens");
  FuzzedDataProvider in(data, size);
  // Each overlapped record has a buffer of its own that outlives every
  // request using it, as the door's callers guarantee.
  std::array<OVERLAPPED, kSlots> overlapped{};
  std::array<std::array<uint8_t, kBufferSize>, kSlots> buffers{};
  const uint32_t codes[] = {protocol::kIoctlVendorRequest,
                            protocol::kIoctlBulkRead, protocol::kIoctlPipeReset,
                            protocol::kIoctlTransferSize,
                            protocol::kIoctlPortQuery};
  // Drawing the device takes a byte while there is one, so the loop ends. Draws made after the
  // input runs out return the lowest value of their range.
  while (in.remaining_bytes() > 0) {
    const uint8_t device = in.ConsumeIntegralInRange<uint8_t>(0, 3);
    switch (in.ConsumeIntegralInRange(0, 3)) {
      case 0:
        observer->DeviceOpened(Device(device), in.ConsumeIntegral<uint32_t>());
        break;
      case 1:
        observer->HandleClosed(Device(device));
        break;
      case 2: {
        // A random 32-bit code would hardly ever hit a known one, so a flag chooses between any
        // code and the list.
        const uint32_t code = in.ConsumeBool() ? in.ConsumeIntegral<uint32_t>()
                                               : in.PickValueInArray(codes);
        // The range includes kSlots itself, which stands for a call without an overlapped record;
        // such a call shares buffer 0, since 4 % 4 is 0.
        const size_t slot = in.ConsumeIntegralInRange<size_t>(0, kSlots);
        OVERLAPPED* record = slot < kSlots ? &overlapped[slot] : nullptr;
        uint8_t* buffer = buffers[slot % kSlots].data();
        const uint32_t output_size =
            in.ConsumeIntegralInRange<uint32_t>(0, kBufferSize);
        std::vector<uint8_t> input =
            in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange(0, 300));
        // In place, the input lies in the same buffer that is handed over for the output, so the
        // two overlap.
        const bool in_place = in.ConsumeBool();
        if (in_place)
          std::copy_n(input.begin(),
                      std::min<size_t>(input.size(), kBufferSize), buffer);
        const void* input_at =
            in_place ? buffer : (input.empty() ? nullptr : input.data());
        const uint32_t input_size =
            in_place ? std::min<uint32_t>(input.size(), kBufferSize)
                     : static_cast<uint32_t>(input.size());
        const auto call =
            observer->IoControlIssued(Device(device), code, input_at,
                                      input_size, buffer, output_size, record);
        const IoStatus status = in.PickValueInArray(
            {IoStatus::kCompleted, IoStatus::kFailed, IoStatus::kPending});
        observer->IoControlReturned(call, buffer, output_size, status);
        break;
      }
      case 3:
        // Nothing ties the chosen record to a pending request: a completion may come unasked or
        // twice.
        observer->OverlappedCompleted(
            &overlapped[in.ConsumeIntegralInRange<size_t>(0, kSlots - 1)],
            in.ConsumeIntegral<uint32_t>(), in.ConsumeIntegral<uint32_t>());
        break;
    }
  }
  trace::CloseTraceFile();
  CheckFile();
  return 0;
}
