// The C interface of the file writer: thin calls over BiosignalFile, each
// stopping every exception at the boundary.
#include "tervola_file.h"

#include "biosignal_file.h"
#include "c_boundary.h"
#include "channel_labels.h"

// What the C caller holds as an opaque pointer. Once `closed` is set, appending and annotating are
// refused and a start time is ignored, while the path and the counts can be read until
// tervola_file_free.
struct tervola_file {
  std::unique_ptr<tervola::tool::BiosignalFile> file;
  bool closed = false;
};

namespace {

using tervola::tool::BiosignalFile;
using tervola::tool::CopyText;
using tervola::tool::FileFormat;
using tervola::tool::FileLayout;
using tervola::tool::Guarded;
using tervola::tool::Text;

// Turns the caller's C header into a FileLayout with its own copies of the texts, so the header
// may go away after the call. The first unusable field ends it with a reason. `more_triggers`
// stays empty, as the C header has no field for it.
std::optional<FileLayout> LayoutOf(const tervola_file_header& header,
                                   std::string* error) {
  FileLayout layout;
  if (header.format != TERVOLA_FILE_BDF_PLUS &&
      header.format != TERVOLA_FILE_EDF_PLUS) {
    *error = "unknown file format " + std::to_string(header.format);
    return std::nullopt;
  }
  layout.format = header.format == TERVOLA_FILE_BDF_PLUS ? FileFormat::kBdfPlus
                                                         : FileFormat::kEdfPlus;
  // The range is tested as !(range >= 0) so that NaN is refused as well as a negative value; 0
  // passes and picks the format's default below.
  if (header.signals < 1 || header.labels == nullptr ||
      header.sample_rate < 1 || header.annotation_signals < 1 ||
      !(header.range_uv >= 0)) {
    *error =
        "a file needs signals, their labels, a sampling rate and room "
        "for annotations";
    return std::nullopt;
  }
  for (int s = 0; s < header.signals; ++s)
    layout.labels.push_back(Text(header.labels[s]));
  layout.sample_rate = header.sample_rate;
  layout.range_uv = header.range_uv > 0
                        ? header.range_uv
                        : tervola::tool::DefaultRangeMicrovolts(layout.format);
  layout.transducer = Text(header.transducer);
  layout.prefilter = Text(header.prefilter);
  layout.subject.code = Text(header.subject_code);
  layout.subject.name = Text(header.subject_name);
  layout.subject.birthdate = Text(header.subject_birthdate);
  if (header.subject_sex != 0 && header.subject_sex != 'M' &&
      header.subject_sex != 'F') {
    *error = "the subject's sex is 'M' or 'F'";
    return std::nullopt;
  }
  layout.subject.sex = header.subject_sex;
  if (!layout.subject.birthdate.empty() &&
      !tervola::tool::IsBirthdate(layout.subject.birthdate)) {
    *error =
        "a birth date is YYYY-MM-DD, not '" + layout.subject.birthdate + "'";
    return std::nullopt;
  }
  layout.recording = Text(header.recording);
  layout.technician = Text(header.technician);
  layout.equipment = Text(header.equipment);
  layout.annotation_signals = header.annotation_signals;
  layout.trigger = header.trigger != 0;
  return layout;
}

}  // namespace

extern "C" {

// -1 stands for a null path, an unknown ending and an exception alike, as there is no buffer for a
// reason.
int tervola_file_format_of_name(const char* path) {
  return Guarded(-1, nullptr, 0, [&] {
    if (path == nullptr) return -1;
    auto format = tervola::tool::FormatOfName(path);
    if (!format) return -1;
    return *format == FileFormat::kBdfPlus ? TERVOLA_FILE_BDF_PLUS
                                           : TERVOLA_FILE_EDF_PLUS;
  });
}

int tervola_file_montage_label(const char* montage, int channel, char* label,
                               size_t label_size) {
  return Guarded(0, nullptr, 0, [&] {
    if (montage == nullptr) return 0;
    auto found = tervola::tool::MontageLabel(montage, channel);
    // The text needs one byte more for its end: "EEG Fp1" has 7 characters and takes a buffer of
    // 8. A smaller one is refused, because CopyText would cut the label without a sign.
    if (!found || label_size <= found->size()) return 0;
    CopyText(*found, label, label_size);
    return 1;
  });
}

tervola_file* tervola_file_create(const char* target,
                                  const tervola_file_header* header,
                                  int replace, char* error, size_t error_size) {
  // The result type is spelled out because a bare nullptr would not be deduced as tervola_file*.
  return Guarded<tervola_file*>(nullptr, error, error_size, [&] {
    std::string reason;
    if (target == nullptr || header == nullptr) {
      CopyText("a file needs a name and a header", error, error_size);
      return static_cast<tervola_file*>(nullptr);
    }
    auto layout = LayoutOf(*header, &reason);
    auto file =
        layout ? BiosignalFile::Create(target, *layout, replace != 0, &reason)
               : nullptr;
    if (!file) {
      CopyText(reason, error, error_size);
      return static_cast<tervola_file*>(nullptr);
    }
    return new tervola_file{std::move(file)};
  });
}

void tervola_file_set_start_time(tervola_file* file, int64_t unix_seconds) {
  Guarded(0, nullptr, 0, [&] {
    if (file && !file->closed) file->file->SetStartTime(unix_seconds);
    return 0;
  });
}

int tervola_file_append(tervola_file* file, const float* values, size_t scans,
                        size_t stride, char* error, size_t error_size) {
  return Guarded(0, error, error_size, [&] {
    std::string reason = "the file is closed";
    if (file == nullptr || file->closed || (values == nullptr && scans > 0)) {
      CopyText(reason, error, error_size);
      return 0;
    }
    // A layout with 8 signals and a trigger needs 9 values a scan: a stride of 8 is refused, 9 or
    // more is accepted.
    const size_t least_stride = file->file->layout().labels.size() +
                                (file->file->layout().trigger ? 1 : 0);
    if (stride < least_stride) {
      CopyText("a scan holds fewer values than the file's signals", error,
               error_size);
      return 0;
    }
    if (file->file->Append(values, scans, stride, &reason)) return 1;
    CopyText(reason, error, error_size);
    return 0;
  });
}

int tervola_file_annotate(tervola_file* file, double onset_s, double duration_s,
                          const char* text) {
  return Guarded(0, nullptr, 0, [&] {
    if (file == nullptr || file->closed || text == nullptr) return 0;
    // Annotate returns nothing, so a count that has not grown is how a refusal shows.
    const size_t before = file->file->annotations();
    file->file->Annotate(onset_s, duration_s, text);
    return file->file->annotations() > before ? 1 : 0;
  });
}

int tervola_file_close(tervola_file* file, char* error, size_t error_size) {
  return Guarded(0, error, error_size, [&] {
    if (file == nullptr) return 0;
    std::string reason;
    const bool closed = file->file->Close(&reason);
    // Set even when Close returned false, so that tervola_file_free does not discard the records
    // that were kept.
    file->closed = true;
    // Asked after Close, when the count is what the file really holds. At 0 the file is discarded
    // and the call fails, whatever Close returned.
    if (file->file->scans_written() == 0) {
      file->file->Discard();
      if (reason.empty()) reason = "not one data record was written";
      CopyText(reason + "; no file was kept", error, error_size);
      return 0;
    }
    // A failure here still leaves whole records on disk, so the file is kept; on success `error`
    // is not touched.
    if (!closed) CopyText(reason, error, error_size);
    return closed ? 1 : 0;
  });
}

// The pointer leads into the writer's own string. The rename at the close changes that string, so
// ask again after closing, and do not use the pointer after tervola_file_free.
const char* tervola_file_path(const tervola_file* file) {
  return file ? file->file->path().c_str() : "";
}

int tervola_file_scans_per_record(const tervola_file* file) {
  return file ? file->file->scans_per_record() : 0;
}

uint64_t tervola_file_scans_written(const tervola_file* file) {
  return file ? file->file->scans_written() : 0;
}

uint64_t tervola_file_clipped_values(const tervola_file* file) {
  return file ? file->file->clipped_values() : 0;
}

// With 500 scans per record, 1200 appended scans give 1000 written and 200 left out.
uint64_t tervola_file_scans_left_out(const tervola_file* file) {
  return file ? file->file->scans_left_out() : 0;
}

void tervola_file_free(tervola_file* file) {
  Guarded(0, nullptr, 0, [&] {
    // Has to come before the delete, which frees the BiosignalFile that does the removing; a file
    // closed earlier keeps its data.
    if (file && !file->closed) file->file->Discard();
    delete file;
    return 0;
  });
}

}  // extern "C"
