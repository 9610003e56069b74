/*
 * Opens, inspects and gives up the file a command writes to. Once it is open, size, sync and
 * free-space questions go to the descriptor, so a path renamed or replaced meanwhile does not
 * change which file they concern. Open judges the file after opening it, through that same
 * descriptor, and hands the device and inode it saw to the object. Discard goes back to the path
 * and compares these two before it unlinks.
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
#include <cstring>

namespace tervola::tool {
namespace {

// Read as well: what reached the file is checked.
constexpr int kOpenFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
// A path that disappears between the attempt to create it and the attempt
// to open it as it exists is tried again this often.
constexpr int kOpenAttempts = 3;
// Less free space than this counts as a full file system.
constexpr uint64_t kFullBelowBytes = 1 << 20;

// The kernel's interface file systems: their regular files are controls
// and reports, not storage.
constexpr decltype(statfs::f_type) kInterfaceFileSystems[] = {
    PROC_SUPER_MAGIC, SYSFS_MAGIC,        DEBUGFS_MAGIC,       TRACEFS_MAGIC,
    SECURITYFS_MAGIC, CGROUP_SUPER_MAGIC, CGROUP2_SUPER_MAGIC, EFIVARFS_MAGIC,
    BPF_FS_MAGIC,     PSTOREFS_MAGIC};

// A failed fstatfs counts as "not an interface file system", so the file is then accepted.
bool OnInterfaceFileSystem(int fd) {
  struct statfs fs {};
  if (fstatfs(fd, &fs) != 0) return false;
  for (auto type : kInterfaceFileSystems)
    if (fs.f_type == type) return true;
  return false;
}

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

}  // namespace

std::unique_ptr<OutputFile> OutputFile::Open(const std::string& path,
                                             std::string* error) {
  int fd = -1;
  bool created = false;
  for (int attempt = 0; fd < 0 && attempt < kOpenAttempts; ++attempt) {
    // O_EXCL makes success here mean that this run created the file, which later lets Discard
    // unlink it. EEXIST leads to a second open without creation; if the file vanished in between,
    // that one fails with ENOENT and the loop goes round. A missing parent folder gives ENOENT too
    // and uses up the attempts.
    fd = open(path.c_str(), kOpenFlags | O_CREAT | O_EXCL, 0666);
    created = fd >= 0;
    if (fd < 0 && errno == EEXIST) fd = open(path.c_str(), kOpenFlags);
    if (fd < 0 && errno != ENOENT) break;
  }
  if (fd < 0) {
    // Saved first, because the string work below may change errno.
    const int cause = errno;
    std::string reason =
        cause == ELOOP ? "it is a symbolic link, which is not followed"
        : cause == ENXIO || cause == EWOULDBLOCK ? "it is not a regular file"
                                                 : std::strerror(cause);
    *error = "cannot write to " + Quoted(path) + ": " + reason;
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
    close(fd);
    *error = "cannot write to " + Quoted(path) + ": " + refusal;
    return nullptr;
  }
  return std::unique_ptr<OutputFile>(
      new OutputFile(path, fd, created, status.st_dev, status.st_ino));
}

OutputFile::OutputFile(std::string path, int fd, bool created, dev_t device,
                       ino_t inode)
    : path_(std::move(path)),
      fd_(fd),
      created_(created),
      device_(device),
      inode_(inode) {}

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
  // Free blocks count in units of f_frsize: 255 blocks of 4096 bytes lie below the 1 MiB bound and
  // count as full, 256 do not.
  if (fstatvfs(fd_, &fs) == 0 &&
      static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize < kFullBelowBytes)
    return "the file system is full";
  struct rlimit limit {};
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      wanted_size > limit.rlim_cur)
    return "the file size limit (ulimit -f) is reached";
  return "not all of the data reached the file";
}

bool OutputFile::Discard() {
  struct stat status {};
  // lstat looks at the name itself, so a link put in its place fails the regular-file test and is
  // left alone.
  if (created_ && lstat(path_.c_str(), &status) == 0 &&
      S_ISREG(status.st_mode) && status.st_dev == device_ &&
      status.st_ino == inode_ && unlink(path_.c_str()) == 0)
    return true;
  if (ftruncate(fd_, 0) != 0) {
    // Nothing more to do: the caller reports that no data was kept.
  }
  return false;
}

}  // namespace tervola::tool
