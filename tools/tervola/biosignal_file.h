// A BDF+ (24-bit) or EDF+ (16-bit) file written with EDFlib: one signal per
// recorded channel in microvolts, and annotations.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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
  // Creates the file; none (with the reason in `error`) when it cannot be.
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
  // writing failed.
  bool Append(const float* values, size_t scans, size_t stride,
              std::string* error);

  // An annotation at `onset_s` seconds from the first sample; a negative
  // duration is none.
  void Annotate(double onset_s, double duration_s, const std::string& text);

  // Writes the annotations and the final header. The scans of a data
  // record that is not complete are left out. False when it failed.
  bool Close(std::string* error);

  uint64_t scans_written() const {
    return records_written_ * scans_per_record_;
  }
  uint64_t scans_left_out() const { return pending_scans_; }
  uint64_t clipped_values() const { return clipped_; }
  size_t annotations() const { return annotations_; }
  // Annotations that did not fit into the file's annotation space.
  size_t annotations_dropped() const;

 private:
  BiosignalFile(int handle, const FileLayout& layout, int scans_per_record,
                int digital_max);

  int handle_;
  FileLayout layout_;
  int scans_per_record_;
  int digital_max_;
  std::vector<int> record_;  // digital codes, signal after signal
  size_t pending_scans_ = 0;
  uint64_t records_written_ = 0;
  uint64_t clipped_ = 0;
  size_t annotations_ = 0;
  bool open_ = true;
};

}  // namespace tervola::tool
