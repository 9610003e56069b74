/*
 * Converts log entries to lines of text and back. A line is a kind word followed by key=value
 * words; FormatRecord leaves out fields that do not apply, and ParseRecord leaves those at
 * IoRecord's defaults, so the two must agree on kind words and keys. Byte fields pass through
 * ToHex and FromHex, and ReadRecordFile runs the parser over each line of a file.
 */
#include "virtual_amplifier/io_record.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tervola::virtual_amplifier {
namespace {

const char* KindName(IoRecord::Kind kind) {
  switch (kind) {
    case IoRecord::Kind::kOpen:
      return "open";
    case IoRecord::Kind::kClose:
      return "close";
    case IoRecord::Kind::kCancel:
      return "cancel";
    case IoRecord::Kind::kCompletion:
      return "done";
    // Leaves the switch for the shared return, which also gives the function a result for a value
    // outside the enumeration.
    case IoRecord::Kind::kIoControl:
      break;
  }
  return "ioctl";
}

}  // namespace

std::string ToHex(const std::vector<uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (uint8_t byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

// Empty text gives an empty vector, not a failure: an I/O control without input is written as a
// bare "in=" and has to read back. An odd length or a character that is no hex digit refuses the
// whole text.
std::optional<std::vector<uint8_t>> FromHex(const std::string& text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < text.size(); i += 2) {
    const int high = digit(text[i]);
    const int low = digit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // For "4b", high is 4 and low is 11, giving 75.
    bytes.push_back(static_cast<uint8_t>(high * 16 + low));
  }
  return bytes;
}

std::string FormatRecord(const IoRecord& record) {
  std::ostringstream line;
  line << KindName(record.kind) << " member=" << record.member;
  if (record.kind == IoRecord::Kind::kIoControl) {
    char code[16];
    // At least six digits, padded with zeros; a full 32-bit code takes eight, which still fits the
    // buffer with its prefix and terminator.
    std::snprintf(code, sizeof code, "0x%06x", record.code);
    line << " code=" << code << " ov=" << (record.overlapped ? 1 : 0)
         << " out=" << record.output_size;
  }
  if (record.kind == IoRecord::Kind::kCompletion) {
    char status[16];
    std::snprintf(status, sizeof status, "0x%x", record.status);
    line << " status=" << status;
  }
  line << " ok=" << (record.succeeded ? 1 : 0);
  if (record.kind == IoRecord::Kind::kIoControl)
    line << " in=" << ToHex(record.input);
  // Left out when empty; the reader then keeps the default empty vector, so nothing is lost.
  if (!record.output.empty()) line << " ans=" << ToHex(record.output);
  return line.str();
}

std::optional<IoRecord> ParseRecord(const std::string& line) {
  // Splitting at white space works because no value that FormatRecord writes contains any.
  std::istringstream words(line);
  std::string kind;
  if (!(words >> kind)) return std::nullopt;
  IoRecord record;
  if (kind == "open")
    record.kind = IoRecord::Kind::kOpen;
  else if (kind == "close")
    record.kind = IoRecord::Kind::kClose;
  else if (kind == "cancel")
    record.kind = IoRecord::Kind::kCancel;
  else if (kind == "ioctl")
    record.kind = IoRecord::Kind::kIoControl;
  else if (kind == "done")
    record.kind = IoRecord::Kind::kCompletion;
  else
    return std::nullopt;
  std::string field;
  while (words >> field) {
    auto equals = field.find('=');
    if (equals == std::string::npos) return std::nullopt;
    std::string key = field.substr(0, equals);
    std::string value = field.substr(equals + 1);
    // Byte strings must be caught before the number conversion below, which would stop at the
    // letters of "40b6" or overflow on a long run of digits.
    if (key == "in" || key == "ans") {
      auto bytes = FromHex(value);
      if (!bytes) return std::nullopt;
      (key == "in" ? record.input : record.output) = *bytes;
      continue;
    }
    char* end = nullptr;
    // Base 0 goes by the prefix: "0x220020" is read as hex, "39" as decimal, and a leading 0 alone
    // would mean octal.
    unsigned long number = std::strtoul(value.c_str(), &end, 0);
    if (value.empty() || *end != '\0') return std::nullopt;
    // A key matching none of these is passed over, provided its value is a number.
    if (key == "member")
      record.member = static_cast<uint32_t>(number);
    else if (key == "code")
      record.code = static_cast<uint32_t>(number);
    else if (key == "ov")
      record.overlapped = number != 0;
    else if (key == "out")
      record.output_size = static_cast<uint32_t>(number);
    else if (key == "ok")
      record.succeeded = number != 0;
    else if (key == "status")
      record.status = static_cast<uint32_t>(number);
  }
  return record;
}

std::vector<IoRecord> ReadRecordFile(const std::string& path) {
  std::vector<IoRecord> records;
  std::ifstream file(path);
  std::string line;
  // A file that cannot be opened yields no lines, so the caller gets the same empty list as for an
  // empty file.
  while (std::getline(file, line)) {
    if (auto record = ParseRecord(line)) records.push_back(*record);
  }
  return records;
}

}  // namespace tervola::virtual_amplifier
