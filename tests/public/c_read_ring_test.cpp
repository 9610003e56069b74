// The read ring's C interface on the virtual amplifier: the read size it
// gives out, blocks in place and aligned, an unplug reported in the order
// of the reads, a stalled read ended, and what it does with nonsense.
#include <cstdint>
#include <cstring>
#include <vector>

#include "public_fixture.h"
#include "tervola_read_ring.h"

namespace tervola::public_testing {
namespace {

constexpr uint16_t kScansPerRead = 64;

class CReadRingTest : public PublicTest {
 protected:
  // A ring of `reads` reads on channel 1 at 512 Hz in reads of 64 scans,
  // started with `settings` (the amplifier kept in handle_); nullptr when
  // either could not be had.
  tervola_read_ring* StartedRing(const std::string& settings, uint32_t reads) {
    Configure(settings);
    handle_ = Open();
    const uint8_t channel = 1;
    if (handle_ == nullptr || !OM_SetSampleRate(handle_, 512) ||
        !OM_SetChannels(handle_, &channel, 1) ||
        !OM_SetBufferSize(handle_, kScansPerRead) || !OM_Start(handle_))
      return nullptr;
    return tervola_read_ring_create(
        handle_, reads, TERVOLA_READ_HEADER_SIZE + 4 * kScansPerRead);
  }

  HANDLE handle_ = nullptr;
};

TEST(CReadRingSizeTest, AReadHoldsTheWholeTransferOrTheWholeBlock) {
  const struct {
    uint16_t scans;
    uint32_t values;
    uint32_t bytes;
  } cases[] = {
      {1, 1, 38 + 512},           // the transfer's granule
      {8, 16, 38 + 1024},         // 512 bytes of scans: the next granule
      {512, 16, 38 + 33280},      // the transfer is above the block
      {512, 32, 38 + 65536},      // wider scans: the block is larger
      {65535, 16, 38 + 4194304},  // the largest buffer
      {0, 16, 0},                 // no buffer
      {16, 0, 0},                 // no values
      {65535, 1u << 20, 0},       // beyond 32 bits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.scans << " x " << c.values);
    EXPECT_EQ(tervola_read_ring_read_bytes(c.scans, c.values), c.bytes);
  }
}

TEST_F(CReadRingTest, BlocksLieAlignedInTheRingUntilTheirReadIsPostedAgain) {
  tervola_read_ring* ring = StartedRing("clock=virtual", 2);
  ASSERT_NE(ring, nullptr);
  ASSERT_TRUE(tervola_read_ring_post_all(ring));
  EXPECT_EQ(tervola_read_ring_posted(ring), 2u);
  std::vector<const float*> places;
  for (int k = 0; k < 4; ++k) {
    tervola_read_block block;
    ASSERT_EQ(tervola_read_ring_next(ring, 3000, &block), TERVOLA_READ_SAMPLES);
    EXPECT_EQ(block.status, TERVOLA_READ_SAMPLES);
    EXPECT_EQ(block.bytes, 4u * kScansPerRead);
    EXPECT_EQ(block.error, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block.samples) % alignof(float), 0u);
    places.push_back(block.samples);
    EXPECT_EQ(tervola_read_ring_idle(ring), 1u);
    ASSERT_TRUE(tervola_read_ring_post(ring));
  }
  // Two buffers, taken in turn.
  EXPECT_NE(places[0], places[1]);
  EXPECT_EQ(places[0], places[2]);
  EXPECT_EQ(places[1], places[3]);
  tervola_read_ring_destroy(ring);
  EXPECT_TRUE(OM_Stop(handle_));
}

TEST_F(CReadRingTest, AnUnplugEndsTheStreamAfterTheBlocksBeforeIt) {
  // Two reads' worth of scans, then the amplifier is gone: the reads still
  // in flight fail, those posted afterwards are turned down, each reported
  // in its turn after the blocks before it.
  tervola_read_ring* ring =
      StartedRing("clock=virtual;amp1.unplug_after=128", 3);
  ASSERT_NE(ring, nullptr);
  tervola_read_ring_post_all(ring);
  std::vector<int32_t> statuses;
  tervola_read_block block;
  while (tervola_read_ring_next(ring, 3000, &block) != TERVOLA_READ_NONE) {
    statuses.push_back(block.status);
    if (block.status == TERVOLA_READ_SAMPLES) {
      tervola_read_ring_post(ring);
    } else {
      EXPECT_EQ(block.samples, nullptr);
      EXPECT_EQ(block.bytes, 0u);
    }
    ASSERT_LT(statuses.size(), 10u);
  }
  ASSERT_GE(statuses.size(), 3u);
  EXPECT_EQ(statuses[0], TERVOLA_READ_SAMPLES);
  EXPECT_EQ(statuses[1], TERVOLA_READ_SAMPLES);
  for (size_t k = 2; k < statuses.size(); ++k)
    EXPECT_TRUE(statuses[k] == TERVOLA_READ_FAILED ||
                statuses[k] == TERVOLA_READ_REFUSED)
        << "read " << k << ": " << statuses[k];
  // The last block's read was posted again after the unplug.
  EXPECT_EQ(statuses.back(), TERVOLA_READ_REFUSED);
  tervola_read_ring_destroy(ring);
}

TEST_F(CReadRingTest, AStalledReadIsEndedByThePipeReset) {
  tervola_read_ring* ring = StartedRing("clock=virtual;amp1.stall_after=1", 2);
  ASSERT_NE(ring, nullptr);
  ASSERT_TRUE(tervola_read_ring_post_all(ring));
  EXPECT_EQ(tervola_read_ring_next(ring, 3000, nullptr), TERVOLA_READ_SAMPLES);
  tervola_read_block block;
  EXPECT_EQ(tervola_read_ring_next(ring, 10, &block), TERVOLA_READ_PENDING);
  EXPECT_EQ(block.samples, nullptr);
  EXPECT_EQ(tervola_read_ring_posted(ring), 1u);
  EXPECT_EQ(tervola_read_ring_end_reads(ring, 2000), 0u);
  EXPECT_EQ(tervola_read_ring_next(ring, 0, &block), TERVOLA_READ_FAILED);
  EXPECT_EQ(block.error, uint32_t{ERROR_OPERATION_ABORTED});
  tervola_read_ring_destroy(ring);
  EXPECT_TRUE(OM_Stop(handle_));
}

TEST(CReadRingMisuseTest, NonsenseIsRefusedWithoutHarm) {
  EXPECT_EQ(tervola_read_ring_create(INVALID_HANDLE_VALUE, 0, 1000), nullptr);
  EXPECT_EQ(tervola_read_ring_create(INVALID_HANDLE_VALUE, 1,
                                     TERVOLA_READ_HEADER_SIZE - 1),
            nullptr);
  tervola_read_block block;
  std::memset(&block, 0xAB, sizeof block);
  EXPECT_EQ(tervola_read_ring_next(nullptr, 0, &block), TERVOLA_READ_NONE);
  EXPECT_EQ(block.samples, nullptr);
  EXPECT_FALSE(tervola_read_ring_post(nullptr));
  EXPECT_FALSE(tervola_read_ring_post_all(nullptr));
  EXPECT_EQ(tervola_read_ring_end_reads(nullptr, 0), 0u);
  EXPECT_EQ(tervola_read_ring_posted(nullptr), 0u);
  tervola_read_ring_destroy(nullptr);
  // A ring on a handle that is no amplifier: each read turned down, and
  // reported so.
  tervola_read_ring* ring =
      tervola_read_ring_create(INVALID_HANDLE_VALUE, 2, 1000);
  ASSERT_NE(ring, nullptr);
  EXPECT_FALSE(tervola_read_ring_post_all(ring));
  EXPECT_EQ(tervola_read_ring_next(ring, 0, &block), TERVOLA_READ_REFUSED);
  EXPECT_EQ(tervola_read_ring_next(ring, 0, &block), TERVOLA_READ_REFUSED);
  EXPECT_EQ(tervola_read_ring_next(ring, 0, &block), TERVOLA_READ_NONE);
  tervola_read_ring_destroy(ring);
}

}  // namespace
}  // namespace tervola::public_testing
