// libFuzzer target: any text as TERVOLA_ENABLE_38KHZ, the host's stand-in
// for the REG_DWORD "Enable 38kHz". It must read as a value exactly when the
// text is a decimal or 0x-hex number of at most 32 bits, and then as that
// number.
#include <cstdlib>
#include <optional>
#include <string>

#include "fuzz_check.h"
#include "platform/platform.h"

namespace {

// The rule, read plainly: digits only (after "0x" or "0X", hex digits).
std::optional<uint32_t> Expected(const std::string& text) {
  const bool hex =
      text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string digits = hex ? text.substr(2) : text;
  if (digits.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : digits) {
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (hex && c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return std::nullopt;
    value = value * (hex ? 16 : 10) + digit;
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.substr(0, text.find('\0'));  // what the environment can hold
  setenv("TERVOLA_ENABLE_38KHZ", text.c_str(), 1);
  const auto value = tervola::platform::ReadMachineDword(
      "SOFTWARE\\omvi\\Tervola\\Driver", "Enable 38kHz");
  tervola::fuzz::Check(value == Expected(text), "38 kHz switch", "value");
  return 0;
}
