// libFuzzer target: any bytes as the amplifier's device information text.
// The field extraction must agree with a plain reading of its rule (the
// field starts a fixed distance behind the n-th line feed, or behind offset
// 0 when the text has fewer; bytes past the text read as zero), and
// OM_GetSerial on a virtual amplifier that sends the text must deliver that
// serial number.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_check.h"
#include "platform/platform.h"
#include "protocol/info_text.h"
#include "virtual_amplifier/driver.h"
#include "virtual_amplifier/virtual_backend.h"

namespace {

using namespace tervola;
using fuzz::Check;
using protocol::kInfoTextSize;

std::string Expected(const uint8_t (&text)[kInfoTextSize], int line_feed,
                     size_t skip, size_t length) {
  const std::string all(reinterpret_cast<const char*>(text), kInfoTextSize);
  size_t anchor = 0;
  size_t at = std::string::npos;
  for (int n = 0; n < line_feed; ++n) {
    at = all.find('\n', at + 1);
    if (at == std::string::npos) break;
  }
  if (at != std::string::npos) anchor = at;
  std::string field =
      (all + std::string(skip + length, '\0')).substr(anchor + skip, length);
  return field.substr(0, field.find('\0'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t text[kInfoTextSize] = {};
  std::memcpy(text, data, std::min<size_t>(size, kInfoTextSize));
  const struct {
    int line_feed;
    size_t skip;
    size_t length;
  } fields[] = {
      {protocol::kHardwareVersionLineFeed, protocol::kHardwareVersionSkip,
       protocol::kHardwareVersionLength},
      {protocol::kSerialLineFeed, protocol::kSerialSkip,
       protocol::kSerialLength},
  };
  for (const auto& f : fields) {
    char out[protocol::kSerialLength + 1];
    std::memset(out, 0x55, sizeof out);
    protocol::ExtractInfoField(text, f.line_feed, f.skip, f.length, out);
    Check(out[f.length] == '\0', "info text", "terminating zero");
    Check(std::string(out) == Expected(text, f.line_feed, f.skip, f.length),
          "info text", "field");
  }

  auto driver = std::make_shared<virtual_amplifier::VirtualDriver>();
  virtual_amplifier::AmplifierConfig config =
      virtual_amplifier::DefaultAmplifier(1);
  config.info_text = std::vector<uint8_t>(data, data + size);
  driver->AddAmplifier(config);
  virtual_amplifier::UseDriver(driver);
  HANDLE handle = platform::OpenInterfaceClassMember(0);
  char serial[protocol::kSerialLength + 1];
  Check(OM_GetSerial(handle, serial, sizeof serial) != 0, "info text",
        "serial read");
  Check(std::string(serial) == Expected(text, protocol::kSerialLineFeed,
                                        protocol::kSerialSkip,
                                        protocol::kSerialLength),
        "info text", "serial number");
  OM_CloseDevice(&handle);
  virtual_amplifier::UseDriver(nullptr);
  return 0;
}
