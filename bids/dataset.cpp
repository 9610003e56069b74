/*
 * Puts a recording into a dataset folder: its data file, its sidecars, and its rows in tables
 * shared with other recordings. PrepareRecording comes first, as it makes the folders and refuses
 * a recording already there; CopyDataFile then fills in the data file, and WriteRecording the
 * rest. Contents are written to a separate file beside the target, which takes the final name once
 * complete. PrepareRecording and WriteRecording each hold the dataset's lock until they return,
 * while CopyDataFile takes none.
 */
#include "bids/dataset.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "bids/sidecars.h"
#include "bids/tsv.h"
#include "output_file.h"

namespace tervola::bids {
namespace {

// A shared table larger than this is not one this program wrote: refused
// rather than read into memory.
constexpr off_t kMostSharedFileBytes = 64 << 20;

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

std::string Joined(const std::string& root, const std::string& relative) {
  return root + "/" + relative;
}

// Makes `folder` and those above it up to (not including) `root`, each a
// real folder.
bool MakeFolders(const std::string& root, const std::string& relative,
                 std::string* error) {
  // Goes down one name at a time: "a/b" makes root/a, then root/a/b. The root itself must exist
  // already, which DatasetLock::Acquire sees to.
  std::string path = root;
  size_t start = 0;
  while (start < relative.size()) {
    const size_t slash = relative.find('/', start);
    const size_t end = slash == std::string::npos ? relative.size() : slash;
    path += "/" + relative.substr(start, end - start);
    start = end + 1;
    if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
      *error = "cannot make the folder " + Quoted(path) + ": " +
               std::strerror(errno);
      return false;
    }
    struct stat status {};
    // mkdir reports EEXIST for a file or a symbolic link of that name too, so what is there has to
    // be looked at. lstat looks at the link itself, not at its target.
    if (lstat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
      *error = Quoted(path) +
               " is not a folder (a symbolic link is not "
               "followed)";
      return false;
    }
  }
  return true;
}

// A symbolic link counts as existing even when its target is missing.
bool Exists(const std::string& path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0;
}

// Reads a file this dataset shares; `*text` empty and true when it does
// not exist.
bool ReadShared(const std::string& path, std::string* text,
                std::string* error) {
  text->clear();
  // O_NOFOLLOW makes a symbolic link fail with ELOOP, and O_NONBLOCK keeps the open from waiting
  // for a writer when the path is a named pipe, which the check for a regular file then refuses.
  const int fd =
      open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) return true;
  auto refuse = [&](const std::string& reason) {
    if (fd >= 0) close(fd);
    *error = "cannot read " + Quoted(path) + ": " + reason;
    return false;
  };
  if (fd < 0)
    return refuse(errno == ELOOP ? "it is a symbolic link, which is not "
                                   "followed"
                                 : std::strerror(errno));
  struct stat status {};
  // Type and size are asked of the open descriptor, so they belong to the file that is read even
  // if the path is given to another one meanwhile.
  if (fstat(fd, &status) != 0) return refuse(std::strerror(errno));
  if (!S_ISREG(status.st_mode)) return refuse("it is not a regular file");
  if (status.st_size > kMostSharedFileBytes)
    return refuse("it is larger than such a file can be");
  text->resize(static_cast<size_t>(status.st_size));
  size_t done = 0;
  // A read may return fewer bytes than asked for, so the loop goes on from where it stopped. End
  // of file before the size seen above is an error, since half a table would otherwise be merged
  // and written back.
  while (done < text->size()) {
    const ssize_t got = read(fd, text->data() + done, text->size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return refuse(got < 0 ? std::strerror(errno) : "it shrank");
    done += static_cast<size_t>(got);
  }
  close(fd);
  return true;
}

// Writes `size` bytes to `file`, which becomes `path`; false with the
// reason (and the file discarded) when not all of them reach it.
bool WriteAll(tool::OutputFile& file, const char* bytes, size_t size,
              const std::string& path, std::string* error) {
  // A write may take only part of the bytes; the rest is tried again from there. A write that
  // takes none counts as a failure, or the loop would not end.
  size_t done = 0;
  while (done < size) {
    const ssize_t put = write(file.descriptor(), bytes + done, size - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      *error = "cannot write " + Quoted(path) + ": " +
               (put < 0 ? std::strerror(errno) : file.ShortWriteReason(size));
      file.Discard();
      return false;
    }
    done += static_cast<size_t>(put);
  }
  return true;
}

// Gives a complete file the name `path`: over an existing file only when
// `replace`.
bool Finish(tool::OutputFile& file, const std::string& path, bool replace,
            std::string* error) {
  std::string reason;
  // The sync comes before the move, so a file whose sync fails does not get the final name.
  if (file.Sync(&reason) && file.MoveTo(path, replace, &reason)) return true;
  *error = "cannot write " + Quoted(path) + ": " + reason;
  file.Discard();
  return false;
}

// Writes `text` as `path`: whole or not at all, and over an existing file
// only when `replace`.
bool WriteWhole(const std::string& path, const std::string& text, bool replace,
                std::string* error) {
  auto file = tool::OutputFile::CreateBeside(path, error);
  return file && WriteAll(*file, text.data(), text.size(), path, error) &&
         Finish(*file, path, replace, error);
}

bool WriteIfMissing(const std::string& path, const std::string& text,
                    std::string* error) {
  // A file already there is kept as it is, whatever it says, so changes made to it by hand survive
  // later recordings.
  return Exists(path) || WriteWhole(path, text, false, error);
}

using Row = std::vector<std::pair<std::string, std::string>>;

// Merges rows into the table at `path` (made with `columns` when missing)
// and writes it back when it changed.
bool MergeShared(const std::string& path,
                 const std::vector<std::pair<Row, Merge>>& rows,
                 std::string* error) {
  // Reads, changes and rewrites the whole table, so the caller must hold the dataset's lock: of
  // two programs doing this at once, the later would overwrite the rows of the earlier.
  std::string text;
  if (!ReadShared(path, &text, error)) return false;
  Table table;
  if (!text.empty()) {
    std::string reason;
    auto parsed = ParseTable(text, &reason);
    if (!parsed) {
      *error = "cannot extend " + Quoted(path) + ": " + reason;
      return false;
    }
    table = std::move(*parsed);
  }
  // A missing or empty file counts as changed, so it gets written even if the merging reports no
  // change.
  bool changed = text.empty();
  // The |= evaluates MergeRow for every row; a short-circuiting || would stop merging after the
  // first change.
  for (const auto& [row, merge] : rows) changed |= MergeRow(table, row, merge);
  return !changed || WriteWhole(path, table.Format(), true, error);
}

bool MergeElectrodes(const std::string& path, const Recording& recording,
                     std::string* error) {
  // An electrode gives one row that fills in what is unknown and, if it was measured, a second
  // that replaces the impedance. One that was not measured brings no replacing row.
  std::vector<std::pair<Row, Merge>> rows;
  for (const Electrode& electrode : recording.electrodes) {
    rows.push_back({{{"name", electrode.name},
                     {"x", NumberField(electrode.x_m)},
                     {"y", NumberField(electrode.y_m)},
                     {"z", NumberField(electrode.z_m)},
                     {"impedance", std::string(kNotAvailable)}},
                    Merge::kFillUnknown});
    // The latest measurement is the session's impedance.
    if (electrode.impedance_kohm)
      rows.push_back({{{"name", electrode.name},
                       {"impedance", NumberField(*electrode.impedance_kohm)}},
                      Merge::kReplace});
  }
  return MergeShared(path, rows, error);
}

}  // namespace

// Waits until any other holder lets go of the lock. Two descriptors exclude each other even within
// one process, so acquiring it again while holding it would wait forever. mkdir makes the last
// folder of the root's path, so those above it must exist.
std::unique_ptr<DatasetLock> DatasetLock::Acquire(const std::string& root,
                                                  std::string* error) {
  if (mkdir(root.c_str(), 0777) != 0 && errno != EEXIST) {
    *error = "cannot make the dataset's folder " + Quoted(root) + ": " +
             std::strerror(errno);
    return nullptr;
  }
  const std::string path = Joined(root, kLockFile);
  const int fd =
      open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
           0666);
  struct stat status {};
  std::string reason;
  if (fd < 0)
    reason = errno == ELOOP ? "it is a symbolic link, which is not followed"
                            : std::strerror(errno);
  else if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
    reason = "it is not a regular file";
  else
    while (flock(fd, LOCK_EX) != 0) {
      // A signal may interrupt the wait, which then starts over.
      if (errno == EINTR) continue;
      reason = std::strerror(errno);
      break;
    }
  if (reason.empty()) return std::unique_ptr<DatasetLock>(new DatasetLock(fd));
  if (fd >= 0) close(fd);
  *error = "cannot lock the dataset with " + Quoted(path) + ": " + reason;
  return nullptr;
}

// Closing the descriptor releases the lock. The lock file stays: were it removed, one program
// could hold a lock on the old file while another locks a new one.
DatasetLock::~DatasetLock() { close(fd_); }

std::string DataFile(const std::string& root, const Entities& entities,
                     const std::string& extension) {
  return Joined(root, EegFolder(entities) + "/" + RecordingStem(entities) +
                          "_eeg" + extension);
}

namespace {

struct Sidecar {
  const char* suffix;
  std::string (*text)(const Recording&);
};
// Both the check for an existing recording and the writing go through this table, so a sidecar
// added here is covered by both.
constexpr Sidecar kSidecars[] = {{"_eeg.json", EegJson},
                                 {"_channels.tsv", ChannelsTsv},
                                 {"_events.tsv", EventsTsv},
                                 {"_events.json", EventsJson}};

std::string SidecarFile(const std::string& root, const Entities& entities,
                        const char* suffix) {
  return Joined(root,
                EegFolder(entities) + "/" + RecordingStem(entities) + suffix);
}

std::string ElectrodesFile(const std::string& root, const Entities& entities,
                           const char* suffix) {
  return Joined(root,
                EegFolder(entities) + "/" + ElectrodesStem(entities) + suffix);
}

}  // namespace

// Lists what belongs to this recording alone, the data file first. The electrodes and coordinate
// system files are left out, as they are named by a stem of their own and may exist before the
// recording does.
std::vector<std::string> RecordingFiles(const std::string& root,
                                        const Entities& entities,
                                        const std::string& extension) {
  std::vector<std::string> files = {DataFile(root, entities, extension)};
  for (const Sidecar& sidecar : kSidecars)
    files.push_back(SidecarFile(root, entities, sidecar.suffix));
  return files;
}

bool PrepareRecording(const std::string& root, const Entities& entities,
                      const std::string& extension, bool replace,
                      std::string* error) {
  // Checked before anything touches the disk, so unusable entities leave no folder or lock file
  // behind.
  if (std::string why = EntitiesError(entities); !why.empty()) {
    *error = why;
    return false;
  }
  auto lock = DatasetLock::Acquire(root, error);
  if (!lock || !MakeFolders(root, EegFolder(entities), error)) return false;
  if (replace) return true;
  // Any one of the files is enough to refuse, so sidecars left without their data file also need
  // replace.
  for (const std::string& file : RecordingFiles(root, entities, extension))
    if (Exists(file)) {
      *error = "the dataset holds this recording already (" + Quoted(file) +
               "); --force replaces it";
      return false;
    }
  return true;
}

bool CopyDataFile(const std::string& source, const std::string& root,
                  const Entities& entities, const std::string& extension,
                  bool replace, std::string* error) {
  // Unlike the dataset's own files, the source may be a symbolic link.
  const int fd = open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat status {};
  if (fd < 0 || fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    *error = "cannot read " + Quoted(source) + ": " +
             (fd < 0 ? std::strerror(errno) : "it is not a regular file");
    if (fd >= 0) close(fd);
    return false;
  }
  const std::string target = DataFile(root, entities, extension);
  auto file = tool::OutputFile::CreateBeside(target, error);
  bool copied = file != nullptr;
  std::vector<char> buffer(1 << 20);
  // Ends with copied still true only at the end of the source, when read returns 0. A failure on
  // either side has discarded the new file by then: here for reading, in WriteAll for writing.
  while (copied) {
    const ssize_t got = read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *error = "cannot read " + Quoted(source) + ": " + std::strerror(errno);
      file->Discard();
      copied = false;
    }
    if (got <= 0) break;
    copied =
        WriteAll(*file, buffer.data(), static_cast<size_t>(got), target, error);
  }
  close(fd);
  // The existence check in PrepareRecording ran under a lock since released, so replace is passed
  // on here to decide again when the file gets its name.
  return copied && Finish(*file, target, replace, error);
}

// Stops at the first failure and leaves what was already written in place. The sidecars come first
// and the row in the scans table last, so that row is added only after the files that describe the
// recording are written.
bool WriteRecording(const std::string& root, const Recording& recording,
                    bool replace, std::string* error) {
  const Entities& entities = recording.entities;
  auto lock = DatasetLock::Acquire(root, error);
  if (!lock || !MakeFolders(root, EegFolder(entities), error)) return false;
  for (const Sidecar& sidecar : kSidecars)
    if (!WriteWhole(SidecarFile(root, entities, sidecar.suffix),
                    sidecar.text(recording), replace, error))
      return false;
  // The electrodes table gains rows with each recording, while the coordinate system is written
  // once. Without electrodes neither is touched.
  if (!recording.electrodes.empty() &&
      (!MergeElectrodes(ElectrodesFile(root, entities, "_electrodes.tsv"),
                        recording, error) ||
       !WriteIfMissing(ElectrodesFile(root, entities, "_coordsystem.json"),
                       CoordsystemJson(recording), error)))
    return false;
  if (!WriteIfMissing(Joined(root, "dataset_description.json"),
                      DatasetDescriptionJson(recording), error) ||
      !WriteIfMissing(Joined(root, "participants.json"), ParticipantsJson(),
                      error))
    return false;
  const Participant& participant = recording.participant;
  // Unknown sex or age goes in as an empty field, and the row is merged to fill in unknown values
  // rather than to replace.
  Row participant_row = {
      {"participant_id", ParticipantId(entities)},
      {"sex", participant.sex},
      {"age", participant.age_years ? std::to_string(*participant.age_years)
                                    : std::string()}};
  if (!MergeShared(Joined(root, "participants.tsv"),
                   {{participant_row, Merge::kFillUnknown}}, error))
    return false;
  // The name starts at the "eeg" folder, not at the dataset's root. The row is merged with
  // kReplace, so converting a recording again renews its acquisition time.
  const std::string data_name =
      "eeg/" + RecordingStem(entities) + "_eeg" + recording.data_extension;
  return MergeShared(
      Joined(root, ScansTable(entities)),
      {{{{"filename", data_name}, {"acq_time", recording.acquisition_time}},
        Merge::kReplace}},
      error);
}

}  // namespace tervola::bids
