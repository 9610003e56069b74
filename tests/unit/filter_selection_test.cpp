// Selecting catalogue filters: what goes over the wire, what is refused and
// with which code, and the catalogue copies.
#include "filters/filter_selection.h"

#include <gmock/gmock.h>

#include <cstring>
#include <thread>

#include "filter_table_fixture.h"
#include "filters/coefficient_upload.h"
#include "link/error_register.h"
#include "protocol/vendor_requests.h"
#include "virtual_fixture.h"

namespace tervola::testing {
namespace {

using ::testing::Each;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Drives SelectFilter with tables built from test files and looks at three results: its return
// value, the error register and the requests the virtual driver recorded. A selection goes through
// a FilterTable, which reads the chosen record from its file, and then through the upload function
// passed in, which sends the coefficients to one channel. Test filter k has its own values, so the
// payload tells which record was sent. A marker code put in the register beforehand shows which
// refusals leave it alone. The last test covers the calls that copy the count and descriptors out.
constexpr char kFile[] = "table.bin";

class FilterSelectionTest : public VirtualDriverTest {
 protected:
  // A code that no selection stores, so that "unchanged" can be told apart.
  void MarkErrorRegister() {
    link::SetLastErrorCode(link::ErrorCode::kInvalidMode);
  }

  FilterFiles files_;
};

TEST_F(FilterSelectionTest, IndexMinusOneSendsTheUnitSetEvenForAnEmptyTable) {
  // The little-endian bytes of 1.0 followed by 17 zero doubles: 8 + 136 = 144 bytes, the size of
  // eighteen coefficients.
  const Bytes unit_set = Bytes{0, 0, 0, 0, 0, 0, 0xF0, 0x3F} + Bytes(136, 0);
  filters::FilterTable empty(kFile, kFile);
  ASSERT_EQ(empty.GetCount(), 0);
  HANDLE handle = OpenAmplifier();
  EXPECT_TRUE(filters::SelectFilter(empty, filters::UploadBandpassCoefficients,
                                    handle, 3, -1));
  // The exports, whatever their tables hold.
  EXPECT_TRUE(OM_SetBandPass(handle, 4, -1));
  EXPECT_TRUE(OM_SetNotch(handle, 5, -1));
  auto sent = IoControls(protocol::kIoctlVendorRequest);
  ASSERT_EQ(sent.size(), 3u);
  const uint8_t requests[] = {protocol::kRequestLoadBandpass,
                              protocol::kRequestLoadBandpass,
                              protocol::kRequestLoadNotch};
  for (size_t i = 0; i < sent.size(); ++i) {
    auto header = protocol::DecodeRequestHeader(sent[i].input.data());
    EXPECT_EQ(header.request, requests[i]);
    // The three calls used channels 3, 4 and 5 in turn, so the value field must carry the channel
    // unchanged.
    EXPECT_EQ(header.value, 3 + i);
    EXPECT_THAT(Payload(sent[i]), ElementsAreArray(unit_set));
  }
}

TEST_F(FilterSelectionTest, SendsTheSelectedRecordsCoefficientsAsTheyAre) {
  files_.WriteFile(kFile, TableFile(3));
  filters::FilterTable table(kFile, kFile);
  HANDLE handle = OpenAmplifier();
  EXPECT_TRUE(filters::SelectFilter(table, filters::UploadNotchCoefficients,
                                    handle, 0, 2));
  auto sent = IoControls(protocol::kIoctlVendorRequest);
  ASSERT_EQ(sent.size(), 1u);
  auto header = protocol::DecodeRequestHeader(sent[0].input.data());
  EXPECT_EQ(header.request, protocol::kRequestLoadNotch);
  EXPECT_EQ(header.value, 0);
  const Bytes expected = CoefficientBytes(CoefficientsOf(2));
  // Coefficient 0 of filter 2 is 2.5, coefficient 17 is 19.5.
  EXPECT_THAT(Bytes(expected.begin(), expected.begin() + 8),
              ElementsAreArray(Bytes{0, 0, 0, 0, 0, 0, 0x04, 0x40}));
  EXPECT_THAT(Bytes(expected.end() - 8, expected.end()),
              ElementsAreArray(Bytes{0, 0, 0, 0, 0, 0x80, 0x33, 0x40}));
  EXPECT_THAT(Payload(sent[0]), ElementsAreArray(expected));
}

TEST_F(FilterSelectionTest, RefusesInTheOrderIndexHandleChannel) {
  files_.WriteFile(kFile, TableFile(2));
  filters::FilterTable table(kFile, kFile);
  HANDLE handle = OpenAmplifier();
  struct Case {
    const char* name;
    bool invalid_handle;
    uint8_t channel;
    int32_t index;
    uint16_t expected_code;  // 5: the marker, left unchanged
  };
  // The row with two faults fixes the order of the checks: with index 2 and handle -1 the marker 5
  // survives, so the index was refused before the handle could store 2. Index -1 needs no record
  // of the table but still meets the channel check, hence code 4 for channel 17.
  const Case cases[] = {
      {"index equal to the count", false, 1, 2, 5},
      {"index -2", false, 1, -2, 5},
      {"index out of range before handle -1", true, 1, 2, 5},
      {"handle -1", true, 1, 1, 2},
      {"channel 17", false, 17, 0, 4},
      {"channel 17 with the unit set", false, 17, -1, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MarkErrorRegister();
    driver_->ClearRecord();
    EXPECT_FALSE(filters::SelectFilter(
        table, filters::UploadBandpassCoefficients,
        c.invalid_handle ? INVALID_HANDLE_VALUE : handle, c.channel, c.index));
    EXPECT_EQ(link::LastErrorCode(), c.expected_code);
    EXPECT_THAT(driver_->Record(), IsEmpty());
  }
}

TEST_F(FilterSelectionTest, HandleMinusOneIsRefusedAfterTheFileWasRead) {
  files_.WriteFile(kFile, TableFile(2));
  filters::FilterTable table(kFile, kFile);
  EXPECT_FALSE(filters::SelectFilter(table, filters::UploadBandpassCoefficients,
                                     INVALID_HANDLE_VALUE, 1, 1));
  EXPECT_EQ(link::LastErrorCode(), 2);
  // A refused selection still replaces the table's current set; it does not roll back to the zeros
  // it started with.
  EXPECT_THAT(table.CurrentCoefficientSet(),
              ElementsAreArray(CoefficientsOf(1)));
}

TEST_F(FilterSelectionTest, AFileRemovedAfterLoadingFailsTheSelection) {
  files_.WriteFile(kFile, TableFile(2));
  filters::FilterTable table(kFile, kFile);
  files_.RemoveFile(kFile);
  HANDLE handle = OpenAmplifier();
  MarkErrorRegister();
  // Index 0 is within the count kept in memory, so the refusal comes from going back to the file,
  // and it leaves the marker in place.
  EXPECT_FALSE(filters::SelectFilter(table, filters::UploadBandpassCoefficients,
                                     handle, 1, 0));
  EXPECT_EQ(link::LastErrorCode(), 5);
  EXPECT_THAT(driver_->Record(), IsEmpty());
  EXPECT_EQ(table.GetCount(), 2);
}

TEST_F(FilterSelectionTest, ConcurrentSelectionsEachSendTheirOwnFilter) {
  // Two threads select different filters of one table, each on its own
  // channel; every request must carry its own thread's coefficients.
  files_.WriteFile(kFile, TableFile(2));
  filters::FilterTable table(kFile, kFile);
  HANDLE handle = OpenAmplifier();
  constexpr int kRounds = 1000;
  auto select = [&](uint8_t channel, int32_t index) {
    // The results are not checked in the threads; a failed selection shows later as a missing
    // request in the count of 2000.
    for (int i = 0; i < kRounds; ++i)
      filters::SelectFilter(table, filters::UploadBandpassCoefficients, handle,
                            channel, index);
  };
  std::thread first(select, 1, 0);
  std::thread second(select, 2, 1);
  first.join();
  second.join();
  auto sent = IoControls(protocol::kIoctlVendorRequest);
  ASSERT_EQ(sent.size(), 2u * kRounds);
  for (const auto& record : sent) {
    // Channel 1 selects index 0 and channel 2 index 1, so the channel in the header minus one
    // names the filter the payload must hold. The table keeps one current set for both threads, so
    // loading and taking the coefficients to send must not be split by the other thread.
    const int index =
        protocol::DecodeRequestHeader(record.input.data()).value - 1;
    ASSERT_THAT(Payload(record),
                ElementsAreArray(CoefficientBytes(CoefficientsOf(index))));
  }
}

TEST_F(FilterSelectionTest, CopiesExactlyTheCatalogue) {
  files_.WriteFile(kFile, TableFile(2));
  filters::FilterTable table(kFile, kFile);
  filters::FilterTable empty("missing.bin", "missing.bin");

  int32_t count = -1;
  EXPECT_TRUE(filters::CopyCount(table, &count));
  EXPECT_EQ(count, 2);
  EXPECT_FALSE(filters::CopyCount(table, nullptr));

  // One more element than the table has records, so that a write past the count lands in the
  // third, which must keep its 0xAB bytes.
  FilterSpec specs[3];
  std::memset(specs, 0xAB, sizeof specs);
  EXPECT_TRUE(filters::CopyDescriptors(table, specs));
  EXPECT_EQ(specs[1].value[4], static_cast<float>(DescriptorsOf(1)[4]));
  EXPECT_THAT(Bytes(reinterpret_cast<uint8_t*>(&specs[2]),
                    reinterpret_cast<uint8_t*>(&specs[3])),
              Each(0xAB));  // nothing beyond the count
  EXPECT_FALSE(filters::CopyDescriptors(table, nullptr));

  std::memset(specs, 0xAB, sizeof specs);
  EXPECT_TRUE(filters::CopyDescriptors(empty, specs));
  // Null is accepted here because there is nothing to copy; the same call fails above for a table
  // of two.
  EXPECT_TRUE(filters::CopyDescriptors(empty, nullptr));
  EXPECT_THAT(Bytes(reinterpret_cast<uint8_t*>(specs),
                    reinterpret_cast<uint8_t*>(specs + 3)),
              Each(0xAB));
}

}  // namespace
}  // namespace tervola::testing
