/*
 * Creates a file under a spare name, answers questions about it while it is being written, and
 * finally renames or removes it. The open descriptor stands for the file from start to end, and
 * the device and inode numbers taken at creation tell whether the path still leads to it. Renaming
 * and removing both ask that first, so that a different file found under the name is left alone. A
 * successful rename changes the stored path, and later calls then act on the new name.
 */
#include "output_file.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tervola::tool {
namespace {

// Read as well: what reached the file is checked.
constexpr int kOpenFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
// Temporary names tried beside a target before giving up.
constexpr int kTemporaryNames = 20;
// Less free space than this counts as a full file system.
constexpr uint64_t kFullBelowBytes = 1 << 20;

// The kernel's interface file systems: their regular files are controls
// and reports, not storage.
constexpr decltype(statfs::f_type) kInterfaceFileSystems[] = {
    PROC_SUPER_MAGIC, SYSFS_MAGIC,        DEBUGFS_MAGIC,       TRACEFS_MAGIC,
    SECURITYFS_MAGIC, CGROUP_SUPER_MAGIC, CGROUP2_SUPER_MAGIC, EFIVARFS_MAGIC,
    BPF_FS_MAGIC,     PSTOREFS_MAGIC};

bool OnInterfaceFileSystem(int fd) {
  struct statfs fs {};
  if (fstatfs(fd, &fs) != 0) return false;
  for (auto type : kInterfaceFileSystems)
    if (fs.f_type == type) return true;
  return false;
}

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

}  // namespace

std::unique_ptr<OutputFile> OutputFile::CreateBeside(const std::string& target,
                                                     std::string* error) {
  for (int attempt = 1; attempt <= kTemporaryNames; ++attempt) {
    const std::string name =
        target + ".part" + (attempt == 1 ? "" : std::to_string(attempt));
    std::string reason;
    auto file = CreateNew(name, &reason);
    // errno, as CreateNew leaves it, separates a taken name, which moves on to the next (".part",
    // ".part2" up to ".part20"), from another failure, which ends the search at once.
    if (!file && errno != EEXIST)
      *error = "cannot write to " + Quoted(target) + ": its temporary file " +
               Quoted(name) + " cannot be made: " + reason;
    if (file || errno != EEXIST) return file;
  }
  *error = "cannot write to " + Quoted(target) + ": " +
           std::to_string(kTemporaryNames) +
           " temporary files beside it exist already (" + Quoted(target) +
           ".part and on)";
  return nullptr;
}

std::unique_ptr<OutputFile> OutputFile::CreateNew(const std::string& path,
                                                  std::string* reason) {
  // O_EXCL lets the kernel check and create in one step: an existing name, even a dangling
  // symbolic link, fails with EEXIST.
  const int fd = open(path.c_str(), kOpenFlags | O_CREAT | O_EXCL, 0666);
  if (fd < 0) {
    *reason = errno == ELOOP ? "it is a symbolic link, which is not followed"
                             : std::strerror(errno);
    return nullptr;
  }
  struct stat status {};
  std::string refusal;
  if (fstat(fd, &status) != 0)
    refusal = std::strerror(errno);
  else if (!S_ISREG(status.st_mode))
    refusal = "it is not a regular file";
  else if (OnInterfaceFileSystem(fd))
    refusal = "it is a kernel interface, not a file that stores data";
  if (!refusal.empty()) {
    unlink(path.c_str());
    close(fd);
    *reason = refusal;
    // Set last, since unlink and close may change errno, and a leftover EEXIST would make
    // CreateBeside try another name.
    errno = EINVAL;
    return nullptr;
  }
  return std::unique_ptr<OutputFile>(
      new OutputFile(path, fd, status.st_dev, status.st_ino));
}

OutputFile::OutputFile(std::string path, int fd, dev_t device, ino_t inode)
    : path_(std::move(path)), fd_(fd), device_(device), inode_(inode) {}

// Closes only; the file stays on disk unless Discard removed it.
OutputFile::~OutputFile() { close(fd_); }

std::string OutputFile::DescriptorPath() const {
  return "/proc/self/fd/" + std::to_string(fd_);
}

int64_t OutputFile::Size() const {
  struct stat status {};
  if (fstat(fd_, &status) != 0) return -1;
  return static_cast<int64_t>(status.st_size);
}

bool OutputFile::Sync(std::string* error) const {
  if (fsync(fd_) == 0) return true;
  *error = std::strerror(errno);
  return false;
}

std::string OutputFile::ShortWriteReason(uint64_t wanted_size) const {
  struct statvfs fs {};
  // f_bavail counts blocks of f_frsize bytes: 200 free blocks of 4096 are 819200 bytes, below the
  // 1048576 that decide, so the file system counts as full; with 256 blocks it does not.
  if (fstatvfs(fd_, &fs) == 0 &&
      static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize < kFullBelowBytes)
    return "the file system is full";
  struct rlimit limit {};
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      wanted_size > limit.rlim_cur)
    return "the file size limit (ulimit -f) is reached";
  return "not all of the data reached the file";
}

bool OutputFile::StillNamed() const {
  struct stat status {};
  // lstat does not follow a link, so a symbolic link put at the path fails the regular-file test
  // even when it points to this file.
  return lstat(path_.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
         status.st_dev == device_ && status.st_ino == inode_;
}

bool OutputFile::Discard() {
  if (StillNamed() && unlink(path_.c_str()) == 0) return true;
  // The name leads elsewhere or could not be removed, so the data is dropped through the
  // descriptor, which reaches the file whatever it is called.
  if (ftruncate(fd_, 0) != 0) {
    // Nothing more to do: the caller reports that no data was kept.
  }
  return false;
}

bool OutputFile::MoveTo(const std::string& target, bool replace,
                        std::string* error) {
  auto refuse = [&](const std::string& reason) {
    *error = "cannot name it " + Quoted(target) + ": " + reason;
    return false;
  };
  if (!StillNamed())
    return refuse(Quoted(path_) + " no longer names the file written");
  // Without `replace`, a file that appeared at the target in the meantime
  // is kept: the kernel refuses to rename over it.
  const int status = replace ? rename(path_.c_str(), target.c_str())
                             : renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD,
                                         target.c_str(), RENAME_NOREPLACE);
  if (status != 0)
    return refuse(errno == EEXIST ? "it exists now" : std::strerror(errno));
  // Changed only once the rename has worked, so that StillNamed and Discard look where the file
  // is.
  path_ = target;
  return true;
}

}  // namespace tervola::tool
