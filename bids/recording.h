// What a dataset's files say about one EEG recording: everything the
// session (or a converted file's header) knows, in the terms of BIDS.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bids/naming.h"

namespace tervola::bids {

struct Channel {
  std::string name;  // as the data file names the signal ("EEG Fp1")
  std::string type;  // "EEG", "ECG", "EOG", "EMG", "MISC", ...
  std::string units = "µV";
  std::optional<double> low_cutoff_hz;   // the high-pass edge
  std::optional<double> high_cutoff_hz;  // the low-pass edge
  std::optional<double> notch_hz;
  bool bad = false;
  std::string status_description;  // why it is bad
};

// The electrode of a channel: its position on the head (right-anterior-
// superior, metres), when the montage gives one, and its impedance when it
// was measured.
struct Electrode {
  std::string name;  // the channel's name
  std::optional<double> x_m, y_m, z_m;
  std::optional<double> impedance_kohm;
};

struct Event {
  double onset_s = 0;  // from the first sample
  std::optional<double> duration_s;
  uint64_t sample = 0;     // its scan, from 0
  std::string value;       // the trigger value or the marker's text
  std::string trial_type;  // "trigger" or "marker"
};

struct Participant {
  std::string sex;  // "M", "F", or empty when unknown
  std::optional<int> age_years;
};

struct FilterBand {
  std::optional<double> low_cutoff_hz;
  std::optional<double> high_cutoff_hz;
};

struct Recording {
  Entities entities;
  std::string data_extension = ".bdf";  // ".bdf" or ".edf"
  double sampling_frequency_hz = 0;
  std::optional<double> power_line_frequency_hz;
  std::optional<FilterBand> bandpass;  // in the amplifier
  std::optional<double> notch_hz;      // in the amplifier
  std::string reference;               // in words
  std::string ground;                  // in words
  std::string manufacturer;            // the virtual amplifier's says so
  std::string model;
  std::vector<std::string> serial_numbers;  // every amplifier that recorded
  std::string software_versions;
  double duration_s = 0;
  std::string recording_type = "continuous";
  std::string placement_scheme;        // "10-20", or empty when not known
  std::string coordinate_description;  // how the positions were made
  std::vector<Channel> channels;
  std::vector<Electrode> electrodes;  // empty: no electrodes file
  std::vector<Event> events;
  Participant participant;
  std::string acquisition_time;  // YYYY-MM-DDThh:mm:ss, or empty
  std::string dataset_name;      // for a new dataset_description.json
};

// The type of a channel from its label's kind ("EEG Fp1" is EEG, "ECG
// chest" ECG); MISC for a kind BIDS has no type for.
std::string ChannelType(const std::string& label);

// Idealised positions of the 10-20 system on a sphere of a head's size;
// none for a name it has no position for.
struct Position {
  double x_m, y_m, z_m;
};
std::optional<Position> TenTwentyPosition(const std::string& electrode);
extern const char* const kTenTwentyDescription;

}  // namespace tervola::bids
