#include "biosignal_file.h"

#include <edflib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>

#include "text/utf8.h"

namespace tervola::tool {
namespace {

// EDFlib takes record durations in units of 10 µs and annotation times in
// units of 100 µs.
constexpr int kRecordDurationUnitsPerSecond = 100000;
constexpr double kAnnotationUnitsPerSecond = 10000;

// A data record lasts 1/k s for the largest k of these that divides the
// sampling rate, so that the file cuts a recording at most 1/k s short.
constexpr int kRecordsPerSecondChoices[] = {10, 8, 5, 4, 2, 1};

int RecordsPerSecond(int sample_rate) {
  for (int k : kRecordsPerSecondChoices)
    if (sample_rate % k == 0) return k;
  return 1;
}

// The fixed part of an EDF or BDF header: ASCII fields, left-aligned and
// padded with spaces. The signal part follows: 256 bytes per signal, the
// annotation signals included, each field one entry per signal.
struct HeaderField {
  size_t offset;
  size_t width;
};
constexpr size_t kFixedHeaderBytes = 256;
constexpr size_t kHeaderBytesPerSignal = 256;
constexpr HeaderField kSubjectField = {8, 80};
constexpr HeaderField kVersionField = {0, 8};
constexpr HeaderField kRecordingField = {88, 80};
constexpr HeaderField kHeaderBytesField = {184, 8};
constexpr HeaderField kReservedField = {192, 44};
constexpr HeaderField kRecordCountField = {236, 8};
constexpr HeaderField kRecordDurationField = {244, 8};
constexpr HeaderField kSignalCountField = {252, 4};
// Within the signal part, the samples per data record follow 216 bytes of
// other fields per signal.
constexpr size_t kSamplesFieldOffsetPerSignal = 216;
constexpr size_t kSamplesFieldWidth = 8;

// EDFlib writes through stdio, which holds at most BUFSIZ (8 KiB) before
// it writes them out: a file that lags further behind what was handed to
// EDFlib has lost data.
constexpr int64_t kUnwrittenBytesAtMost = 64 * 1024;

uint64_t BytesPerSample(FileFormat format) {
  return format == FileFormat::kBdfPlus ? 3 : 2;
}

std::optional<uint64_t> ParseField(const char* text, size_t width) {
  std::string_view field(text, width);
  while (!field.empty() && field.back() == ' ') field.remove_suffix(1);
  uint64_t value = 0;
  auto [end, failure] =
      std::from_chars(field.data(), field.data() + field.size(), value);
  if (field.empty() || failure != std::errc() ||
      end != field.data() + field.size())
    return std::nullopt;
  return value;
}

std::optional<uint64_t> ReadField(int fd, size_t offset, size_t width) {
  char text[16];
  if (width > sizeof text ||
      pread(fd, text, width, static_cast<off_t>(offset)) !=
          static_cast<ssize_t>(width))
    return std::nullopt;
  return ParseField(text, width);
}

// The sizes a header on disk declares.
struct RecordLayout {
  uint64_t header_bytes = 0;
  uint64_t record_bytes = 0;
};

std::optional<RecordLayout> ReadRecordLayout(int fd, FileFormat format) {
  auto header_bytes =
      ReadField(fd, kHeaderBytesField.offset, kHeaderBytesField.width);
  auto signals =
      ReadField(fd, kSignalCountField.offset, kSignalCountField.width);
  if (!header_bytes || !signals ||
      *header_bytes != kFixedHeaderBytes + *signals * kHeaderBytesPerSignal)
    return std::nullopt;
  RecordLayout layout{*header_bytes, 0};
  const size_t samples_field =
      kFixedHeaderBytes + *signals * kSamplesFieldOffsetPerSignal;
  for (uint64_t s = 0; s < *signals; ++s) {
    auto samples = ReadField(fd, samples_field + s * kSamplesFieldWidth,
                             kSamplesFieldWidth);
    if (!samples) return std::nullopt;
    layout.record_bytes += *samples * BytesPerSample(format);
  }
  return layout;
}

// How much of `text` the identification field `field` holds: all of it,
// or the longest beginning that is there. A subfield holds its spaces as
// underscores; the free text at the end keeps them.
std::string HeldOf(const std::string& field, const std::string& text) {
  std::string subfield = text;
  std::replace(subfield.begin(), subfield.end(), ' ', '_');
  size_t held = text.size();
  while (held > 0 && field.find(text.substr(0, held)) == std::string::npos &&
         field.find(subfield.substr(0, held)) == std::string::npos)
    --held;
  return text.substr(0, held);
}

bool WriteRecordCount(int fd, uint64_t records) {
  std::string field = std::to_string(records);
  field.resize(kRecordCountField.width, ' ');
  return pwrite(fd, field.data(), field.size(),
                static_cast<off_t>(kRecordCountField.offset)) ==
         static_cast<ssize_t>(field.size());
}

// The data records EDFlib's reader finds in the file, with every
// annotation read; none when it refuses the file.
std::optional<uint64_t> ReadableRecords(const std::string& path) {
  auto header = std::make_unique<edf_hdr_struct>();
  if (edfopen_file_readonly(path.c_str(), header.get(),
                            EDFLIB_READ_ALL_ANNOTATIONS) != 0)
    return std::nullopt;
  edfclose_file(header->handle);
  return static_cast<uint64_t>(header->datarecords_in_file);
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

std::string FieldText(const std::string& header, HeaderField field) {
  std::string text = header.substr(field.offset, field.width);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// The format of a header that EDFlib wrote for this tool: a BDF+ or EDF+
// file whose equipment names tervola; none for another file.
std::optional<FileFormat> FormatOfOurHeader(const std::string& header) {
  const std::string version = FieldText(header, kVersionField);
  const std::string reserved = FieldText(header, kReservedField);
  std::optional<FileFormat> format;
  if (version ==
          "\xFF"
          "BIOSEMI" &&
      reserved.starts_with("BDF+"))
    format = FileFormat::kBdfPlus;
  else if (version == "0" && reserved.starts_with("EDF+"))
    format = FileFormat::kEdfPlus;
  // The recording field: "Startdate DATE ADMINCODE TECHNICIAN EQUIPMENT".
  const std::string recording = FieldText(header, kRecordingField);
  size_t at = 0;
  for (int subfield = 0; subfield < 4 && at != std::string::npos; ++subfield)
    at = recording.find(' ', at == 0 ? 0 : at + 1);
  // EDFlib writes the equipment's space as an underscore.
  auto equipment_is = [&](std::string_view word) {
    return recording.compare(at + 1, word.size(), word) == 0 &&
           recording.compare(at + 1 + word.size(), 1, "_") == 0;
  };
  if (!recording.starts_with("Startdate ") || at == std::string::npos ||
      !(equipment_is(kEquipmentWord) || equipment_is(kVirtualEquipmentWord)))
    return std::nullopt;
  return format;
}

}  // namespace

std::optional<RepairedFile> RepairFile(const std::string& path,
                                       std::string* error) {
  auto refuse = [&](const std::string& reason) {
    *error = "cannot repair '" + path + "': " + reason;
    return std::nullopt;
  };
  // Never through a symbolic link, and never blocked by a FIFO.
  const int fd =
      open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return refuse(errno == ELOOP    ? "it is a symbolic link, which is not "
                                      "followed"
                  : errno == EISDIR ? "it is not a regular file"
                                    : std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  struct stat status {};
  if (fstat(fd, &status) != 0) return refuse(std::strerror(errno));
  if (!S_ISREG(status.st_mode)) return refuse("it is not a regular file");
  std::string header(kFixedHeaderBytes, '\0');
  if (pread(fd, header.data(), header.size(), 0) !=
      static_cast<ssize_t>(header.size()))
    return refuse("it is too short for a BDF+ or EDF+ header");
  const auto format = FormatOfOurHeader(header);
  const auto layout = format ? ReadRecordLayout(fd, *format) : std::nullopt;
  if (!layout || layout->record_bytes == 0)
    return refuse("it is no BDF+ or EDF+ recording written by tervola");
  const uint64_t size = static_cast<uint64_t>(status.st_size);
  RepairedFile repaired;
  repaired.format = *format;
  repaired.count_before = FieldText(header, kRecordCountField);
  repaired.records = size > layout->header_bytes
                         ? (size - layout->header_bytes) / layout->record_bytes
                         : 0;
  if (repaired.records == 0) return refuse("it holds no whole data record");
  const uint64_t whole =
      layout->header_bytes + repaired.records * layout->record_bytes;
  repaired.bytes_cut = size - whole;
  repaired.seconds =
      static_cast<double>(repaired.records) *
      std::strtod(FieldText(header, kRecordDurationField).c_str(), nullptr);
  if ((repaired.bytes_cut > 0 && ftruncate(fd, static_cast<off_t>(whole))) ||
      !WriteRecordCount(fd, repaired.records) || fsync(fd) != 0)
    return refuse(std::strerror(errno));
  if (ReadableRecords("/proc/self/fd/" + std::to_string(fd)) !=
      repaired.records)
    return refuse("EDFlib's reader still refuses it");
  return repaired;
}

std::optional<FileFormat> FormatOfName(const std::string& path) {
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos)
    return std::nullopt;
  std::string extension = path.substr(dot + 1);
  for (char& c : extension)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (extension == "bdf") return FileFormat::kBdfPlus;
  if (extension == "edf") return FileFormat::kEdfPlus;
  return std::nullopt;
}

const char* FormatName(FileFormat format) {
  return format == FileFormat::kBdfPlus ? "BDF+" : "EDF+";
}

bool IsBirthdate(const std::string& text) {
  int year = 0, month = 0, day = 0;
  char end = 0;
  if (text.size() != 10 ||
      std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &year, &month, &day, &end) !=
          3 ||
      text[4] != '-' || text[7] != '-')
    return false;
  std::tm date{};
  date.tm_year = year - 1900;
  date.tm_mon = month - 1;
  date.tm_mday = day;
  date.tm_hour = 12;
  std::tm normal = date;
  timegm(&normal);
  return year >= 1800 && year <= 3000 && normal.tm_mday == day &&
         normal.tm_mon == month - 1;
}

int AnnotationsPerSecond(const FileLayout& layout) {
  return RecordsPerSecond(layout.sample_rate) * layout.annotation_signals;
}

double DefaultRangeMicrovolts(FileFormat format) {
  return format == FileFormat::kBdfPlus ? 262144.0 : 3276.8;
}

namespace {

// Why `target` cannot be written or replaced; empty when it can.
std::string TargetRefusal(const std::string& target, bool replace) {
  struct stat status {};
  if (lstat(target.c_str(), &status) != 0)
    return errno == ENOENT ? "" : std::strerror(errno);
  if (S_ISLNK(status.st_mode))
    return "it is a symbolic link, which is not followed";
  if (!S_ISREG(status.st_mode)) return "it is not a regular file";
  if (!replace) return "it exists already";
  return "";
}

bool SetHeaderFields(int handle, const FileLayout& layout, int digital_max,
                     int scans_per_record, int records_per_second) {
  const Subject& subject = layout.subject;
  bool ok = edf_set_datarecord_duration(handle, kRecordDurationUnitsPerSecond /
                                                    records_per_second) == 0 &&
            edf_set_number_of_annotation_signals(
                handle, layout.annotation_signals) == 0 &&
            edf_set_patientcode(handle, subject.code.c_str()) == 0 &&
            edf_set_patientname(handle, subject.name.c_str()) == 0 &&
            edf_set_equipment(handle, layout.equipment.c_str()) == 0 &&
            edf_set_technician(handle, layout.technician.c_str()) == 0 &&
            edf_set_recording_additional(handle, layout.recording.c_str()) == 0;
  if (ok && subject.sex != 0)
    ok = edf_set_gender(handle, subject.sex == 'M' ? 1 : 0) == 0;
  int year = 0, month = 0, day = 0;
  if (ok && !subject.birthdate.empty())
    ok = std::sscanf(subject.birthdate.c_str(), "%d-%d-%d", &year, &month,
                     &day) == 3 &&
         edf_set_birthdate(handle, year, month, day) == 0;
  for (int s = 0; ok && s < static_cast<int>(layout.labels.size()); ++s)
    ok = edf_set_samplefrequency(handle, s, scans_per_record) == 0 &&
         edf_set_physical_maximum(handle, s, layout.range_uv) == 0 &&
         edf_set_physical_minimum(handle, s, -layout.range_uv) == 0 &&
         edf_set_digital_maximum(handle, s, digital_max) == 0 &&
         edf_set_digital_minimum(handle, s, -digital_max) == 0 &&
         edf_set_label(handle, s, layout.labels[s].c_str()) == 0 &&
         edf_set_transducer(handle, s, layout.transducer.c_str()) == 0 &&
         edf_set_prefilter(handle, s, layout.prefilter.c_str()) == 0 &&
         edf_set_physical_dimension(handle, s, "uV") == 0;
  return ok;
}

// The hot loops in an AVX2 version too, picked at load time, where GCC on
// GNU/Linux x86-64 can (the same operations, so the same codes).
#if defined(__x86_64__) && defined(__linux__) && defined(__GNUC__) && \
    !defined(__clang__)
#define TERVOLA_AVX2_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define TERVOLA_AVX2_CLONES
#endif

// Rounds values to the nearest digital code, clipped to +-`digital_max`
// (NaN to 0). Written with selects only, so that the compiler vectorises
// it.
TERVOLA_AVX2_CLONES
void ToCodes(const float* values, size_t count, double steps_per_uv,
             int digital_max, int32_t* codes) {
  const double highest = digital_max;
  for (size_t i = 0; i < count; ++i) {
    double scaled = static_cast<double>(values[i]) * steps_per_uv;
    scaled = scaled == scaled ? scaled : 0.0;
    scaled = scaled < -highest ? -highest : scaled;
    scaled = scaled > highest ? highest : scaled;
    codes[i] = static_cast<int32_t>(scaled + (scaled < 0 ? -0.5 : 0.5));
  }
}

// The codes at either end of the digital range: the values that were
// clipped there, or that lay at the edge of the physical range.
TERVOLA_AVX2_CLONES
uint64_t CodesAtTheEnds(const int32_t* codes, size_t count,
                        int32_t digital_max) {
  uint64_t found = 0;
  for (size_t i = 0; i < count; ++i)
    found += (codes[i] == digital_max) | (codes[i] == -digital_max);
  return found;
}

// Writes `count` codes, `stride` apart, as little-endian two's complement
// numbers of `kBytes` bytes each, one after the other from `out`. Each but
// the last is stored as four bytes, whose rest the next one overwrites.
template <size_t kBytes>
void PackCodes(const int32_t* codes, size_t stride, size_t count,
               uint8_t* out) {
  if (count == 0) return;
  for (size_t k = 0; k + 1 < count; ++k, out += kBytes) {
    const uint32_t value = static_cast<uint32_t>(codes[k * stride]);
    const uint8_t little[4] = {
        static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
        static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    std::memcpy(out, little, 4);
  }
  const uint32_t last = static_cast<uint32_t>(codes[(count - 1) * stride]);
  for (size_t b = 0; b < kBytes; ++b)
    out[b] = static_cast<uint8_t>(last >> (8 * b));
}

}  // namespace

std::unique_ptr<BiosignalFile> BiosignalFile::Create(const std::string& target,
                                                     const FileLayout& layout,
                                                     bool replace,
                                                     std::string* error) {
  const bool bdf = layout.format == FileFormat::kBdfPlus;
  const int signals = static_cast<int>(layout.labels.size());
  const std::string refusal = TargetRefusal(target, replace);
  if (!refusal.empty()) {
    *error = "cannot write to '" + target + "': " + refusal;
    return nullptr;
  }
  auto file = OutputFile::CreateBeside(target, error);
  if (!file) return nullptr;
  // EDFlib opens the file by name: through the descriptor's name it opens
  // the file created here, whatever its name names by then.
  const int handle = edfopen_file_writeonly(
      file->DescriptorPath().c_str(),
      bdf ? EDFLIB_FILETYPE_BDFPLUS : EDFLIB_FILETYPE_EDFPLUS, signals);
  if (handle < 0) {
    *error = "'" + file->path() + "' " + OpenError(handle);
    file->Discard();
    return nullptr;
  }
  const int per_second = RecordsPerSecond(layout.sample_rate);
  const int scans_per_record = layout.sample_rate / per_second;
  const int digital_max = bdf ? 8388607 : 32767;
  if (!SetHeaderFields(handle, layout, digital_max, scans_per_record,
                       per_second)) {
    edfclose_file(handle);
    file->Discard();
    *error = "'" + target + "': EDFlib refused the header fields";
    return nullptr;
  }
  return std::unique_ptr<BiosignalFile>(
      new BiosignalFile(std::move(file), target, replace, handle, layout,
                        scans_per_record, digital_max));
}

BiosignalFile::BiosignalFile(std::unique_ptr<OutputFile> file,
                             std::string target, bool replace, int handle,
                             const FileLayout& layout, int scans_per_record,
                             int digital_max)
    : file_(std::move(file)),
      target_(std::move(target)),
      replace_(replace),
      handle_(handle),
      layout_(layout),
      scans_per_record_(scans_per_record),
      digital_max_(digital_max),
      record_(layout.labels.size() * static_cast<size_t>(scans_per_record) *
              BytesPerSample(layout.format)),
      triggers_(layout.trigger ? 1 + layout.more_triggers.size() : 0) {}

BiosignalFile::~BiosignalFile() {
  std::string ignored;
  Close(&ignored);
}

void BiosignalFile::SetStartTime(int64_t unix_seconds) {
  std::time_t time = static_cast<std::time_t>(unix_seconds);
  std::tm local{};
  localtime_r(&time, &local);
  edf_set_startdatetime(handle_, local.tm_year + 1900, local.tm_mon + 1,
                        local.tm_mday, local.tm_hour, local.tm_min,
                        local.tm_sec);
}

bool BiosignalFile::Append(const float* values, size_t scans, size_t stride,
                           std::string* error) {
  const size_t signals = layout_.labels.size();
  const size_t bytes = BytesPerSample(layout_.format);
  const size_t per_record = static_cast<size_t>(scans_per_record_);
  // Physical and digital ranges are symmetric, so a value is its digital
  // code times one step.
  const double steps_per_uv = digital_max_ / layout_.range_uv;
  codes_.resize(scans * signals);
  if (stride == signals) {
    ToCodes(values, scans * signals, steps_per_uv, digital_max_, codes_.data());
  } else {
    for (size_t scan = 0; scan < scans; ++scan)
      ToCodes(values + scan * stride, signals, steps_per_uv, digital_max_,
              codes_.data() + scan * signals);
  }
  clipped_ += CodesAtTheEnds(codes_.data(), codes_.size(), digital_max_);
  for (size_t scan = 0; scan < scans; ++scan)
    for (size_t t = 0; t < triggers_.size(); ++t)
      FollowTrigger(t, values[scan * stride + signals + t],
                    scans_appended_ + scan);
  scans_appended_ += scans;
  // The codes go into the data record signal by signal, as little-endian
  // two's complement numbers, until the record is full.
  for (size_t done = 0; done < scans;) {
    const size_t piece = std::min(scans - done, per_record - pending_scans_);
    for (size_t s = 0; s < signals; ++s)
      (bytes == 3
           ? PackCodes<3>
           : PackCodes<2>)(codes_.data() + done * signals + s, signals, piece,
                           record_.data() +
                               (s * per_record + pending_scans_) * bytes);
    pending_scans_ += piece;
    done += piece;
    if (pending_scans_ == per_record && !WriteRecord()) {
      *error = "writing '" + path() + "' failed: " + write_error_;
      return false;
    }
  }
  return true;
}

void BiosignalFile::FollowTrigger(size_t index, float value, uint64_t scan) {
  TriggerStretch& stretch = triggers_[index];
  if (value == stretch.level) return;
  FinishTrigger(index, scan);
  stretch.level = value;
  stretch.onset = scan;
}

void BiosignalFile::FinishTrigger(size_t index, uint64_t scan) {
  TriggerStretch& stretch = triggers_[index];
  if (stretch.level == 0) return;
  char number[24];
  std::snprintf(number, sizeof number, "%g",
                static_cast<double>(stretch.level));
  std::string text = std::string("trigger ") + number;
  if (index > 0) text += " (" + layout_.more_triggers[index - 1] + ")";
  const double rate = layout_.sample_rate;
  Annotate(static_cast<double>(stretch.onset) / rate,
           static_cast<double>(scan - stretch.onset) / rate, text);
  stretch.level = 0;
}

bool BiosignalFile::WriteRecord() {
  const int written =
      layout_.format == FileFormat::kBdfPlus
          ? edf_blockwrite_digital_3byte_samples(handle_, record_.data())
          : edf_blockwrite_digital_short_samples(
                handle_, reinterpret_cast<short*>(record_.data()));
  if (written != 0) {
    write_error_ = "EDFlib refused a data record";
    return false;
  }
  pending_scans_ = 0;
  ++records_written_;
  const uint64_t least = LeastSize();
  const int64_t size = file_->Size();
  if (size < 0 || static_cast<uint64_t>(size + kUnwrittenBytesAtMost) < least)
    write_error_ = file_->ShortWriteReason(least);
  if (write_error_.empty()) CountRecordsInHeader();
  return write_error_.empty();
}

void BiosignalFile::CountRecordsInHeader() {
  // EDFlib writes the record count only when it closes the file: what a
  // crash leaves would say -1, which readers refuse. So after each record
  // the file is brought to whole records on disk (EDFlib's stdio buffer
  // written out; the process holds no other stream that matters) and its
  // header made to count them.
  if (std::fflush(nullptr) != 0) return;
  WriteRecordCount(file_->descriptor(), records_written_);
}

void BiosignalFile::Annotate(double onset_s, double duration_s,
                             const std::string& text) {
  // EDFlib takes no negative onset; the rest goes to EDFlib at the close,
  // in time order.
  if (!(onset_s >= 0)) {
    ++annotations_refused_;
    return;
  }
  pending_annotations_.push_back({onset_s, duration_s, AnnotationText(text)});
  ++annotations_;
}

void BiosignalFile::WriteAnnotations() {
  // A trigger stretch is annotated when it ends, after the markers that
  // came during it: EDFlib keeps the order it is given, and readers expect
  // onsets in order.
  std::stable_sort(pending_annotations_.begin(), pending_annotations_.end(),
                   [](const PendingAnnotation& a, const PendingAnnotation& b) {
                     return a.onset_s < b.onset_s;
                   });
  auto units = [](double seconds) {
    return static_cast<long long>(
        std::llround(seconds * kAnnotationUnitsPerSecond));
  };
  for (const PendingAnnotation& annotation : pending_annotations_) {
    if (edfwrite_annotation_utf8(
            handle_, units(annotation.onset_s),
            annotation.duration_s < 0 ? -1 : units(annotation.duration_s),
            annotation.text.c_str()) != 0) {
      --annotations_;
      ++annotations_refused_;
    }
  }
  pending_annotations_.clear();
}

std::string BiosignalFile::AnnotationText(const std::string& text) {
  // Readers refuse the whole file for one ill-formed byte, and EDFlib cuts
  // a longer text where it will, inside a character too.
  const std::string valid = text::ValidUtf8(text);
  const std::string_view kept = text::CutUtf8(valid, kLongestAnnotationBytes);
  if (kept.size() < valid.size()) ++annotations_cut_;
  return std::string(kept);
}

size_t BiosignalFile::annotations_dropped() const {
  const uint64_t room =
      records_written_ * static_cast<uint64_t>(layout_.annotation_signals);
  return annotations_refused_ +
         (annotations_ > room ? annotations_ - static_cast<size_t>(room) : 0);
}

bool BiosignalFile::Close(std::string* error) {
  if (!open_) return intact_;
  for (size_t t = 0; t < triggers_.size(); ++t)
    FinishTrigger(t, scans_appended_);
  WriteAnnotations();
  open_ = false;
  std::string reason = write_error_;
  if (edfclose_file(handle_) != 0 && reason.empty())
    reason = "EDFlib could not finish the file";
  if (records_written_ > 0) FindCutTexts();
  // Without a data record there is nothing to keep: the caller discards
  // the file.
  if (records_written_ > 0) KeepWhatIsOnDisk(&reason);
  if (records_written_ > 0) {
    std::string move_error;
    if (!file_->MoveTo(target_, replace_, &move_error) && reason.empty())
      reason = move_error;
  }
  if (reason.empty()) return true;
  intact_ = false;
  *error = "writing '" + target_ + "' failed: " + reason;
  return false;
}

void BiosignalFile::FindCutTexts() {
  auto field = [&](HeaderField where) {
    std::string text(where.width, ' ');
    if (pread(file_->descriptor(), text.data(), where.width,
              static_cast<off_t>(where.offset)) !=
        static_cast<ssize_t>(where.width))
      return std::string();
    return text;
  };
  const std::string subject = field(kSubjectField);
  const std::string recording = field(kRecordingField);
  const struct {
    const char* name;
    const std::string& text;
    const std::string& field;
  } texts[] = {
      {"subject code", layout_.subject.code, subject},
      {"subject name", layout_.subject.name, subject},
      {"technician", layout_.technician, recording},
      {"equipment", layout_.equipment, recording},
      {"recording", layout_.recording, recording},
  };
  for (const auto& t : texts) {
    if (t.text.empty()) continue;
    std::string held = HeldOf(t.field, t.text);
    if (held.size() < t.text.size())
      cut_texts_.push_back({t.name, t.text, std::move(held)});
  }
}

void BiosignalFile::KeepWhatIsOnDisk(std::string* reason) {
  // EDFlib writes through stdio and reports next to no failed write: this
  // version returns success from a data record and from the close even
  // when nothing reached the disk. So the file itself is checked: synced,
  // then its size and its record count compared with what was written.
  std::string sync_error;
  if (!file_->Sync(&sync_error) && reason->empty()) *reason = sync_error;
  const int fd = file_->descriptor();
  const auto layout = ReadRecordLayout(fd, layout_.format);
  const uint64_t expected =
      layout ? layout->header_bytes + records_written_ * layout->record_bytes
             : LeastSize();
  const int64_t size = file_->Size();
  if (reason->empty() && layout && size >= 0 &&
      static_cast<uint64_t>(size) == expected &&
      ReadField(fd, kRecordCountField.offset, kRecordCountField.width) ==
          records_written_)
    return;
  if (reason->empty()) *reason = file_->ShortWriteReason(expected);
  const uint64_t on_disk =
      layout && layout->record_bytes > 0 &&
              size > static_cast<int64_t>(layout->header_bytes)
          ? (static_cast<uint64_t>(size) - layout->header_bytes) /
                layout->record_bytes
          : 0;
  records_written_ =
      on_disk == 0
          ? 0
          : KeepWholeRecords(layout->header_bytes, layout->record_bytes,
                             std::min(records_written_, on_disk));
}

uint64_t BiosignalFile::LeastSize() const {
  // The header and the samples of each record; the annotation bytes come
  // on top.
  return kFixedHeaderBytes +
         (layout_.labels.size() +
          static_cast<size_t>(layout_.annotation_signals)) *
             kHeaderBytesPerSignal +
         records_written_ * record_.size();
}

uint64_t BiosignalFile::KeepWholeRecords(uint64_t header_bytes,
                                         uint64_t record_bytes,
                                         uint64_t records) {
  const int fd = file_->descriptor();
  std::string ignored;
  if (ftruncate(
          fd, static_cast<off_t>(header_bytes + records * record_bytes)) != 0 ||
      !WriteRecordCount(fd, records) || !file_->Sync(&ignored))
    return 0;
  return ReadableRecords(file_->DescriptorPath()) == records ? records : 0;
}

bool BiosignalFile::Discard() {
  std::string ignored;
  Close(&ignored);
  return file_->Discard();
}

}  // namespace tervola::tool
