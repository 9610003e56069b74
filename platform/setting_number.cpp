#include <charconv>

#include "platform/platform.h"

namespace tervola::platform {

std::optional<uint64_t> ParseSettingNumber(std::string_view text) {
  const bool hex =
      text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const char* first = text.data() + (hex ? 2 : 0);
  const char* last = text.data() + text.size();
  // from_chars takes no sign or blank at the start of hex; a leading '-'
  // would be taken for decimal, so it is refused here.
  if (first == last || *first == '-' || *first == '+') return std::nullopt;
  uint64_t number = 0;
  const auto [stop, status] =
      std::from_chars(first, last, number, hex ? 16 : 10);
  if (status != std::errc() || stop != last) return std::nullopt;
  return number;
}

}  // namespace tervola::platform
