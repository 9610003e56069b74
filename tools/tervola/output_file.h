// The file a command writes to, named on the command line: opened without
// following a symbolic link and without blocking, accepted only when it is
// a regular file on a file system that stores data, and removed only when
// this run created it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

namespace tervola::tool {

class OutputFile {
 public:
  // Opens `path` for writing, creating it when it does not exist; an
  // existing file keeps its contents until it is written. None (with the
  // reason in `error`) when the path is refused or cannot be opened.
  static std::unique_ptr<OutputFile> Open(const std::string& path,
                                          std::string* error);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  const std::string& path() const { return path_; }
  int descriptor() const { return fd_; }
  // True when this run created the file.
  bool created() const { return created_; }
  // A name that opens this very file, whatever happens to `path`.
  std::string DescriptorPath() const;

  // Its size now; -1 when it cannot be found out.
  int64_t Size() const;
  // Forces what was written to the storage; false (with the reason) when
  // the file system reports a failed write.
  bool Sync(std::string* error) const;
  // Why fewer than `wanted_size` bytes could be written, as far as the
  // file system and the process's limits tell.
  std::string ShortWriteReason(uint64_t wanted_size) const;

  // Removes the file when this run created it and `path` still names it;
  // otherwise empties it. True when it was removed.
  bool Discard();

 private:
  OutputFile(std::string path, int fd, bool created, dev_t device, ino_t inode);

  std::string path_;
  int fd_;
  bool created_;
  dev_t device_;
  ino_t inode_;
};

}  // namespace tervola::tool
