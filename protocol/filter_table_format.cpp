/*
 * Converts filter table records between their 184 file bytes and numeric values, and locates where
 * the records begin. FindDataStart leaves the stream at the first record, from where a caller can
 * read records to decode.
 */
#include "protocol/filter_table_format.h"

#include <limits>

#include "protocol/request_block.h"

namespace tervola::protocol {
namespace {

static_assert(std::numeric_limits<float>::is_iec559 &&
                  std::numeric_limits<double>::is_iec559,
              "descriptor rounding relies on IEEE 754 conversion");

constexpr size_t kDoubleSize = 8;

}  // namespace

std::optional<std::streamoff> FindDataStart(std::istream& in) {
  // A failure state left by an earlier read would make the seek fail.
  in.clear();
  in.seekg(0, std::ios::beg);
  // The three bytes before the current one, oldest first.
  char previous[3] = {};
  std::streamoff offset = 0;
  for (int byte = in.get(); byte != std::istream::traits_type::eof();
       byte = in.get(), ++offset) {
    // EOH at offsets 0 to 2 with the line feed at 3 returns 4. A carriage return between them
    // prevents the match.
    if (byte == '\n' && offset >= 3 && previous[0] == kEndOfHeaderMarker[0] &&
        previous[1] == kEndOfHeaderMarker[1] &&
        previous[2] == kEndOfHeaderMarker[2])
      return offset + 1;
    previous[0] = previous[1];
    previous[1] = previous[2];
    previous[2] = static_cast<char>(byte);
  }
  return std::nullopt;
}

FilterSpec DecodeDescriptors(const RecordBytes& record) {
  FilterSpec descriptor{};
  for (size_t k = 0; k < kDescriptorValues; ++k)
    descriptor.value[k] =
        static_cast<float>(protocol::LoadF64(record.data() + k * kDoubleSize));
  return descriptor;
}

CoefficientSet DecodeCoefficients(const RecordBytes& record) {
  CoefficientSet coefficients{};
  // Coefficient k sits at byte 40 + 8 k, the last one at 176.
  for (size_t k = 0; k < kCoefficientCount; ++k)
    coefficients[k] = protocol::LoadF64(record.data() +
                                        (kDescriptorValues + k) * kDoubleSize);
  return coefficients;
}

RecordBytes EncodeRecord(const DescriptorValues& descriptors,
                         const CoefficientSet& coefficients) {
  RecordBytes record{};
  // Descriptors are written in full double precision, while DecodeDescriptors rounds, so 0.1 comes
  // back as the nearest float.
  for (size_t k = 0; k < kDescriptorValues; ++k)
    protocol::StoreF64(record.data() + k * kDoubleSize, descriptors[k]);
  for (size_t k = 0; k < kCoefficientCount; ++k)
    protocol::StoreF64(record.data() + (kDescriptorValues + k) * kDoubleSize,
                       coefficients[k]);
  return record;
}

}  // namespace tervola::protocol
