// A BDF+ (24-bit) or EDF+ (16-bit) file written with EDFlib: one signal per
// recorded channel in microvolts, and annotations. What reaches the file is
// checked against what was written; a file that lost data is cut back to
// the data records that are whole on disk.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "output_file.h"

namespace tervola::tool {

enum class FileFormat { kBdfPlus, kEdfPlus };

struct FileLayout {
  FileFormat format = FileFormat::kBdfPlus;
  std::vector<std::string> labels;  // one per signal
  int sample_rate = 0;              // scans per second
  double range_uv = 0;              // physical range: -range to +range
  std::string equipment;
  std::string recording_note;
  std::string prefilter;  // of every signal
  int annotation_signals = 1;
};

// The default physical range of a format: a resolution of 1/32 µV in
// BDF+, 0.1 µV in EDF+.
double DefaultRangeMicrovolts(FileFormat format);

class BiosignalFile {
 public:
  // Creates the file, or overwrites an existing regular file; none (with
  // the reason in `error`) when the path is refused or cannot be written.
  static std::unique_ptr<BiosignalFile> Create(const std::string& path,
                                               const FileLayout& layout,
                                               std::string* error);
  ~BiosignalFile();
  BiosignalFile(const BiosignalFile&) = delete;
  BiosignalFile& operator=(const BiosignalFile&) = delete;

  // Scans per data record: the file holds whole records only.
  int scans_per_record() const { return scans_per_record_; }

  // The time of the first sample; before the first Append.
  void SetStartTime(int64_t unix_seconds);

  // Appends scans of one value per signal, `stride` values apart; each
  // completed data record goes to the file. False (with the reason) when
  // the file falls behind what was written: the recording should end.
  bool Append(const float* values, size_t scans, size_t stride,
              std::string* error);

  // An annotation at `onset_s` seconds from the first sample; a negative
  // duration is none.
  void Annotate(double onset_s, double duration_s, const std::string& text);

  // Writes the annotations and the final header. The scans of a data
  // record that is not complete are left out. False (with the reason) when
  // not everything reached the file; the file then holds the whole data
  // records that did, or none, and scans_written() says how many.
  bool Close(std::string* error);

  // Closes, and removes the file when this run created it (otherwise
  // leaves it empty). True when it was removed.
  bool Discard();

  const std::string& path() const { return file_->path(); }
  // Scans in the file: after Close, those it really holds.
  uint64_t scans_written() const {
    return records_written_ * scans_per_record_;
  }
  uint64_t scans_left_out() const { return pending_scans_; }
  uint64_t clipped_values() const { return clipped_; }
  size_t annotations() const { return annotations_; }
  // Annotations that EDFlib refused or that did not fit into the file's
  // annotation space.
  size_t annotations_dropped() const;

 private:
  BiosignalFile(std::unique_ptr<OutputFile> file, int handle,
                const FileLayout& layout, int scans_per_record,
                int digital_max);

  // The size the file has at least once the records written so far are on
  // disk.
  uint64_t LeastSize() const;
  // Cuts the file back to its first `records` data records and makes the
  // header say so. Returns the records kept: `records`, or 0 when EDFlib's
  // reader does not accept the result.
  uint64_t KeepWholeRecords(uint64_t header_bytes, uint64_t record_bytes,
                            uint64_t records);

  std::unique_ptr<OutputFile> file_;
  int handle_;
  FileLayout layout_;
  int scans_per_record_;
  int digital_max_;
  std::vector<int> record_;  // digital codes, signal after signal
  size_t pending_scans_ = 0;
  uint64_t records_written_ = 0;
  uint64_t clipped_ = 0;
  size_t annotations_ = 0;
  size_t annotations_refused_ = 0;
  std::string write_error_;
  bool open_ = true;
  bool intact_ = true;
};

}  // namespace tervola::tool
