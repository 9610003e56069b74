/*
 * Builds a Recording from an EDF or BDF file's header and annotations; no samples are read.
 * DescribeFile opens the file through EDFlib, takes the rate and the duration, fills the channels
 * and electrodes, and only then calls ApplyPrefilter, which writes into the channels already
 * listed. The events, the subject, the start time and the amplifier follow. The recording's
 * entities stay empty here.
 */
#include "bids/file_description.h"

#include <edflib.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string_view>

#include "bids/convert.h"
#include "biosignal_file.h"

namespace tervola::bids {
namespace {

// EDFlib counts time in steps of 100 ns; this is the number of steps in a second. As a double it
// keeps the divisions below from being cut to whole seconds.
constexpr double kTimeUnit = EDFLIB_TIME_DIMENSION;
// How the file writer names a stretch of nonzero trigger lines.
constexpr std::string_view kTriggerPrefix = "trigger ";
constexpr std::string_view kEegPrefix = "EEG ";

// Drops the spaces that pad header fields at the end; a field of spaces alone becomes empty.
std::string Trimmed(const char* text) {
  std::string trimmed(text);
  while (!trimmed.empty() && trimmed.back() == ' ') trimmed.pop_back();
  return trimmed;
}

// The "Hz" is optional, but the rest must be a number to its last character: "0.5Hz" gives 0.5,
// while "DC" and "70kHz" (left as "70k") give none.
std::optional<double> ParseHz(std::string_view text) {
  if (text.size() > 2 && text.substr(text.size() - 2) == "Hz")
    text.remove_suffix(2);
  double value = 0;
  auto [end, status] =
      std::from_chars(text.data(), text.data() + text.size(), value);
  if (status != std::errc() || end != text.data() + text.size())
    return std::nullopt;
  return value;
}

std::string Date(int year, int month, int day) {
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
  return text;
}

// Closes an EDFlib handle and frees no memory: the pointer it is given points into the header
// struct.
struct EdfCloser {
  void operator()(const int* handle) const { edfclose_file(*handle); }
};

}  // namespace

void ApplyPrefilter(const std::string& prefilter, Recording& recording) {
  FilterBand band;
  std::string_view text = prefilter;
  while (!text.empty()) {
    const size_t space = text.find(' ');
    const std::string_view word = text.substr(0, space);
    // The last word has no space after it. npos + 1 would wrap to 0, remove nothing and keep the
    // loop running for ever.
    text.remove_prefix(space == std::string_view::npos ? text.size()
                                                       : space + 1);
    const size_t colon = word.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view kind = word.substr(0, colon);
    const auto hz = ParseHz(word.substr(colon + 1));
    // A later word of the same kind replaces an earlier one, and a value that cannot be read
    // clears it.
    if (kind == "HP") band.low_cutoff_hz = hz;
    if (kind == "LP") band.high_cutoff_hz = hz;
    if (kind == "N") recording.notch_hz = hz;
  }
  if (band.low_cutoff_hz || band.high_cutoff_hz) recording.bandpass = band;
  for (Channel& channel : recording.channels) {
    channel.low_cutoff_hz = band.low_cutoff_hz;
    channel.high_cutoff_hz = band.high_cutoff_hz;
    channel.notch_hz = recording.notch_hz;
  }
}

std::optional<int> AgeInYears(const std::string& birthdate,
                              const std::string& day) {
  int by = 0, bm = 0, bd = 0, y = 0, m = 0, d = 0;
  if (std::sscanf(birthdate.c_str(), "%4d-%2d-%2d", &by, &bm, &bd) != 3 ||
      std::sscanf(day.c_str(), "%4d-%2d-%2d", &y, &m, &d) != 3)
    return std::nullopt;
  // One year less while the birthday is still to come: with 30 between the year numbers and a
  // birthday on 15 June, 14 June gives 29 and 15 June gives 30.
  int age = y - by - ((m < bm || (m == bm && d < bd)) ? 1 : 0);
  if (age < 0) return std::nullopt;
  return age;
}

std::optional<Recording> DescribeFile(const std::string& path,
                                      std::string* error) {
  auto header = std::make_unique<edf_hdr_struct>();
  if (edfopen_file_readonly(path.c_str(), header.get(),
                            EDFLIB_READ_ALL_ANNOTATIONS) != 0) {
    *error = "EDFlib cannot read '" + path + "' as EDF or BDF (error " +
             std::to_string(header->filetype) + ")";
    return std::nullopt;
  }
  // Made only after a successful open, so a failed one closes nothing. Declared after the header,
  // it is destroyed first, while the handle it points to still exists.
  std::unique_ptr<const int, EdfCloser> open(&header->handle);
  // Both are needed below: signalparam[0] is read and the record's duration is a divisor. EDFlib
  // does not count annotation channels as signals, so a file of annotations alone stops here.
  if (header->edfsignals < 1 || header->datarecord_duration <= 0) {
    *error = "'" + path + "' holds no signal";
    return std::nullopt;
  }
  Recording recording;
  const bool bdf = header->filetype == EDFLIB_FILETYPE_BDF ||
                   header->filetype == EDFLIB_FILETYPE_BDFPLUS;
  recording.data_extension = bdf ? ".bdf" : ".edf";
  const edf_param_struct& first = header->signalparam[0];
  // The first signal's rate stands for the recording: 50 samples in a record of 1,000,000 time
  // units (0.1 s) give 500 Hz.
  recording.sampling_frequency_hz =
      static_cast<double>(first.smp_in_datarecord) * kTimeUnit /
      static_cast<double>(header->datarecord_duration);
  recording.duration_s = static_cast<double>(header->file_duration) / kTimeUnit;

  bool all_ten_twenty = true;
  for (int i = 0; i < header->edfsignals; ++i) {
    const edf_param_struct& signal = header->signalparam[i];
    Channel channel;
    channel.name = Trimmed(signal.label);
    channel.type = ChannelType(channel.name);
    const std::string unit = Trimmed(signal.physdimension);
    channel.units = unit == "uV" ? "µV" : unit;
    recording.channels.push_back(channel);
    // Other channels are listed as channels but get no electrode.
    if (channel.type != "EEG") continue;
    Electrode electrode{channel.name, {}, {}, {}, {}};
    std::string position = channel.name;
    // Only the lookup uses the short name: "EEG Fp1" is looked up as "Fp1", but the electrode
    // keeps the channel's full name.
    if (position.starts_with(kEegPrefix)) position.erase(0, kEegPrefix.size());
    if (auto at = TenTwentyPosition(position)) {
      electrode.x_m = at->x_m;
      electrode.y_m = at->y_m;
      electrode.z_m = at->z_m;
    } else {
      all_ten_twenty = false;
    }
    recording.electrodes.push_back(electrode);
  }
  // The flag is still true when there was no EEG channel at all, hence the test for electrodes.
  if (!recording.electrodes.empty() && all_ten_twenty) {
    recording.placement_scheme = "10-20";
    recording.coordinate_description = kTenTwentyDescription;
  } else {
    recording.coordinate_description =
        "Positions not known: the channels' labels name no position of the "
        "10-20 system.";
  }
  ApplyPrefilter(Trimmed(first.prefilter), recording);

  for (long long n = 0; n < header->annotations_in_file; ++n) {
    edf_annotation_struct annotation{};
    if (edf_get_annotation(header->handle, static_cast<int>(n), &annotation) !=
        0)
      continue;
    Event event;
    event.onset_s = static_cast<double>(annotation.onset) / kTimeUnit;
    // EDFlib gives a negative duration when the annotation has none; it stays unset, which differs
    // from a duration of 0.
    if (annotation.duration_l >= 0)
      event.duration_s = static_cast<double>(annotation.duration_l) / kTimeUnit;
    // Rounded, not cut: 0.29 s at 100 Hz comes out just below 29 in floating point and would
    // otherwise become scan 28.
    event.sample = static_cast<uint64_t>(
        std::llround(event.onset_s * recording.sampling_frequency_hz));
    const std::string text = annotation.annotation;
    const bool trigger = text.starts_with(kTriggerPrefix);
    event.trial_type = trigger ? "trigger" : "marker";
    event.value = trigger ? text.substr(kTriggerPrefix.size()) : text;
    recording.events.push_back(event);
  }

  const std::string gender = header->gender;
  if (!gender.empty()) recording.participant.sex = gender.substr(0, 1);
  const std::string start = Date(
      header->startdate_year, header->startdate_month, header->startdate_day);
  // Year 0 means no birth date. Passed on, it would parse as a date and give an age of some two
  // thousand years.
  if (header->birthdate_year > 0)
    recording.participant.age_years =
        AgeInYears(Date(header->birthdate_year, header->birthdate_month,
                        header->birthdate_day),
                   start);
  char time[48];
  std::snprintf(time, sizeof time, "T%02d:%02d:%02d", header->starttime_hour,
                header->starttime_minute, header->starttime_second);
  recording.acquisition_time = start + time;
  // The file writer names the amplifier in the equipment field: "tervola
  // SERIAL", or "virtual SERIAL" for the virtual amplifier.
  const std::string equipment = Trimmed(header->equipment);
  // The space in the prefix makes the word match whole, and the size test demands a serial after
  // it. Equipment that fits neither word leaves the amplifier undescribed.
  for (std::string_view word :
       {tool::kEquipmentWord, tool::kVirtualEquipmentWord}) {
    const std::string prefix = std::string(word) + " ";
    if (equipment.starts_with(prefix) && equipment.size() > prefix.size())
      DescribeAmplifiers({{equipment.substr(prefix.size()),
                           word == tool::kVirtualEquipmentWord, ""}},
                         recording);
  }
  return recording;
}

}  // namespace tervola::bids
