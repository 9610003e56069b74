// A BDF+ (24-bit) or EDF+ (16-bit) file written with EDFlib: one signal per
// recorded channel in microvolts, the header fields that readers show
// (labels, subject, equipment, transducer, filters), and annotations.
//
// The file is written under a temporary name beside the target and takes
// the target's name once it is complete, so the target never names half a
// file; after a crash the data recorded until then is under the temporary
// name. What reaches the file is checked against what was written; a file
// that lost data is cut back to the data records that are whole on disk.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "output_file.h"

namespace tervola::tool {

enum class FileFormat { kBdfPlus, kEdfPlus };

// The format a file name asks for: ".bdf" BDF+, ".edf" EDF+, in any case;
// none for another name.
std::optional<FileFormat> FormatOfName(const std::string& path);
const char* FormatName(FileFormat format);  // "BDF+", "EDF+"

// The subject fields of the header; an empty field is written as "X", as
// EDF+ has it for an unknown one.
struct Subject {
  std::string code;
  std::string name;
  char sex = 0;           // 'M', 'F', or 0 when not given
  std::string birthdate;  // YYYY-MM-DD, or empty
};

// A birth date as YYYY-MM-DD with a real calendar day from 1800 on.
bool IsBirthdate(const std::string& text);

struct FileLayout {
  FileFormat format = FileFormat::kBdfPlus;
  std::vector<std::string> labels;  // one per signal, such as "EEG Fp1"
  int sample_rate = 0;              // scans per second
  double range_uv = 0;              // physical range: -range to +range
  std::string transducer;           // of every signal
  std::string prefilter;            // of every signal
  Subject subject;
  std::string recording;  // free text of the recording field
  std::string technician;
  std::string equipment;
  int annotation_signals = 1;
  // Each scan holds one more value after the signals: the trigger lines,
  // written as an annotation "trigger N" for each stretch of scans with
  // the same nonzero value N.
  bool trigger = false;
  // With `trigger`: the names of further trigger values that follow the
  // first in each scan (other amplifiers' lines), in order; their stretches
  // are annotated "trigger N (NAME)".
  std::vector<std::string> more_triggers;
};

// An annotation keeps at most this many bytes of its text: EDFlib's limit.
constexpr size_t kLongestAnnotationBytes = 40;
// The first word of the equipment field of a file this project wrote:
// "tervola SERIAL", or "virtual SERIAL" from a virtual amplifier.
constexpr std::string_view kEquipmentWord = "tervola";
constexpr std::string_view kVirtualEquipmentWord = "virtual";

// The annotations a second of a file with `layout` has room for.
int AnnotationsPerSecond(const FileLayout& layout);

// The default physical range of a format: a resolution of 1/32 µV in
// BDF+, 0.1 µV in EDF+.
double DefaultRangeMicrovolts(FileFormat format);

// What RepairFile found and did.
struct RepairedFile {
  FileFormat format = FileFormat::kBdfPlus;
  std::string count_before;  // the header's record count as it was
  uint64_t records = 0;      // the whole data records, which it counts now
  double seconds = 0;        // their duration
  uint64_t bytes_cut = 0;    // of an incomplete data record at the end
};

// Makes a recording that this tool left unfinished (what a crash leaves
// under the temporary name) readable: counts its whole data records, cuts
// off an incomplete one at the end and writes the count into the header.
// Refuses (with the reason) a symbolic link, anything but a regular file,
// and a file that is no BDF+ or EDF+ file written by tervola, or that holds
// no whole data record.
std::optional<RepairedFile> RepairFile(const std::string& path,
                                       std::string* error);

class BiosignalFile {
 public:
  // Starts the file that will be `target`: refused (with the reason in
  // `error`) when `target` exists and `replace` is false, when it exists
  // as anything but a regular file, or when no temporary file can be
  // created beside it.
  static std::unique_ptr<BiosignalFile> Create(const std::string& target,
                                               const FileLayout& layout,
                                               bool replace,
                                               std::string* error);
  ~BiosignalFile();
  BiosignalFile(const BiosignalFile&) = delete;
  BiosignalFile& operator=(const BiosignalFile&) = delete;

  // Scans per data record: the file holds whole records only.
  int scans_per_record() const { return scans_per_record_; }
  const FileLayout& layout() const { return layout_; }

  // The time of the first sample; before the first Append.
  void SetStartTime(int64_t unix_seconds);

  // Appends scans of one value per signal (and the trigger values, when the
  // layout has them), `stride` values apart; each
  // completed data record goes to the file. False (with the reason) when
  // the file falls behind what was written: the recording should end.
  bool Append(const float* values, size_t scans, size_t stride,
              std::string* error);

  // An annotation at `onset_s` seconds from the first sample; a negative
  // duration is none. In the file the annotations stand in time order,
  // whatever the order they were given in.
  void Annotate(double onset_s, double duration_s, const std::string& text);

  // Writes the annotations and the final header, and gives the file its
  // target name. The scans of a data record that is not complete are left
  // out. False (with the reason) when not everything reached the file (it
  // then holds the whole data records that did, or none, and
  // scans_written() says how many) or when it cannot take the target's
  // name; path() says where the data is. A file without one data record
  // keeps its temporary name, for the caller to discard.
  bool Close(std::string* error);

  // Closes, and removes the temporary file. True when it was removed.
  bool Discard();

  // Where the data is: the temporary name until Close has renamed it.
  const std::string& path() const { return file_->path(); }
  const std::string& target() const { return target_; }
  bool at_target() const { return path() == target_; }
  // Scans in the file: after Close, those it really holds.
  uint64_t scans_written() const {
    return records_written_ * scans_per_record_;
  }
  uint64_t scans_left_out() const { return pending_scans_; }
  uint64_t clipped_values() const { return clipped_; }
  size_t annotations() const { return annotations_; }
  // Annotations whose text was longer than kLongestAnnotationBytes and
  // was cut, between characters.
  size_t annotations_cut() const { return annotations_cut_; }
  // Annotations that EDFlib refused or that did not fit into the file's
  // annotation space.
  size_t annotations_dropped() const;

  // A text of the layout that the header's 80-character identification
  // fields could not hold whole: the part they hold.
  struct CutText {
    std::string field;  // "subject code", "subject name", "technician",
                        // "equipment", "recording"
    std::string given;
    std::string held;
  };
  // After Close: every text that was cut.
  const std::vector<CutText>& cut_texts() const { return cut_texts_; }

 private:
  BiosignalFile(std::unique_ptr<OutputFile> file, std::string target,
                bool replace, int handle, const FileLayout& layout,
                int scans_per_record, int digital_max);

  // `text` as the file stores it: well-formed UTF-8 (U+FFFD for each byte
  // that is not), cut to what the file takes.
  std::string AnnotationText(const std::string& text);
  // Writes the data record of the pending scans.
  bool WriteRecord();
  // Makes the file on disk a readable one of the records written so far.
  void CountRecordsInHeader();
  // Follows trigger value `index` of scan number `scan`.
  void FollowTrigger(size_t index, float value, uint64_t scan);
  // Annotates the stretch of trigger value `index` that ends before `scan`.
  void FinishTrigger(size_t index, uint64_t scan);
  // Hands the annotations to EDFlib in time order.
  void WriteAnnotations();
  // Compares the identification fields on disk with the layout's texts.
  void FindCutTexts();
  // Checks what reached the disk after EDFlib closed the file. When it is
  // less than was written, gives the reason (unless one is set) and keeps
  // the data records that are whole on disk.
  void KeepWhatIsOnDisk(std::string* reason);
  // The size the file has at least once the records written so far are on
  // disk.
  uint64_t LeastSize() const;
  // Cuts the file back to its first `records` data records and makes the
  // header say so. Returns the records kept: `records`, or 0 when EDFlib's
  // reader does not accept the result.
  uint64_t KeepWholeRecords(uint64_t header_bytes, uint64_t record_bytes,
                            uint64_t records);

  std::unique_ptr<OutputFile> file_;
  std::string target_;
  bool replace_;
  int handle_;
  FileLayout layout_;
  int scans_per_record_;
  int digital_max_;
  std::vector<int32_t> codes_;   // of the scans of one Append, scan by scan
  std::vector<uint8_t> record_;  // packed codes, signal after signal
  size_t pending_scans_ = 0;
  uint64_t records_written_ = 0;
  uint64_t clipped_ = 0;
  size_t annotations_ = 0;
  size_t annotations_refused_ = 0;
  struct PendingAnnotation {
    double onset_s;
    double duration_s;
    std::string text;
  };
  // Taken, not yet given to EDFlib: they are written at the close.
  std::vector<PendingAnnotation> pending_annotations_;
  std::vector<CutText> cut_texts_;
  size_t annotations_cut_ = 0;
  uint64_t scans_appended_ = 0;
  struct TriggerStretch {
    float level = 0;
    uint64_t onset = 0;
  };
  std::vector<TriggerStretch> triggers_;  // one per trigger value of a scan
  std::string write_error_;
  bool open_ = true;
  bool intact_ = true;
};

}  // namespace tervola::tool
