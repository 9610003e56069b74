// The coefficient upload: order of the argument checks, their codes, and the
// request on the wire.
#include "filters/coefficient_upload.h"

#include <gmock/gmock.h>

#include "link/error_register.h"
#include "protocol/vendor_requests.h"
#include "virtual_fixture.h"

namespace tervola::testing {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Runs the band-pass and the notch upload through the same checks by way of a table of function
// pointers, since the two differ only in their request number. Accepted calls are judged by the
// recorded request, refused ones by the code in the error register and an empty record. The
// register keeps its value between calls, so a test that expects a particular code, or none, must
// first store the marker.
class CoefficientUploadTest : public VirtualDriverTest {
 protected:
  // A code that no upload stores, so that "unchanged" can be told apart.
  void MarkErrorRegister() {
    link::SetLastErrorCode(link::ErrorCode::kInvalidMode);
  }
};

using Upload = bool (*)(HANDLE, uint8_t, const double*, uint8_t);

struct Kind {
  const char* name;
  Upload upload;
  uint8_t request;
};
// A case added to a loop over this table covers both uploads, and SCOPED_TRACE with the name tells
// which one failed.
const Kind kKinds[] = {
    {"band-pass", filters::UploadBandpassCoefficients,
     protocol::kRequestLoadBandpass},
    {"notch", filters::UploadNotchCoefficients, protocol::kRequestLoadNotch},
};

TEST_F(CoefficientUploadTest, SendsTheDoublesLittleEndianWithTheChannel) {
  HANDLE handle = OpenAmplifier();
  const double coefficients[2] = {1.0, -0.5};
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    driver_->ClearRecord();
    EXPECT_TRUE(kind.upload(handle, 0, coefficients, 2));
    auto sent = IoControls(protocol::kIoctlVendorRequest);
    ASSERT_EQ(sent.size(), 1u);
    auto header = protocol::DecodeRequestHeader(sent[0].input.data());
    EXPECT_EQ(header.request_type, 0x40);
    EXPECT_EQ(header.request, kind.request);
    EXPECT_EQ(header.value, 0);  // channel 0 is sent as it is
    // Two doubles of 8 bytes each. 1.0 is 0x3FF0000000000000 and -0.5 is 0xBFE0000000000000, so
    // with the low byte first they end in F0 3F and E0 BF.
    EXPECT_EQ(header.length, 16);
    EXPECT_THAT(Payload(sent[0]),
                ElementsAreArray<uint8_t>({0, 0, 0, 0, 0, 0, 0xF0, 0x3F,  //
                                           0, 0, 0, 0, 0, 0, 0xE0, 0xBF}));
  }
}

TEST_F(CoefficientUploadTest, CountZeroSendsAnEmptyPayload) {
  HANDLE handle = OpenAmplifier();
  // Channel 16 is the highest one accepted, and the null pointer is allowed because a count of 0
  // leaves nothing to read.
  EXPECT_TRUE(filters::UploadBandpassCoefficients(handle, 16, nullptr, 0));
  auto sent = IoControls(protocol::kIoctlVendorRequest);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(protocol::DecodeRequestHeader(sent[0].input.data()).value, 16);
  EXPECT_THAT(Payload(sent[0]), IsEmpty());
}

TEST_F(CoefficientUploadTest, RejectsInTheOrderHandleCountChannel) {
  struct Case {
    const char* name;
    bool invalid_handle;
    uint8_t channel;
    uint8_t count;
    bool null_coefficients;
    uint16_t expected_code;  // 5: the marker, left unchanged
  };
  // The first two cases break several rules at once, so the stored code reveals which check ran
  // first: 19 values for channel 17 give 3, the count's code, and not 4. Code 4 with 18 values
  // also shows that 18 still passes the count check. Null coefficients are refused without storing
  // a code.
  const Case cases[] = {
      {"handle -1 with count 19", true, 17, 19, false, 2},
      {"count 19 with channel 17", false, 17, 19, false, 3},
      {"channel 17", false, 17, 18, false, 4},
      {"null coefficients", false, 1, 18, true, 5},
  };
  HANDLE handle = OpenAmplifier();
  const double coefficients[18] = {};
  for (const Kind& kind : kKinds) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(kind.name) + ": " + c.name);
      // Set again for each case, or the code left by the previous one could pass for this one's
      // result.
      MarkErrorRegister();
      driver_->ClearRecord();
      EXPECT_FALSE(kind.upload(
          c.invalid_handle ? INVALID_HANDLE_VALUE : handle, c.channel,
          c.null_coefficients ? nullptr : coefficients, c.count));
      EXPECT_EQ(link::LastErrorCode(), c.expected_code);
      // The whole record is checked, not just the vendor requests, so a refusal may not touch the
      // driver in any way.
      EXPECT_THAT(driver_->Record(), IsEmpty());
    }
  }
}

TEST_F(CoefficientUploadTest, AFailedDriverCallStoresNoCode) {
  AddAmplifier(1, [](AmplifierConfig& config) {
    config.failing_requests.insert(protocol::kRequestLoadNotch);
  });
  HANDLE handle = OpenAmplifier();
  const double coefficients[18] = {1.0};
  MarkErrorRegister();
  EXPECT_FALSE(filters::UploadNotchCoefficients(handle, 1, coefficients, 18));
  EXPECT_EQ(link::LastErrorCode(), 5);
  // The request did go out once and was not repeated; the failure comes from the driver and not
  // from an argument check.
  EXPECT_EQ(IoControls(protocol::kIoctlVendorRequest).size(), 1u);
}

}  // namespace
}  // namespace tervola::testing
