// libFuzzer target: any bytes as the block that the amplifier sends back on
// the data pipe for a scaling table read. OM_GetScale must deliver exactly
// the table in the block's first 128 bytes (bytes the block lacks read as
// zero), bit for bit, whatever they hold.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_check.h"
#include "platform/platform.h"
#include "protocol/payloads.h"
#include "virtual_amplifier/driver.h"
#include "virtual_amplifier/virtual_backend.h"

namespace {

using namespace tervola;
using fuzz::Check;

std::shared_ptr<virtual_amplifier::VirtualDriver> driver;
HANDLE handle = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  virtual_amplifier::DriverConfig config;
  config.amplifiers = {virtual_amplifier::DefaultAmplifier(1)};
  config.amplifiers[0].no_scale_answer = true;  // the fuzzer's block answers
  config.time_scale = 0;                        // no pauses
  config.keep_record = false;  // millions of reads would fill the memory
  driver = std::make_shared<virtual_amplifier::VirtualDriver>(config);
  virtual_amplifier::UseDriver(driver);
  handle = platform::OpenInterfaceClassMember(0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  virtual_amplifier::VirtualAmplifier& amp = driver->amplifier(0);
  driver->WithLock(
      [&] { amp.QueueBulkBlock(std::vector<uint8_t>(data, data + size)); });
  ScaleTable table;
  std::memset(&table, 0xEE, sizeof table);
  Check(OM_GetScale(handle, &table) != 0, "scale read-back", "read");
  uint8_t expected[protocol::kScaleTableSize] = {};
  std::memcpy(expected, data, std::min(size, sizeof expected));
  uint8_t delivered[protocol::kScaleTableSize];
  protocol::EncodeScaleTable(table, delivered);
  Check(std::memcmp(delivered, expected, sizeof expected) == 0,
        "scale read-back", "table");
  return 0;
}
