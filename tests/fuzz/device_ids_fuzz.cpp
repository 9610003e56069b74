// libFuzzer target: any text as the TERVOLA_USB device list. What it
// yields, written back as a list, must parse to the same pairs; a list
// with one more pair appended yields that pair last.
#include <cstdio>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "usb/usb_backend.h"

namespace {

using tervola::usb::DeviceId;
using tervola::usb::ParseDeviceIds;

void Check(bool condition, const char* what) {
  tervola::fuzz::Check(condition, "device ids", what);
}

std::string ListOf(const std::vector<DeviceId>& ids) {
  std::string list;
  for (const DeviceId& id : ids) {
    char pair[16];
    std::snprintf(pair, sizeof pair, "%s%04x:%04x", list.empty() ? "" : ",",
                  id.vendor, id.product);
    list += pair;
  }
  return list;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<DeviceId> ids = ParseDeviceIds(text);
  Check(ids.size() <= size / 3 + 1, "more pairs than the text holds");
  Check(ParseDeviceIds(ListOf(ids)) == ids, "the round trip");
  const std::vector<DeviceId> more =
      ParseDeviceIds(std::string(text) + ", 1a2b:3C4d");
  Check(!more.empty() && more.back() == DeviceId{0x1a2b, 0x3c4d},
        "a pair appended");
  return 0;
}
