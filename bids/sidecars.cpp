/*
 * Turns one Recording into the texts of its sidecar files, returned as strings. The JSON functions
 * fill an ordered_json, which prints its keys in the order they were first assigned, and finish
 * through Text. The two table functions collect rows in a Table and finish through Table::Format.
 * No state is shared, so the functions can be called in any order. A value that is not known is
 * either written as "n/a" or its key is left out, depending on the key.
 */
#include "bids/sidecars.h"

#include <nlohmann/json.hpp>

#include "bids/tsv.h"

namespace tervola::bids {
namespace {

using Json = nlohmann::ordered_json;

// dump throws on a string that is not valid UTF-8, and the exception passes through the calling
// function to its caller. A number that is not finite is printed as null.
std::string Text(const Json& json) { return json.dump(2) + "\n"; }

// The result is an object when a filter is known and the plain string "n/a" otherwise, so a reader
// has to expect both types. A low cutoff of 0.5 with no high cutoff and a notch of 50 gives a
// BandpassFilter holding only LowCutoff, then a NotchFilter of 50.0.
Json FilterJson(const Recording& recording) {
  Json filters = Json::object();
  if (recording.bandpass) {
    Json band = Json::object();
    if (recording.bandpass->low_cutoff_hz)
      band["LowCutoff (Hz)"] = *recording.bandpass->low_cutoff_hz;
    if (recording.bandpass->high_cutoff_hz)
      band["HighCutoff (Hz)"] = *recording.bandpass->high_cutoff_hz;
    // A band-pass entry with neither cutoff set adds no key, so it can still end as "n/a" below.
    if (!band.empty()) filters["BandpassFilter"] = band;
  }
  if (recording.notch_hz)
    filters["NotchFilter"] = {{"Frequency (Hz)", *recording.notch_hz}};
  if (filters.empty()) return "n/a";
  return filters;
}

// The separator depends on whether anything has been joined so far, not on the position: "A1",
// "B2" gives "A1, B2", and an empty list gives an empty string.
std::string Joined(const std::vector<std::string>& texts) {
  std::string joined;
  for (const std::string& text : texts)
    joined += (joined.empty() ? "" : ", ") + text;
  return joined;
}

}  // namespace

std::string EegJson(const Recording& recording) {
  Json json;
  json["TaskName"] = recording.entities.task;
  json["SamplingFrequency"] = recording.sampling_frequency_hz;
  if (recording.power_line_frequency_hz)
    json["PowerLineFrequency"] = *recording.power_line_frequency_hz;
  else
    json["PowerLineFrequency"] = "n/a";
  // This key, the power line frequency and the reference stay present as "n/a" when there is
  // nothing to tell; the ground and device keys further down are left out instead.
  json["SoftwareFilters"] = "n/a";
  json["HardwareFilters"] = FilterJson(recording);
  json["EEGReference"] =
      recording.reference.empty() ? "n/a" : recording.reference;
  if (!recording.ground.empty()) json["EEGGround"] = recording.ground;
  if (!recording.manufacturer.empty())
    json["Manufacturer"] = recording.manufacturer;
  if (!recording.model.empty())
    json["ManufacturersModelName"] = recording.model;
  if (!recording.serial_numbers.empty())
    json["DeviceSerialNumber"] = Joined(recording.serial_numbers);
  if (!recording.software_versions.empty())
    json["SoftwareVersions"] = recording.software_versions;
  const std::pair<const char*, const char*> counts[] = {
      {"EEG", "EEGChannelCount"},
      {"EOG", "EOGChannelCount"},
      {"ECG", "ECGChannelCount"},
      {"EMG", "EMGChannelCount"},
      {"MISC", "MiscChannelCount"}};
  // Each of the five keys is written even when its count is 0, and a channel of another type is
  // counted in none of them. Three EEG channels and one EOG channel give 3, 1, 0, 0, 0.
  for (auto [type, key] : counts) {
    size_t count = 0;
    for (const Channel& channel : recording.channels)
      count += channel.type == type ? 1 : 0;
    json[key] = count;
  }
  json["RecordingDuration"] = recording.duration_s;
  json["RecordingType"] = recording.recording_type;
  if (!recording.placement_scheme.empty())
    json["EEGPlacementScheme"] = recording.placement_scheme;
  return Text(json);
}

std::string ChannelsTsv(const Recording& recording) {
  Table table{{"name", "type", "units", "low_cutoff", "high_cutoff", "notch",
               "sampling_frequency", "status", "status_description"},
              {}};
  // Format does not compare row widths with the header, so these nine fields must stay in the
  // order of the nine column names. The sampling frequency belongs to the recording and is
  // repeated in each row.
  for (const Channel& channel : recording.channels)
    table.rows.push_back(
        {TsvField(channel.name), TsvField(channel.type),
         TsvField(channel.units), NumberField(channel.low_cutoff_hz),
         NumberField(channel.high_cutoff_hz), NumberField(channel.notch_hz),
         NumberField(recording.sampling_frequency_hz),
         channel.bad ? "bad" : "good", TsvField(channel.status_description)});
  return table.Format();
}

std::string CoordsystemJson(const Recording& recording) {
  Json json;
  // The system and the unit are constants and no conversion happens here; only the description
  // comes from the recording.
  json["EEGCoordinateSystem"] = "Other";
  json["EEGCoordinateUnits"] = "m";
  json["EEGCoordinateSystemDescription"] = recording.coordinate_description;
  return Text(json);
}

std::string EventsTsv(const Recording& recording) {
  Table table{{"onset", "duration", "sample", "value", "trial_type"}, {}};
  // The value and trial type pass through TsvField so that a tab or line break inside them cannot
  // shift the columns or split the row.
  for (const Event& event : recording.events)
    table.rows.push_back({NumberField(event.onset_s),
                          NumberField(event.duration_s),
                          std::to_string(event.sample), TsvField(event.value),
                          TsvField(event.trial_type)});
  return table.Format();
}

// The text is the same for every recording, hence the unnamed parameter. Its five keys repeat the
// column names of EventsTsv, so renaming a column means changing both.
std::string EventsJson(const Recording&) {
  Json json;
  json["onset"] = {{"Description", "Onset of the event from the first sample"},
                   {"Units", "s"}};
  json["duration"] = {
      {"Description", "Duration of the event; n/a for a moment"},
      {"Units", "s"}};
  json["sample"] = {{"Description",
                     "The scan of the onset, counted from 0 at the first "
                     "sample"}};
  json["value"] = {{"Description",
                    "The trigger lines' value for a trigger, the text for "
                    "a marker"}};
  json["trial_type"] = {
      {"Description", "Where the event came from"},
      {"Levels",
       {{"trigger",
         "A change of the amplifier's trigger lines to a nonzero "
         "value"},
        {"marker",
         "A marker given during the recording (typed, from a "
         "program, or from the page)"}}}};
  return Text(json);
}

std::string DatasetDescriptionJson(const Recording& recording) {
  Json json;
  json["Name"] = recording.dataset_name.empty() ? "EEG recordings"
                                                : recording.dataset_name;
  json["BIDSVersion"] = kBidsVersion;
  json["DatasetType"] = "raw";
  Json tool = {{"Name", "tervola"}};
  if (!recording.software_versions.empty())
    tool["Version"] = recording.software_versions;
  // Json::array makes this a list holding one object. Plain braces around a single Json value can
  // be taken as a copy of that value by some compilers.
  json["GeneratedBy"] = Json::array({tool});
  return Text(json);
}

std::string ParticipantsJson() {
  Json json;
  json["participant_id"] = {{"Description", "The participant's label"}};
  json["sex"] = {{"Description", "The participant's sex"},
                 {"Levels", {{"M", "male"}, {"F", "female"}}}};
  json["age"] = {{"Description", "Age at the recording"}, {"Units", "year"}};
  return Text(json);
}

}  // namespace tervola::bids
