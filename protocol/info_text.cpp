/*
 * Cuts fixed-length fields out of the device text by counting line feeds.
 */
#include "protocol/info_text.h"

namespace tervola::protocol {

void ExtractInfoField(const uint8_t (&text)[kInfoTextSize], int line_feed,
                      size_t skip, size_t length, char* out) {
  size_t anchor = 0;
  int seen = 0;
  for (size_t i = 0; i < kInfoTextSize; ++i) {
    if (text[i] == '\n' && ++seen == line_feed) {
      anchor = i;
      break;
    }
  }
  for (size_t k = 0; k < length; ++k) {
    // With the line feed at offset 20, skip 2 and length 4 copy bytes 22 to 25.
    size_t at = anchor + skip + k;
    out[k] = at < kInfoTextSize ? static_cast<char>(text[at]) : '\0';
  }
  out[length] = '\0';
}

}  // namespace tervola::protocol
