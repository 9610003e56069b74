// Writing recordings into a BIDS dataset: the folders, a recording's
// sidecar files, and the dataset's shared tables, which every recording
// extends.
//
// Several recordings may write one dataset at once (two rooms, one
// study): whatever reads and rewrites a shared file does so under a lock
// on a file in the dataset's root, so that no recording's rows are lost.
// A recording's own files are never replaced unless asked for; a shared
// file is extended, never rewritten but for the rows it adds.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "bids/recording.h"

namespace tervola::bids {

// An exclusive hold on a dataset, kept until destroyed.
class DatasetLock {
 public:
  // Waits for the lock on `root`'s lock file, creating the root and the
  // file when they are missing. None (with the reason) when the root is
  // not a folder or the lock file is not a regular file.
  static std::unique_ptr<DatasetLock> Acquire(const std::string& root,
                                              std::string* error);
  ~DatasetLock();
  DatasetLock(const DatasetLock&) = delete;
  DatasetLock& operator=(const DatasetLock&) = delete;

 private:
  explicit DatasetLock(int fd) : fd_(fd) {}
  int fd_;
};

// The name of the lock file in a dataset's root. A hidden file: BIDS
// tools pass it by.
inline constexpr const char* kLockFile = ".tervola-lock";

// The data file of a recording under `root`.
std::string DataFile(const std::string& root, const Entities& entities,
                     const std::string& extension);

// The files of the recording itself under `root`: its data file and the
// sidecars named after it.
std::vector<std::string> RecordingFiles(const std::string& root,
                                        const Entities& entities,
                                        const std::string& extension);

// Before a recording: makes its folders (real folders, not symbolic links)
// and checks that none of its files exists, unless `replace`. False with
// the reason otherwise.
bool PrepareRecording(const std::string& root, const Entities& entities,
                      const std::string& extension, bool replace,
                      std::string* error);

// Copies a recording's data file `source` into the dataset as its data
// file (over an existing one only when `replace`).
bool CopyDataFile(const std::string& source, const std::string& root,
                  const Entities& entities, const std::string& extension,
                  bool replace, std::string* error);

// After the data file is complete: writes the recording's sidecars (over
// existing ones only when `replace`), creates the dataset's description
// and the participants' description when they are missing, and adds the
// recording's rows to participants.tsv, the session's scans table and
// electrodes file. False with the reason when a file cannot be written;
// the files written until then stay.
bool WriteRecording(const std::string& root, const Recording& recording,
                    bool replace, std::string* error);

}  // namespace tervola::bids
