// Impedance measurement and calibration on the wire, on scripted sample
// blocks: the fixed sequences, stopping at the first failure, and writing
// nothing unless every step succeeded.
#include <gmock/gmock.h>

#include <cmath>
#include <cstring>

#include "link/error_register.h"
#include "procedures/calibration.h"
#include "procedures/fourier.h"
#include "procedures/impedance.h"
#include "protocol/vendor_requests.h"
#include "virtual_fixture.h"

namespace tervola::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// A sample block of `scans` scans of `channels` floats: `value(k, i)`.
template <typename Value>
std::vector<uint8_t> Block(size_t scans, size_t channels, Value value) {
  // Scans follow each other with their channels interleaved, four bytes a sample: 512 scans of 16
  // channels take 32768 bytes.
  std::vector<uint8_t> bytes(scans * channels * 4);
  for (size_t k = 0; k < scans; ++k)
    for (size_t i = 0; i < channels; ++i)
      protocol::StoreF32(bytes.data() + 4 * (k * channels + i),
                         static_cast<float>(value(k, i)));
  return bytes;
}

double Sine(double amplitude, double cycles_per_256, size_t n) {
  // Ten cycles per 256 samples are 20 Hz at 512 samples a second and 10 Hz at 256, so both
  // procedures' blocks use the same 10.
  return amplitude * std::sin(procedures::kTwoPi * cycles_per_256 * n / 256.0);
}

// One step of a procedure's traffic: an I/O control and, for a vendor
// request, its bRequest and wValue.
struct Step {
  uint32_t code;
  // -1 marks a control that is no vendor request; it cannot be mistaken for a request whose value
  // is 0.
  int request = -1;
  int value = -1;
  // The matchers compare whole sequences with this, so code, request and value must all agree.
  bool operator==(const Step&) const = default;
};

Step Request(int request, int value = 0) {
  return {protocol::kIoctlVendorRequest, request, value};
}
Step Control(uint32_t code) { return {code}; }

// What a procedure sends when step `failing` of `steps` fails: the steps up
// to it, then 0xB5 after a failed transfer size control (the buffer size
// still reaches the amplifier), or the stop request after a failed start or
// read (the capture always stops).
std::vector<Step> TrafficUntilFailure(const std::vector<Step>& steps,
                                      size_t failing) {
  // `failing` counts from 0 and the failed step is itself recorded, hence the + 1.
  std::vector<Step> until(steps.begin(), steps.begin() + failing + 1);
  const Step& failed = steps[failing];
  // In the impedance sequence the transfer size control is step 5. When it fails, steps 0 to 5 are
  // followed by step 6, the 0xB5 request, and then nothing more.
  if (failed.code == protocol::kIoctlTransferSize)
    until.push_back(steps[failing + 1]);
  // A failed start skips the read and goes straight to the stop request; a failed read is followed
  // by the same request.
  if (failed.request == 0xF7 || failed.code == protocol::kIoctlBulkRead)
    until.push_back(Request(0xB8));
  return until;
}

// A procedure first stops a recording that may run and resets the pipe;
// neither result is examined.
const std::vector<Step> kEndRecording = {Request(0xB8),
                                         Control(protocol::kIoctlPipeReset)};

// The results that a procedure does not examine: the stop and the reset at
// its head, and the capture's stop request, which is sent in every case.
bool IgnoredResult(const Step& step) {
  // Matches by kind, not by position, so it covers the stop at the head as well as the one that
  // ends each capture.
  return step.request == 0xB8 || step.code == protocol::kIoctlPipeReset;
}

class ProceduresTest : public VirtualDriverTest {
 protected:
  void SetUp() override {
    VirtualDriverTest::SetUp();
    driver_->SetTimeScale(0.001);
  }

  std::vector<Step> RequestSteps() const {
    std::vector<Step> steps;
    for (const IoRecord& r : driver_->Record()) {
      // A completion belongs to a control that already has its entry; counting it would list a
      // bulk read twice.
      if (r.kind != IoRecord::Kind::kIoControl) continue;
      Step step{r.code};
      // The input of a vendor request starts with a request header. Other controls are not decoded
      // and keep -1 in both fields.
      if (r.code == protocol::kIoctlVendorRequest) {
        auto header = protocol::DecodeRequestHeader(r.input.data());
        step.request = header.request;
        step.value = header.value;
      }
      steps.push_back(step);
    }
    return steps;
  }
};

// Lets a failed match print readable steps. In hex the -1 of a plain control shows as ffffffff.
std::ostream& operator<<(std::ostream& out, const Step& s) {
  return out << std::hex << "{0x" << s.code << ", 0x" << s.request << ", 0x"
             << s.value << "}";
}

// Takes the recorded channel, not the electrode; it appears as the value of 0xC6 and 0xC7. The
// electrode itself shows in the payload of 0xD4, which the tests check separately.
std::vector<Step> ImpedanceTraffic(uint8_t channel) {
  return {
      kEndRecording[0],       kEndRecording[1],
      Request(0xB9),          Request(0xB6, 512),
      Request(0xD3, 0),       Control(protocol::kIoctlTransferSize),
      Request(0xB5, 512),     Request(0xC6, channel),
      Request(0xC7, channel), Request(0xCD, 0),
      Request(0xCA, 0),       Request(0xC8),
      Request(0xC9),          Request(0xC2, 3),
      Request(0xCB),          Request(0xD4),
      Request(0xF7),          Control(protocol::kIoctlBulkRead),
      Request(0xB8),
  };
}

TEST_F(ProceduresTest, ImpedanceSendsTheFixedSequenceAndMeasuresTheBlock) {
  HANDLE handle = OpenAmplifier();
  const double ohms = 5000.0;
  const double amplitude =
      11510.6200654253 * (ohms + 10000.0) / (1000000.0 + ohms + 10000.0);
  // The block must be queued before the measurement starts, as its single bulk read takes the
  // samples from there.
  driver_->WithLock([&, &amp = driver_->amplifier(0)] {
    amp.QueueBulkBlock(Block(
        512, 1, [&](size_t k, size_t) { return Sine(amplitude, 10, k); }));
  });
  double measured = -1;
  ASSERT_TRUE(OM_GetImpedance(handle, 17, &measured));
  EXPECT_NEAR(measured, ohms, 1.0);  // float samples
  // Electrode 17 is recorded on channel 4, so the requests name 4 while the routing payload below
  // is that of electrode 17.
  EXPECT_THAT(RequestSteps(), ElementsAreArray(ImpedanceTraffic(4)));

  EXPECT_THAT(FirstPayloadOf(0xB9), ElementsAre(4));
  EXPECT_THAT(FirstPayloadOf(0xD4),
              ElementsAre(0, 0x1D, 0, 0, 0, 0, 0x80, 0x01));
  EXPECT_THAT(FirstPayloadOf(0xCB), ElementsAre(3, 100, 0, 20, 0, 0xFF, 0x07));
  EXPECT_EQ(FirstPayloadOf(0xC8), std::vector<uint8_t>(16, 0));
  std::vector<uint8_t> unit(144, 0);
  // With the other bytes zero, these two make the first eight bytes the little-endian double 1.0.
  unit[6] = 0xF0;
  unit[7] = 0x3F;
  EXPECT_EQ(FirstPayloadOf(0xC6), unit);
  EXPECT_EQ(FirstPayloadOf(0xC7), unit);
  auto reads = IoControls(protocol::kIoctlBulkRead);
  ASSERT_EQ(reads.size(), 1u);
  // One header of 38 bytes, then 512 scans of one four-byte sample.
  EXPECT_EQ(reads[0].output_size, 38u + 4u * 512u);
}

TEST_F(ProceduresTest, ImpedanceRoutesTheElectrodeNotItsChannel) {
  HANDLE handle = OpenAmplifier();
  // Electrode 20 is recorded on channel 16, so routing by channel would send the payload of
  // electrode 16 and fail here. Electrode 4 is the case where both numbers agree.
  for (uint8_t electrode : {4, 20}) {
    driver_->ClearRecord();
    driver_->WithLock([&, &amp = driver_->amplifier(0)] {
      amp.QueueBulkBlock(Block(512, 1, [](size_t, size_t) { return 0.0; }));
    });
    double measured = 0;
    ASSERT_TRUE(OM_GetImpedance(handle, electrode, &measured));
    // A silent block is still a successful measurement; zero amplitude comes out as the formula's
    // lower end.
    EXPECT_EQ(measured, -10000.0);  // no signal
    for (const IoRecord& r : IoControls(protocol::kIoctlVendorRequest)) {
      // Picks the routing request out of the sequence by its code, so the check does not depend on
      // its position.
      if (protocol::DecodeRequestHeader(r.input.data()).request != 0xD4)
        continue;
      auto expected = procedures::EncodeRoutingPayload(
          procedures::ImpedanceRoutingWords(electrode));
      EXPECT_THAT(Payload(r), ElementsAreArray(expected));
    }
  }
}

TEST_F(ProceduresTest, ImpedanceRefusesBadArgumentsWithoutTraffic) {
  HANDLE handle = OpenAmplifier();
  link::SetLastErrorCode(link::ErrorCode::kNotImplemented);
  double measured = 7.0;
  EXPECT_FALSE(OM_GetImpedance(handle, 0, &measured));
  // Electrodes run from 1 to 20, so 0 and 21 are the nearest values outside.
  EXPECT_FALSE(OM_GetImpedance(handle, 21, &measured));
  EXPECT_FALSE(OM_GetImpedance(INVALID_HANDLE_VALUE, 1, &measured));
  EXPECT_EQ(measured, 7.0);
  EXPECT_TRUE(driver_->Record().empty());
  uint16_t code;
  char text[54];
  OM_GetLastError(&code, text);
  // The marker is still there: unlike the mode calls, this one registers no code even for an
  // invalid handle.
  EXPECT_EQ(code, 6);
}

TEST_F(ProceduresTest, AFailureAtAnyStepStopsTheMeasurementThere) {
  const auto expected = ImpedanceTraffic(1);
  for (size_t failing = 0; failing < expected.size(); ++failing) {
    SCOPED_TRACE(failing);
    // The fixture is rebuilt for each step, so neither the record nor a block left unread by an
    // aborted round reaches the next one.
    TearDown();
    SetUp();
    HANDLE handle = OpenAmplifier();
    driver_->WithLock([&, &amp = driver_->amplifier(0)] {
      amp.QueueBulkBlock(Block(512, 1, [](size_t, size_t) { return 1.0; }));
    });
    // Controls are counted from the driver's start, so the index is the count so far plus the
    // step's place in the sequence.
    driver_->FailIoControl(driver_->io_control_count() + failing);
    link::SetLastErrorCode(link::ErrorCode::kNotImplemented);
    double measured = 7.0;
    const bool ignored = IgnoredResult(expected[failing]);
    EXPECT_EQ(OM_GetImpedance(handle, 1, &measured), ignored);
    // The constant block has no part at the measured frequency, so a run that goes through gives
    // -10000; a run that stops leaves the 7.0.
    EXPECT_EQ(measured, ignored ? -10000.0 : 7.0);  // no signal at 20 Hz
    EXPECT_THAT(
        RequestSteps(),
        ElementsAreArray(ignored ? expected
                                 : TrafficUntilFailure(expected, failing)));
    uint16_t code;
    char text[54];
    OM_GetLastError(&code, text);
    EXPECT_EQ(code, 6);
  }
}

std::vector<Step> CalibrationTraffic() {
  // Differs from the impedance head in storing a table with 0xBA first and in sending 256 instead
  // of 512 with 0xB6.
  std::vector<Step> steps = {kEndRecording[0],
                             kEndRecording[1],
                             Request(0xBA),
                             Request(0xB9),
                             Request(0xB6, 256),
                             Request(0xD3, 0),
                             Control(protocol::kIoctlTransferSize),
                             Request(0xB5, 512)};
  // The two requests alternate channel by channel, 32 in all, rather than running through one kind
  // first.
  for (int channel = 1; channel <= 16; ++channel) {
    steps.push_back(Request(0xC6, channel));
    steps.push_back(Request(0xC7, channel));
  }
  // Two captures in a row. The second repeats 0xCB, the start, the read and the stop but not the
  // routing 0xD4, which is sent once. Each capture is preceded by its own mode change, 0xC0 with
  // code 1 and then 0xC1 with code 2.
  std::vector<Step> rest = {
      Request(0xCD, 0), Request(0xCA, 0), Request(0xC8),
      Request(0xC0),    Request(0xC2, 1), Request(0xCB),
      Request(0xD4),    Request(0xF7),    Control(protocol::kIoctlBulkRead),
      Request(0xB8),    Request(0xC1),    Request(0xC2, 2),
      Request(0xCB),    Request(0xF7),    Control(protocol::kIoctlBulkRead),
      Request(0xB8)};
  steps.insert(steps.end(), rest.begin(), rest.end());
  return steps;
}

class CalibrationTest : public ProceduresTest {
 protected:
  // Queues the offset block and the gain block: channel i has offset
  // `offset(i)` in the first and a 10 Hz sine of `gain(i)` in the second.
  template <typename Offset, typename Gain>
  void QueueBlocks(Offset offset, Gain gain) {
    // The order matters: the first capture reads the offset block and the second the gain block.
    driver_->WithLock([&, &amp = driver_->amplifier(0)] {
      amp.QueueBulkBlock(Block(512, 16, [&](size_t k, size_t i) {
        // The first 128 scans are not part of the offset mean; the 1e4 there would show if they
        // were.
        return k < 128 ? 1e4 : offset(i);
      }));
      amp.QueueBulkBlock(Block(512, 16, [&](size_t k, size_t i) {
        // Factors are taken from the second half, so the first 256 scans hold a value that must
        // not count.
        return k < 256 ? 1e4 : Sine(gain(i), 10, k);
      }));
    });
  }
};

TEST_F(CalibrationTest, SendsTheFixedSequenceAndReturnsTheTable) {
  HANDLE handle = OpenAmplifier();
  QueueBlocks([](size_t i) { return 0.5 * i; },
              [](size_t i) { return i == 2 ? 2000.0 : 1000.0; });
  link::SetLastErrorCode(link::ErrorCode::kNotImplemented);
  ScaleTable table;
  ASSERT_TRUE(OM_Calibrate(handle, &table));
  for (size_t i = 0; i < 16; ++i) {
    SCOPED_TRACE(i);
    // Multiples of 0.5 are exact as floats, so the offsets must match exactly. The sine samples
    // are rounded to float, so the factors below get a tolerance; channel 3 has twice the gain and
    // gives 1000 / 2000 = 0.5.
    EXPECT_EQ(table.offset[i], static_cast<float>(0.5 * i));
    EXPECT_NEAR(table.factor[i], i == 2 ? 0.5f : 1.0f, 1e-6);
  }
  EXPECT_EQ(table.factor[0], 1.0f);
  EXPECT_THAT(RequestSteps(), ElementsAreArray(CalibrationTraffic()));
  uint16_t code;
  char text[54];
  OM_GetLastError(&code, text);
  EXPECT_EQ(code, 6);  // no code of its own

  auto store = FirstPayloadOf(0xBA);
  ASSERT_EQ(store.size(), 131u);
  EXPECT_THAT(std::vector<uint8_t>(store.begin(), store.begin() + 7),
              ElementsAre(0xB4, 0, 0, 0, 0, 0x80, 0x3F));
  EXPECT_THAT(FirstPayloadOf(0xD4),
              ElementsAre(0x0F, 0x07, 0x0F, 0x07, 0x0F, 0x07, 0x0F, 0x07));
  std::vector<uint8_t> channels(16);
  for (int i = 0; i < 16; ++i) channels[i] = static_cast<uint8_t>(i + 1);
  EXPECT_EQ(FirstPayloadOf(0xB9), channels);
  auto reads = IoControls(protocol::kIoctlBulkRead);
  ASSERT_EQ(reads.size(), 2u);
  // Each capture reads 512 scans of 16 channels, 8192 samples, behind the 38 bytes of header.
  EXPECT_EQ(reads[0].output_size, 38u + 4u * 8192u);
}

TEST_F(CalibrationTest, AChannelWithoutSignalLeavesTheTableUntouched) {
  HANDLE handle = OpenAmplifier();
  // The offset block is good and just channel 10 is silent in the gain block, so offsets already
  // computed must not be handed out on their own.
  QueueBlocks([](size_t) { return 1.0; },
              [](size_t i) { return i == 9 ? 0.0 : 1000.0; });
  ScaleTable table;
  // A filled pattern and a byte comparison reveal even a partly written table.
  std::memset(&table, 0xAB, sizeof table);
  ScaleTable before = table;
  EXPECT_FALSE(OM_Calibrate(handle, &table));
  EXPECT_EQ(std::memcmp(&table, &before, sizeof table), 0);
}

TEST_F(CalibrationTest, AFailureAtAnyStepStopsTheCalibrationThere) {
  const auto expected = CalibrationTraffic();
  // The sequence has 56 steps. Step 53 is the second start: by then the offsets are measured, yet
  // the table must stay as it was.
  for (size_t failing = 0; failing < expected.size(); ++failing) {
    SCOPED_TRACE(failing);
    TearDown();
    SetUp();
    HANDLE handle = OpenAmplifier();
    QueueBlocks([](size_t) { return 1.0; }, [](size_t) { return 1000.0; });
    driver_->FailIoControl(driver_->io_control_count() + failing);
    ScaleTable table;
    std::memset(&table, 0xAB, sizeof table);
    ScaleTable before = table;
    const bool ignored = IgnoredResult(expected[failing]);
    EXPECT_EQ(OM_Calibrate(handle, &table), ignored);
    // Both directions are checked: an ignored failure must still write the table, and any other
    // must leave each byte alone.
    EXPECT_EQ(std::memcmp(&table, &before, sizeof table) == 0, !ignored);
    EXPECT_THAT(
        RequestSteps(),
        ElementsAreArray(ignored ? expected
                                 : TrafficUntilFailure(expected, failing)));
  }
}

TEST_F(CalibrationTest, NullAndInvalidHandles) {
  ScaleTable table{};
  EXPECT_FALSE(OM_Calibrate(INVALID_HANDLE_VALUE, &table));
  // A null handle passes the first check and is refused by the store.
  EXPECT_FALSE(OM_Calibrate(nullptr, &table));
  // Neither call gets as far as an I/O control, not even the stop request that heads the sequence.
  EXPECT_TRUE(driver_->Record().empty());
}

}  // namespace
}  // namespace tervola::testing
