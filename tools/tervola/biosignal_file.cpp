/*
 * Writes a stream of float scans as an EDF+ or BDF+ file through EDFlib. Create opens the file and
 * fixes the signal layout; Append then scales values to integer codes, gathers them in `record_`
 * and hands over a data record each time it is full, while Annotate passes events straight to
 * EDFlib. SetStartTime belongs between Create and the first Append, because EDFlib takes header
 * settings only before samples are written. Close finishes the file, and the destructor does it if
 * the caller has not.
 */
#include "biosignal_file.h"

#include <edflib.h>

#include <algorithm>
#include <cmath>
#include <ctime>

namespace tervola::tool {
namespace {

// EDFlib takes record durations in units of 10 µs and annotation times in
// units of 100 µs.
constexpr int kRecordDurationUnitsPerSecond = 100000;
constexpr double kAnnotationUnitsPerSecond = 10000;

// A data record lasts 1/k s for the largest k of these that divides the
// sampling rate, so that the file cuts a recording at most 1/k s short.
constexpr int kRecordsPerSecondChoices[] = {10, 8, 5, 4, 2, 1};

// At 500 Hz the first choice, 10, divides the rate: 50 scans per record. At 256 Hz 10 fails and 8
// fits: 32 scans in 0.125 s. Each choice also divides 100000, so the record duration in EDFlib's
// units is exact.
int RecordsPerSecond(int sample_rate) {
  for (int k : kRecordsPerSecondChoices)
    if (sample_rate % k == 0) return k;
  return 1;
}

std::string OpenError(int code) {
  switch (code) {
    case EDFLIB_NO_SUCH_FILE_OR_DIRECTORY:
      return "cannot be created (no such directory, or no permission)";
    case EDFLIB_FILE_ALREADY_OPENED:
      return "is already open";
    case EDFLIB_MALLOC_ERROR:
      return "cannot be created: out of memory";
    default:
      return "cannot be created (EDFlib error " + std::to_string(code) + ")";
  }
}

}  // namespace

double DefaultRangeMicrovolts(FileFormat format) {
  return format == FileFormat::kBdfPlus ? 262144.0 : 3276.8;
}

std::unique_ptr<BiosignalFile> BiosignalFile::Create(const std::string& path,
                                                     const FileLayout& layout,
                                                     std::string* error) {
  const bool bdf = layout.format == FileFormat::kBdfPlus;
  const int signals = static_cast<int>(layout.labels.size());
  const int handle = edfopen_file_writeonly(
      path.c_str(), bdf ? EDFLIB_FILETYPE_BDFPLUS : EDFLIB_FILETYPE_EDFPLUS,
      signals);
  if (handle < 0) {
    *error = "'" + path + "' " + OpenError(handle);
    return nullptr;
  }
  const int per_second = RecordsPerSecond(layout.sample_rate);
  const int scans_per_record = layout.sample_rate / per_second;
  const int digital_max = bdf ? 8388607 : 32767;
  bool ok =
      edf_set_datarecord_duration(
          handle, kRecordDurationUnitsPerSecond / per_second) == 0 &&
      edf_set_number_of_annotation_signals(handle, layout.annotation_signals) ==
          0 &&
      edf_set_equipment(handle, layout.equipment.c_str()) == 0 &&
      edf_set_recording_additional(handle, layout.recording_note.c_str()) == 0;
  // EDFlib's "sample frequency" is really the number of samples in one data record, so it gets
  // `scans_per_record` and not the sampling rate. The first refused setting ends the loop through
  // `ok`.
  for (int s = 0; ok && s < signals; ++s)
    ok = edf_set_samplefrequency(handle, s, scans_per_record) == 0 &&
         edf_set_physical_maximum(handle, s, layout.range_uv) == 0 &&
         edf_set_physical_minimum(handle, s, -layout.range_uv) == 0 &&
         edf_set_digital_maximum(handle, s, digital_max) == 0 &&
         edf_set_digital_minimum(handle, s, -digital_max) == 0 &&
         edf_set_label(handle, s, layout.labels[s].c_str()) == 0 &&
         edf_set_prefilter(handle, s, layout.prefilter.c_str()) == 0 &&
         edf_set_physical_dimension(handle, s, "uV") == 0;
  if (!ok) {
    // No BiosignalFile exists yet whose destructor would close the handle.
    edfclose_file(handle);
    *error = "'" + path + "': EDFlib refused the signal layout";
    return nullptr;
  }
  return std::unique_ptr<BiosignalFile>(
      new BiosignalFile(handle, layout, scans_per_record, digital_max));
}

BiosignalFile::BiosignalFile(int handle, const FileLayout& layout,
                             int scans_per_record, int digital_max)
    : handle_(handle),
      layout_(layout),
      scans_per_record_(scans_per_record),
      digital_max_(digital_max),
      record_(layout.labels.size() * static_cast<size_t>(scans_per_record)) {}

// A destructor cannot report failure, so a caller that wants the reason has to call Close itself
// first.
BiosignalFile::~BiosignalFile() {
  std::string ignored;
  Close(&ignored);
}

void BiosignalFile::SetStartTime(int64_t unix_seconds) {
  std::time_t time = static_cast<std::time_t>(unix_seconds);
  // The header has no field for a time zone, so it gets the machine's local wall-clock time.
  // `tm_year` counts from 1900 and `tm_mon` from 0, hence the additions below.
  std::tm local{};
  localtime_r(&time, &local);
  edf_set_startdatetime(handle_, local.tm_year + 1900, local.tm_mon + 1,
                        local.tm_mday, local.tm_hour, local.tm_min,
                        local.tm_sec);
}

bool BiosignalFile::Append(const float* values, size_t scans, size_t stride,
                           std::string* error) {
  const size_t signals = layout_.labels.size();
  // Physical and digital ranges are symmetric, so a value is its digital
  // code times one step; rounded here to the nearest code.
  const double steps_per_uv = digital_max_ / layout_.range_uv;
  for (size_t scan = 0; scan < scans; ++scan) {
    const float* value = values + scan * stride;
    for (size_t s = 0; s < signals; ++s) {
      double code = std::round(static_cast<double>(value[s]) * steps_per_uv);
      // Written as a negated range test so that NaN, which fails every comparison, is caught too;
      // converting it to int would be undefined. NaN becomes 0 and other values the nearest limit:
      // in EDF+ with a range of 3276.8, 4000 µV gives code 39999 and is stored as 32767.
      if (!(code >= -digital_max_ && code <= digital_max_)) {
        ++clipped_;
        code = std::isnan(code)
                   ? 0.0
                   : std::clamp<double>(code, -digital_max_, digital_max_);
      }
      // EDFlib wants all samples of one signal, then all of the next. With 50 scans per record,
      // scan 2 of signal 2 goes to index 102.
      record_[s * scans_per_record_ + pending_scans_] = static_cast<int>(code);
    }
    // The count carries over between calls, so callers may pass any number of scans: with 50 per
    // record, 120 scans write two records and leave 20 pending.
    if (++pending_scans_ < static_cast<size_t>(scans_per_record_)) continue;
    if (edf_blockwrite_digital_samples(handle_, record_.data()) != 0) {
      *error = "writing a data record failed (disk full?)";
      return false;
    }
    pending_scans_ = 0;
    ++records_written_;
  }
  return true;
}

void BiosignalFile::Annotate(double onset_s, double duration_s,
                             const std::string& text) {
  auto units = [](double seconds) {
    return static_cast<long long>(
        std::llround(seconds * kAnnotationUnitsPerSecond));
  };
  edfwrite_annotation_utf8(handle_, units(onset_s),
                           duration_s < 0 ? -1 : units(duration_s),
                           text.c_str());
  ++annotations_;
}

// Counts one annotation per annotation signal in each data record as the room. With 20 records and
// one such signal, 25 annotations give 5 dropped. The comparison comes first because the unsigned
// subtraction would wrap when there is room to spare.
size_t BiosignalFile::annotations_dropped() const {
  const uint64_t room =
      records_written_ * static_cast<uint64_t>(layout_.annotation_signals);
  return annotations_ > room ? annotations_ - static_cast<size_t>(room) : 0;
}

bool BiosignalFile::Close(std::string* error) {
  if (!open_) return true;
  // Cleared before the call, so that a failed close is not repeated on the same handle by the
  // destructor.
  open_ = false;
  if (edfclose_file(handle_) != 0) {
    *error = "closing the file failed";
    return false;
  }
  return true;
}

}  // namespace tervola::tool
