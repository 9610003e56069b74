// The file a command writes to, named on the command line: opened without
// following a symbolic link and without blocking, accepted only when it is
// a regular file on a file system that stores data, and removed only when
// this run created it. A file can also be made new under a temporary name
// beside its target, and take the target's name when it is complete.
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
  // A new file beside `target`, named after it ("TARGET.part", or
  // "TARGET.part2" and on when that exists); this run created it. None
  // (with the reason) when no such file can be made.
  static std::unique_ptr<OutputFile> CreateBeside(const std::string& target,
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

  // Gives the file the name `target`, which it then has as path(): never
  // over an existing file unless `replace`, and only while `path` still
  // names this file. False (with the reason) when it keeps its name.
  bool MoveTo(const std::string& target, bool replace, std::string* error);

 private:
  // Opens `path`; `create_only` refuses an existing file.
  static std::unique_ptr<OutputFile> OpenAs(const std::string& path,
                                            bool create_only,
                                            std::string* error);
  bool StillNamed() const;

  OutputFile(std::string path, int fd, bool created, dev_t device, ino_t inode);

  std::string path_;
  int fd_;
  bool created_;
  dev_t device_;
  ino_t inode_;
};

}  // namespace tervola::tool
