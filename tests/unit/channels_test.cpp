// The channel list and the bipolar and DRL tables on the wire.
#include <gmock/gmock.h>

#include "link/error_register.h"
#include "protocol/vendor_requests.h"
#include "virtual_fixture.h"
#include "wire_steps.h"

namespace tervola::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Calls the public setters on an amplifier of the virtual driver and reads back what that driver
// recorded: the number of requests, their headers and their payload bytes. The return value alone
// is not enough, since a refusal must also leave no request behind. The record keeps growing, so
// the loops that count requests clear it before each case.
class ChannelsTest : public VirtualDriverTest {};

// The accepted entries run from 0 to 16, and the list is neither sorted nor stripped of
// duplicates: {5, 5, 1} must arrive as three bytes in that order. The value 17 is tried first and
// last, so a check that looks at one end only would fail a case.
TEST_F(ChannelsTest, ChannelListGoesOutUnchangedOrNotAtAll) {
  const struct {
    const char* name;
    std::vector<uint8_t> list;
    bool sent;
  } cases[] = {
      {"empty", {}, true},
      {"with channel 0", {0, 3}, true},
      {"duplicates, unsorted", {5, 5, 1}, true},
      {"all sixteen",
       {16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1},
       true},
      {"17 first", {17, 1}, false},
      {"17 last", {1, 2, 17}, false},
  };
  HANDLE handle = OpenAmplifier();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    driver_->ClearRecord();
    EXPECT_EQ(OM_SetChannels(handle, c.list.data(),
                             static_cast<uint8_t>(c.list.size())),
              c.sent ? TRUE : FALSE);
    auto sent = IoControls(protocol::kIoctlVendorRequest);
    if (!c.sent) {
      EXPECT_THAT(sent, IsEmpty());
      // A refused list has no request to decode, and sent[0] below would index an empty vector.
      continue;
    }
    ASSERT_EQ(sent.size(), 1u);
    auto header = protocol::DecodeRequestHeader(sent[0].input.data());
    EXPECT_EQ(header.request, 0xB9);
    EXPECT_EQ(header.value, 0);
    EXPECT_EQ(header.length, c.list.size());
    EXPECT_THAT(Payload(sent[0]), ElementsAreArray(c.list));
    // The firmware side must have taken in the same list, which ties the header's length to the
    // payload it describes.
    EXPECT_EQ(driver_->amplifier(0).firmware().state().channels, c.list);
  }
}

TEST_F(ChannelsTest, CountAbove16IsRefusedBeforeAnyEntryIsRead) {
  HANDLE handle = OpenAmplifier();
  // Only one readable entry: reading a second would be caught by the
  // address sanitizer.
  const uint8_t one = 1;
  EXPECT_FALSE(OM_SetChannels(handle, &one, 17));
  // A null list is refused only when the count claims an entry; with count 0 it is a valid empty
  // list. Of the three calls just one may therefore reach the driver.
  EXPECT_FALSE(OM_SetChannels(handle, nullptr, 1));
  EXPECT_TRUE(OM_SetChannels(handle, nullptr, 0));
  EXPECT_EQ(IoControls(protocol::kIoctlVendorRequest).size(), 1u);
}

TEST_F(ChannelsTest, TablesAreSentAsSixteenBytesWhenEveryEntryIsAChannel) {
  const struct {
    const char* name;
    BOOL(TERVOLA_CALL* set)(HANDLE, ChannelMap16);
    uint8_t request;
  } kinds[] = {{"bipolar", OM_SetBipolar, 0xC8},
               {"DRL", OM_SetDRLChannel, 0xCC}};
  const ChannelMap16 zeros{};
  const ChannelMap16 pairs{{2, 1, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4}};
  // Differs from the accepted table in its last entry alone, so a check that stopped before index
  // 15 would let it through.
  ChannelMap16 last_bad = pairs;
  last_bad.entry[15] = 17;
  HANDLE handle = OpenAmplifier();
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.name);
    driver_->ClearRecord();
    EXPECT_TRUE(kind.set(handle, zeros));
    EXPECT_TRUE(kind.set(handle, pairs));
    EXPECT_FALSE(kind.set(handle, last_bad));
    auto sent = IoControls(protocol::kIoctlVendorRequest);
    // Three calls but two requests: the table with 17 in it must not be sent at all.
    ASSERT_EQ(sent.size(), 2u);
    for (const auto& record : sent) {
      auto header = protocol::DecodeRequestHeader(record.input.data());
      EXPECT_EQ(header.request, kind.request);
      EXPECT_EQ(header.length, 16);
    }
    EXPECT_THAT(Payload(sent[0]), ElementsAreArray(zeros.entry));
    EXPECT_THAT(Payload(sent[1]), ElementsAreArray(pairs.entry));
  }
}

TEST_F(ChannelsTest, InvalidHandleOrFailedRequestLeavesTheRegister) {
  AddAmplifier(1, [](AmplifierConfig& c) {
    c.failing_requests = {0xB9, 0xC8, 0xCC};
  });
  HANDLE handle = OpenAmplifier();
  // Reads back as 5 at the end, which shows that none of the six failing calls stored a code of
  // its own.
  link::SetLastErrorCode(link::ErrorCode::kInvalidMode);  // a marker
  const uint8_t list[] = {1};
  for (HANDLE h : {INVALID_HANDLE_VALUE, handle}) {
    EXPECT_FALSE(OM_SetChannels(h, list, 1));
    EXPECT_FALSE(OM_SetBipolar(h, ChannelMap16{}));
    EXPECT_FALSE(OM_SetDRLChannel(h, ChannelMap16{}));
  }
  // One set of three steps for two rounds of calls: the round with the invalid handle never gets
  // as far as a request.
  EXPECT_THAT(Steps(driver_->Record()), ElementsAre("B9", "C8", "CC"));
  EXPECT_EQ(link::LastErrorCode(), 5);
}

}  // namespace
}  // namespace tervola::testing
