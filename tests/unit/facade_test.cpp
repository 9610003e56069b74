// The C interface stops every exception of the core: the export fails as
// any failure does, the error register keeps its code, and the library
// goes on working.
#include <gmock/gmock.h>

#include <new>
#include <optional>
#include <vector>

#include "link/error_register.h"
#include "virtual_fixture.h"

namespace tervola::testing {
namespace {

class FacadeTest : public VirtualDriverTest {};

TEST_F(FacadeTest, AnExportWhoseCoreThrowsFailsAndTheLibraryGoesOn) {
  HANDLE handle = OpenAmplifier();
  VirtualAmplifier& amp = driver_->amplifier(0);
  driver_->WithLock([&] {
    amp.SetBlockSource([](const virtual_amplifier::FirmwareState&, uint32_t)
                           -> std::optional<std::vector<uint8_t>> {
      throw std::bad_alloc();
    });
    return 0;
  });
  link::SetLastErrorCode(link::ErrorCode::kInvalidMode);

  std::vector<uint8_t> buffer(protocol::kHeaderSize + 64);
  OVERLAPPED overlapped{};
  overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  EXPECT_FALSE(OM_GetData(handle, buffer.data(),
                          static_cast<uint32_t>(buffer.size()), &overlapped));
  // A procedure reaches the same core through its capture.
  double ohms = -1;
  EXPECT_FALSE(OM_GetImpedance(handle, 1, &ohms));
  EXPECT_EQ(ohms, -1);
  EXPECT_EQ(link::LastErrorCode(),
            static_cast<uint16_t>(link::ErrorCode::kInvalidMode));

  driver_->WithLock([&] {
    amp.SetBlockSource(nullptr);
    return 0;
  });
  EXPECT_TRUE(OM_SetSampleRate(handle, 256));
  uint8_t mode = 0xFF;
  EXPECT_TRUE(OM_GetMode(handle, &mode));
  CloseHandle(overlapped.hEvent);
}

}  // namespace
}  // namespace tervola::testing
