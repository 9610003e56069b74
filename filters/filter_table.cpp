/*
 * Reads a filter table file in two ways: at construction every record is decoded into the
 * descriptor array, and for each selected filter just that filter's record is decoded into the
 * current coefficient set. Both ways take the whole file into memory first and find the records
 * through protocol::FindDataStart. The file name chosen at construction is kept, so a later change
 * of the switch does not affect a table that already exists.
 */
#include "filters/filter_table.h"

#include <limits>
#include <new>
#include <optional>
#include <sstream>
#include <string>

#include "platform/platform.h"

namespace tervola::filters {
namespace {

constexpr const char* kSwitchKey = "SOFTWARE\\omvi\\Tervola\\Driver";
constexpr const char* kSwitchValue = "Enable 38kHz";

// The path buffer of the system's file functions, terminating zero included.
constexpr size_t kMaxPath = 260;

bool Use38kFiles() {
  auto value = platform::ReadMachineDword(kSwitchKey, kSwitchValue);
  // A value that cannot be read counts as switched off, the same as a stored 0.
  return value && *value != 0;
}

// Nothing when the system directory cannot be obtained or the path would
// not fit the path buffer.
std::optional<std::string> TablePath(const char* file_name) {
  auto directory = platform::SystemDirectory();
  if (!directory) return std::nullopt;
  std::string path = *directory + platform::PathSeparator() + file_name;
  // A path of 259 characters and its zero just fit into 260; one character more is refused.
  if (path.size() + 1 > kMaxPath) return std::nullopt;
  return path;
}

// The file's bytes as a stream: nothing when it is missing, is not a
// regular file, or is too large (platform::SettingFile).
std::optional<std::istringstream> OpenTableFile(const char* file_name) {
  auto path = TablePath(file_name);
  if (!path) return std::nullopt;
  platform::SettingFile file(*path, platform::SettingFile::Access::kRead,
                             kMaxTableFileSize);
  if (!file.is_open()) return std::nullopt;
  try {
    std::string bytes(static_cast<size_t>(file.size()), '\0');
    // Cuts the string to what was actually read, so a short read looks like a shorter file and not
    // like one padded with zeros.
    bytes.resize(file.ReadAt(0, bytes.data(), bytes.size()));
    return std::istringstream(std::move(bytes), std::ios::binary);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

bool ReadRecord(std::istream& in, protocol::RecordBytes& record) {
  in.read(reinterpret_cast<char*>(record.data()), protocol::kRecordSize);
  return in.gcount() == static_cast<std::streamsize>(protocol::kRecordSize);
}

}  // namespace

FilterTable::FilterTable(const char* normal_file, const char* file_38k)
    : normal_file_(normal_file), file_38k_(file_38k) {
  LoadTable();
}

FilterTable::~FilterTable() = default;

bool FilterTable::LoadTable() {
  chosen_file_ = Use38kFiles() ? file_38k_ : normal_file_;
  auto file = OpenTableFile(chosen_file_);
  if (!file) return false;
  auto data_start = protocol::FindDataStart(*file);
  if (!data_start) return false;

  // Drops whatever state the search left behind: with the fail bit set, seekg would do nothing and
  // tellg would return -1.
  file->clear();
  file->seekg(0, std::ios::end);
  const std::streamoff size = file->tellg();
  file->seekg(*data_start, std::ios::beg);
  if (size < *data_start || !*file) return false;
  // Integer division leaves out an incomplete record at the end: data worth two and a half records
  // counts as 2.
  const std::streamoff records =
      (size - *data_start) / static_cast<std::streamoff>(protocol::kRecordSize);
  if (records > std::numeric_limits<int32_t>::max()) return false;

  const auto count = static_cast<size_t>(records);
  std::unique_ptr<FilterSpec[]> descriptors(new (std::nothrow)
                                                FilterSpec[count]);
  // A file with a header but no records gets a zero-length array, which is not null, so that load
  // succeeds with a count of 0.
  if (!descriptors) return false;
  protocol::RecordBytes record;
  for (size_t i = 0; i < count; ++i) {
    if (!ReadRecord(*file, record)) return false;
    descriptors[i] = protocol::DecodeDescriptors(record);
  }
  // Array and count are set together, after the last record has been read, so a failure above
  // leaves the table empty and not half filled.
  descriptors_ = std::move(descriptors);
  count_ = static_cast<int32_t>(count);
  return true;
}

bool FilterTable::LoadCoefficientSet(int32_t index) {
  auto file = OpenTableFile(chosen_file_);
  if (!file) return false;
  if (!protocol::FindDataStart(*file)) return false;
  // This seek is relative and relies on FindDataStart leaving the stream at the first record;
  // index 3 then skips three records.
  file->seekg(static_cast<std::streamoff>(index) *
                  static_cast<std::streamoff>(protocol::kRecordSize),
              std::ios::cur);
  protocol::RecordBytes record;
  if (!*file || !ReadRecord(*file, record)) return false;
  current_coefficients_ = protocol::DecodeCoefficients(record);
  return true;
}

}  // namespace tervola::filters
