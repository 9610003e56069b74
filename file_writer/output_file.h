// The file a command writes to: made new by this run under a temporary
// name beside its target (never following a symbolic link, never
// blocking, accepted only as a regular file on a file system that stores
// data), and given the target's name when it is complete. Only the file
// this run made is ever removed.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

namespace tervola::tool {

class OutputFile {
 public:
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

  // Removes the file when `path` still names it; otherwise empties it.
  // True when it was removed.
  bool Discard();

  // Gives the file the name `target`, which it then has as path(): never
  // over an existing file unless `replace`, and only while `path` still
  // names this file. False (with the reason) when it keeps its name.
  bool MoveTo(const std::string& target, bool replace, std::string* error);

 private:
  // Creates `path`, which must not exist. On a failure, `reason` says why
  // and errno is EEXIST when `path` exists.
  static std::unique_ptr<OutputFile> CreateNew(const std::string& path,
                                               std::string* reason);
  bool StillNamed() const;

  OutputFile(std::string path, int fd, dev_t device, ino_t inode);

  std::string path_;
  int fd_;
  dev_t device_;
  ino_t inode_;
};

}  // namespace tervola::tool
