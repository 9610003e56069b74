// The filter table file: a header of any bytes, ended by the first line
// feed at offset 3 or later that directly follows "EOH", then 184-byte
// records back to back (a shorter remainder at the end is ignored). A record
// is 23 little-endian doubles: the five descriptor values, then the 18
// coefficients.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <optional>

#include "tervola.h"

namespace tervola::protocol {

constexpr size_t kDescriptorValues = 5;
constexpr size_t kCoefficientCount = 18;
constexpr size_t kRecordDoubles = kDescriptorValues + kCoefficientCount;
constexpr size_t kRecordSize = kRecordDoubles * 8;
static_assert(kRecordSize == 184);

// The bytes that precede the line feed ending the header.
constexpr char kEndOfHeaderMarker[] = "EOH";

using CoefficientSet = std::array<double, kCoefficientCount>;
using DescriptorValues = std::array<double, kDescriptorValues>;
using RecordBytes = std::array<uint8_t, kRecordSize>;

// Scans `in` from its start, byte by byte, for the end of the header.
// Returns the offset of the first data byte with the stream standing there,
// or nothing when the stream ends without a marker.
std::optional<std::streamoff> FindDataStart(std::istream& in);

// The record's descriptor values, each rounded to single precision (to
// nearest, ties to even; beyond the float range an infinity).
FilterSpec DecodeDescriptors(const RecordBytes& record);

// The record's coefficients, bit for bit.
CoefficientSet DecodeCoefficients(const RecordBytes& record);

RecordBytes EncodeRecord(const DescriptorValues& descriptors,
                         const CoefficientSet& coefficients);

}  // namespace tervola::protocol
