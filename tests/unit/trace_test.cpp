// What the protocol trace writes for each kind of I/O control, read back
// from the file.
#include "trace/trace.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "link/transport.h"
#include "protocol/vendor_requests.h"
#include "trace/usbpcap.h"
#include "virtual_fixture.h"

namespace tervola::testing {
namespace {

// The fields of one record that the trace sets.
struct Stage {
  // Ties the records of one control together: its submission and its completion carry the same
  // number.
  uint64_t irp_id;
  uint16_t function;
  // False for a record on the way to the device, true for one on the way back.
  bool completion;
  uint32_t status;
  uint16_t device;
  uint8_t endpoint;
  uint8_t transfer;
  int stage;  // -1 without a stage byte
  std::vector<uint8_t> data;
};

// Walks the file record by record: a record header with the packet length at byte 8, then a packet
// made of its own header and the data. Checks use EXPECT because ASSERT needs a function that
// returns void.
std::vector<Stage> ReadTrace(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                             std::istreambuf_iterator<char>());
  std::vector<Stage> stages;
  EXPECT_GE(bytes.size(), trace::kFileHeaderSize);
  size_t at = trace::kFileHeaderSize;
  // Ends when no complete record header is left. Spare bytes then keep `at` below the file size,
  // which the check after the loop reports.
  while (at + trace::kRecordHeaderSize <= bytes.size()) {
    const uint32_t length = protocol::LoadU32(&bytes[at + 8]);
    const uint8_t* p = &bytes[at + trace::kRecordHeaderSize];
    at += trace::kRecordHeaderSize + length;
    // `at` already points past the end here, so leaving the loop makes the check below fail
    // instead of reading bytes that are not there.
    if (at > bytes.size()) break;
    const uint16_t header_length = protocol::LoadU16(p);
    Stage s;
    // The 64-bit number is stored low half first.
    s.irp_id = protocol::LoadU32(p + 2) | uint64_t{protocol::LoadU32(p + 6)}
                                              << 32;
    s.status = protocol::LoadU32(p + 10);
    s.function = protocol::LoadU16(p + 14);
    s.completion = (p[16] & 1) != 0;
    s.device = protocol::LoadU16(p + 19);
    s.endpoint = p[21];
    s.transfer = p[22];
    // Only control packets have the longer header that ends in a stage byte. Packets of other
    // kinds have data at that position.
    s.stage = header_length == trace::kControlPacketHeaderSize ? p[27] : -1;
    EXPECT_EQ(protocol::LoadU32(p + 23), length - header_length);
    s.data.assign(p + header_length, p + length);
    stages.push_back(s);
  }
  EXPECT_EQ(at, bytes.size()) << "a record runs past the end";
  return stages;
}

class TraceTest : public VirtualDriverTest {
 protected:
  void SetUp() override {
    VirtualDriverTest::SetUp();
    // The process number keeps test processes that run side by side from sharing a file.
    path_ = (std::filesystem::temp_directory_path() /
             ("tervola-trace-test-" + std::to_string(::getpid()) + ".pcap"))
                .string();
  }
  void TearDown() override {
    // The trace is closed first so that nothing is written to the file once it is removed.
    trace::CloseTraceFile();
    std::filesystem::remove(path_);
    VirtualDriverTest::TearDown();
  }

  // Posts a bulk read into `buffer`.
  platform::IoStatus PostRead(std::vector<uint8_t>& buffer,
                              OVERLAPPED& overlapped) {
    // The request header sits at the start of the same buffer that receives the data, so it has to
    // be written again before every read.
    protocol::EncodeBulkReadHeader(buffer.data(),
                                   static_cast<uint32_t>(buffer.size()));
    return platform::DeviceIoControl(
        handle_, protocol::kIoctlBulkRead, buffer.data(),
        static_cast<uint32_t>(buffer.size()), buffer.data(),
        static_cast<uint32_t>(buffer.size()), &overlapped);
  }

  std::string path_;
};

TEST_F(TraceTest, EachStageOfEveryControlIsOneRecord) {
  // Opened before the first control is sent, so numbering starts at 1 with the channel request
  // below.
  ASSERT_TRUE(trace::OpenTraceFile(path_));
  AddAmplifier();
  VirtualAmplifier& amp =
      AddAmplifier(2, [](AmplifierConfig& c) { c.failing_requests = {0xB6}; });
  // Members count from 0, so 1 is the second amplifier. With two of them present, the device
  // number in the records must follow the handle.
  handle_ = platform::OpenInterfaceClassMember(1);  // device 2
  ASSERT_NE(handle_, nullptr);

  uint8_t out[2] = {0x05, 0x07};
  ASSERT_TRUE(link::SendVendorRequest(handle_, protocol::kRequestSetChannels, 2,
                                      0, protocol::Direction::kHostToDevice,
                                      out, 2));
  // Any value but the answer will do: the data record must show the 0x01 that came back, not what
  // the buffer held before.
  uint8_t mode = 0xEE;
  ASSERT_TRUE(link::SendVendorRequest(handle_, protocol::kRequestReadMode, 0, 0,
                                      protocol::Direction::kDeviceToHost, &mode,
                                      1));
  EXPECT_FALSE(
      link::SendCommand(handle_, protocol::kRequestSetSampleRate, 512));

  uint8_t size_record[protocol::kTransferSizeRecordSize];
  protocol::EncodeTransferSizeRecord(size_record, 1024);
  platform::DeviceIoControl(handle_, protocol::kIoctlTransferSize, size_record,
                            sizeof size_record, size_record, sizeof size_record,
                            nullptr);

  OVERLAPPED overlapped{};
  overlapped.hEvent = platform::CreateAutoResetEvent();
  // Room for 4 bytes, of which the block fills 3, so the trace must record the bytes received and
  // not the size of the buffer.
  std::vector<uint8_t> buffer(protocol::kHeaderSize + 4);
  ASSERT_EQ(PostRead(buffer, overlapped), platform::IoStatus::kPending);
  // Completes the first read before returning, which is why the next line may use the same buffer
  // and overlapped record again.
  driver_->WithLock([&] { amp.QueueBulkBlock({1, 2, 3}); });
  ASSERT_EQ(PostRead(buffer, overlapped), platform::IoStatus::kPending);
  uint8_t endpoint = protocol::kDataEndpoint;
  // The second read is still waiting. The reset therefore ends it while its own control is under
  // way, and the two controls interleave in the trace: 6 sent, 7 sent, 6 completed, 7 completed.
  platform::DeviceIoControl(handle_, protocol::kIoctlPipeReset, &endpoint, 1,
                            nullptr, 0, nullptr);
  uint8_t port = 0;
  platform::DeviceIoControl(handle_, protocol::kIoctlPortQuery, &port, 1, &port,
                            1, nullptr);
  // Closed only now, when the reset has ended the last read that could signal it.
  platform::CloseHandle(overlapped.hEvent);

  const std::vector<uint8_t> none;
  // Bit 7 of an endpoint address means towards the host, so a control request that reads is listed
  // under 0x80 and one that writes under 0x00.
  const uint8_t in = 0x80, ep0 = 0x00, ep6 = 0x86;
  struct Expected {
    uint64_t irp;
    uint16_t function;
    bool completion;
    uint32_t status;
    uint8_t endpoint;
    uint8_t transfer;
    int stage;
    std::vector<uint8_t> data;
  };
  // Stage 0 holds the 8-byte setup packet: type, request, then value, index and length with the
  // low byte first, so sample rate 512 appears as 0, 2. Data sent is a record on the way out, data
  // received one on the way back, and stage 2 closes the control. A control without data, like
  // number 3, has just two records.
  const std::vector<Expected> expected = {
      {1, 0x0017, false, 0, ep0, 2, 0, {0x40, 0xB9, 2, 0, 0, 0, 2, 0}},
      {1, 0x0017, false, 0, ep0, 2, 1, {0x05, 0x07}},
      {1, 0x0017, true, 0, ep0, 2, 2, none},
      {2, 0x0017, false, 0, in, 2, 0, {0xC0, 0xCF, 0, 0, 0, 0, 1, 0}},
      {2, 0x0017, true, 0, in, 2, 1, {0x01}},
      {2, 0x0017, true, 0, in, 2, 2, none},
      {3, 0x0017, false, 0, ep0, 2, 0, {0x40, 0xB6, 0, 2, 0, 0, 0, 0}},
      {3, 0x0017, true, 0xC0000004, ep0, 2, 2, none},
      {4, 0x0F38, false, 0, ep6, 0xFE, -1, {0x00, 0x04, 0x00, 0x00}},
      {4, 0x0F38, true, 0, ep6, 0xFE, -1, none},
      {5, 0x0009, false, 0, ep6, 3, -1, none},
      {5, 0x0009, true, 0, ep6, 3, -1, {1, 2, 3}},
      {6, 0x0009, false, 0, ep6, 3, -1, none},
      {7, 0x0030, false, 0, ep6, 0xFE, -1, none},
      {6, 0x0009, true, 0xC0010000, ep6, 3, -1, none},
      {7, 0x0030, true, 0, ep6, 0xFE, -1, none},
      {8, 0x0F10, false, 0, ep0, 0xFE, -1, none},
      {8, 0x0F10, true, 0, ep0, 0xFE, -1, {2}},
  };
  // The trace is still open here, so each record has to reach the file as it is written and not
  // only on closing.
  const std::vector<Stage> stages = ReadTrace(path_);
  ASSERT_EQ(stages.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("record " + std::to_string(i + 1));
    const Expected& e = expected[i];
    const Stage& s = stages[i];
    EXPECT_EQ(s.irp_id, e.irp);
    EXPECT_EQ(s.function, e.function);
    EXPECT_EQ(s.completion, e.completion);
    EXPECT_EQ(s.status, e.status);
    EXPECT_EQ(s.device, 2);
    EXPECT_EQ(s.endpoint, e.endpoint);
    EXPECT_EQ(s.transfer, e.transfer);
    EXPECT_EQ(s.stage, e.stage);
    EXPECT_EQ(s.data, e.data);
  }
}

TEST_F(TraceTest, AFileThatCannotBeWrittenLeavesTheTraceOff) {
  OpenAmplifier();
  // A folder that does not exist, and a device that takes no byte.
  for (const std::string& path :
       {path_ + ".missing/trace.pcap", std::string("/dev/full")}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(trace::OpenTraceFile(path));
    EXPECT_FALSE(trace::IsOn());
    // Reset for each path, so the 1 below must come from the device: requests go on working when
    // the trace could not be opened.
    uint8_t mode = 0;
    EXPECT_TRUE(link::SendVendorRequest(handle_, protocol::kRequestReadMode, 0,
                                        0, protocol::Direction::kDeviceToHost,
                                        &mode, 1));
    EXPECT_EQ(mode, 1);
  }
}

// Gives an empty string for a file that cannot be opened, so compare with text that is not empty.
std::string Contents(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

void Put(const std::string& path, const std::string& text) {
  // The stream is a temporary, so the text is written out and the file closed by the end of this
  // statement.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A file that is neither new, nor empty, nor an earlier trace is never
// written, and a link is never followed.
TEST_F(TraceTest, OnlyANewFileOrAnEarlierTraceIsWritten) {
  OpenAmplifier();
  const std::string target = path_ + ".txt";
  const std::string fifo = path_ + ".fifo";
  Put(target, "precious");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // With a reader, a FIFO could be opened for writing at once.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  // O_NONBLOCK lets this open return at once; otherwise it would wait for a writer.
  ASSERT_GE(reader, 0);
  const struct {
    const char* name;
    std::string path;
  } cases[] = {{"another file", target},
               {"a link to another file", path_},
               {"a dangling link", path_ + ".dangling"},
               {"a FIFO", fifo}};
  // Puts the link at path_ itself, so TearDown removes the link and not the file it points to.
  std::filesystem::create_symlink(target, path_);
  std::filesystem::create_symlink(path_ + ".nowhere", path_ + ".dangling");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(trace::OpenTraceFile(c.path));
    EXPECT_FALSE(trace::IsOn());
  }
  EXPECT_EQ(Contents(target), "precious");
  // Opening through the dangling link would have created its target.
  EXPECT_FALSE(std::filesystem::exists(path_ + ".nowhere"));
  char byte;
  // Without a writer the read gives 0, and with one that sent nothing it gives -1, so either is
  // accepted.
  EXPECT_LE(read(reader, &byte, 1), 0);  // nothing went into the FIFO
  close(reader);
  for (const char* suffix : {".txt", ".fifo", ".dangling"})
    std::filesystem::remove(path_ + suffix);
}

TEST_F(TraceTest, AnEmptyFileOrAnEarlierTraceIsAppendedTo) {
  OpenAmplifier();
  // The file exists with no bytes, so the first session has to add the file header and the second
  // must not. A second header would be read as a record and break the walk in ReadTrace.
  Put(path_, "");
  uint8_t mode = 0;
  for (int session = 0; session < 2; ++session) {
    ASSERT_TRUE(trace::OpenTraceFile(path_));
    ASSERT_TRUE(link::SendVendorRequest(handle_, protocol::kRequestReadMode, 0,
                                        0, protocol::Direction::kDeviceToHost,
                                        &mode, 1));
    trace::CloseTraceFile();
  }
  // One file header, then both sessions' three stages each.
  const std::vector<Stage> stages = ReadTrace(path_);
  // Each session sends one reading request: setup, data and completion.
  ASSERT_EQ(stages.size(), 6u);
  // Compares what was traced but not the control numbers, so the test does not fix whether a new
  // session starts counting again.
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(stages[3 + i].function, stages[i].function);
    EXPECT_EQ(stages[3 + i].data, stages[i].data);
  }
}

}  // namespace
}  // namespace tervola::testing
