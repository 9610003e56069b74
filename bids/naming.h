// The names of a BIDS dataset's files: the entities of a recording (the
// subject, its session, the task, the acquisition, the run) and the folders
// and file names they make.
#pragma once

#include <string>
#include <string_view>

namespace tervola::bids {

struct Entities {
  std::string subject;      // required
  std::string session;      // empty: the dataset has no sessions
  std::string task;         // required
  std::string acquisition;  // empty: none
  std::string run;          // empty: none; otherwise digits
};

// A label as BIDS takes it: letters and digits only.
bool IsLabel(std::string_view text);

// Why `entities` make no BIDS name; empty when they do.
std::string EntitiesError(const Entities& entities);

// "sub-01" or "sub-01/ses-02": where the subject's session keeps its
// scans table and its data folders.
std::string SessionFolder(const Entities& entities);
// "sub-01/ses-02/eeg".
std::string EegFolder(const Entities& entities);
// "sub-01_ses-02_task-rest_acq-cap_run-1": the start of every file of the
// recording.
std::string RecordingStem(const Entities& entities);
// "sub-01_ses-02_acq-cap": the start of the files the session's recordings
// of one acquisition share (the electrodes and their coordinate system).
std::string ElectrodesStem(const Entities& entities);
// "sub-01/ses-02/sub-01_ses-02_scans.tsv".
std::string ScansTable(const Entities& entities);
// "sub-01".
std::string ParticipantId(const Entities& entities);

}  // namespace tervola::bids
