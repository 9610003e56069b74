// The log of everything the virtual driver was asked to do, in order: every
// open and close of a member, every I/O control with its input bytes and,
// when it completed at once, its output bytes, and every completion of an
// overlapped request with the bytes it delivered.
// Tests check wire behaviour on this log. Written to a file (one line per
// entry) when the configuration names one, so that tests of the built
// library can read it too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tervola::virtual_amplifier {

struct IoRecord {
  enum class Kind { kOpen, kClose, kIoControl, kCancel, kCompletion };
  Kind kind = Kind::kIoControl;
  uint32_t member = 0;  // interface class member index
  uint32_t code = 0;    // I/O control code (kIoControl)
  std::vector<uint8_t> input;
  uint32_t output_size = 0;
  bool overlapped = false;
  bool succeeded = true;  // accepted (kIoControl: not rejected at once)
  // kIoControl completed without an overlapped record: the output buffer as
  // the driver left it. kCompletion: the first `bytes` bytes of the
  // request's output buffer (for a bulk read, the header and the data).
  std::vector<uint8_t> output;
  uint32_t status = 0;  // kCompletion: 0, or the status of a failure
};

// One line of the record file, without the line feed:
//   open member=0 ok=1
//   ioctl member=0 code=0x220020 ov=0 out=39 ok=1 in=40b6... ans=40b6...
//   done member=0 status=0x0 ok=1 ans=0000...
// A completion that happens inside its I/O control's call is logged after
// that I/O control.
std::string FormatRecord(const IoRecord& record);
std::optional<IoRecord> ParseRecord(const std::string& line);
// Reads a whole record file; unreadable lines are skipped.
std::vector<IoRecord> ReadRecordFile(const std::string& path);

std::string ToHex(const std::vector<uint8_t>& bytes);
std::optional<std::vector<uint8_t>> FromHex(const std::string& text);

}  // namespace tervola::virtual_amplifier
