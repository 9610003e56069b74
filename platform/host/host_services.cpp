// The host (POSIX) instance of the platform layer.
//
// There is no kernel driver: devices come from the registered backends (the
// virtual amplifier when built in), and the native backend is the null
// backend. Events are door handles too, so device and event handles share
// one table and one CloseHandle. Waits and sleeps run on the steady clock,
// stretched by the active backend's time scale.
//
// Where the Windows build reads the registry and the system directory, the
// host build reads the environment:
//   a registry value NAME      -> TERVOLA_<NAME in upper case, with every
//                                 character other than a letter or a digit
//                                 turned into '_'>, holding a number (decimal
//                                 digits, or 0x and hex digits, at most 32
//                                 bits) for a REG_DWORD; any other text (a
//                                 sign, blanks) counts as a value of another
//                                 type.
//                                 "Enable 38kHz" -> TERVOLA_ENABLE_38KHZ.
//   the system directory       -> TERVOLA_FILTER_DIR when set and not empty;
//                                 otherwise the
//                                 first folder that exists of: "filters"
//                                 beside the shared library (the build
//                                 tree), <libdir>/../share/tervola/filters
//                                 (an installed prefix, wherever it was
//                                 moved), and the data folder of the prefix
//                                 configured at build time, which is also
//                                 the answer when none exists.
//
// The Windows-style calls of the public header are the API's
// (api/host_exports.cpp), made of these services (host_services.h).
#include "platform/host/host_services.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/handle_table.h"
#include "platform/platform.h"

#ifndef TERVOLA_FILTER_DIR_FROM_LIBRARY
#define TERVOLA_FILTER_DIR_FROM_LIBRARY "../share/tervola/filters"
#endif
#ifndef TERVOLA_INSTALLED_FILTER_DIR
#define TERVOLA_INSTALLED_FILTER_DIR "/usr/local/share/tervola/filters"
#endif

namespace tervola::platform {
namespace {

thread_local DWORD last_error = 0;

class Event final : public HandleObject {
 public:
  Event(bool manual_reset, bool signalled)
      : manual_reset_(manual_reset), signalled_(signalled) {}

  void Set() {
    {
      std::lock_guard lock(mutex_);
      signalled_ = true;
    }
    condition_.notify_all();
  }

  void Reset() {
    std::lock_guard lock(mutex_);
    signalled_ = false;
  }

  // Waits on the steady clock; `timeout_ms` is already scaled.
  bool Wait(uint32_t timeout_ms) {
    std::unique_lock lock(mutex_);
    auto ready = [this] { return signalled_; };
    if (timeout_ms == INFINITE) {
      condition_.wait(lock, ready);
    } else if (!condition_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                    ready)) {
      return false;
    }
    if (!manual_reset_) signalled_ = false;
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable condition_;
  const bool manual_reset_;
  bool signalled_;
};

std::shared_ptr<Event> FindEvent(HANDLE handle) {
  return std::dynamic_pointer_cast<Event>(FindHandle(handle));
}

std::string EnvironmentNameFor(const char* registry_value) {
  std::string name = "TERVOLA_";
  for (const char* c = registry_value; *c; ++c) {
    unsigned char ch = static_cast<unsigned char>(*c);
    name += std::isalnum(ch) ? static_cast<char>(std::toupper(ch)) : '_';
  }
  return name;
}

std::string LibraryFolder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&LibraryFolder), &info) == 0 ||
      info.dli_fname == nullptr)
    return {};
  std::error_code error;
  auto path = std::filesystem::canonical(info.dli_fname, error);
  return error ? std::string() : path.parent_path().string();
}

}  // namespace

namespace os {

Backend& NativeBackend() {
  static NullBackend* backend = new NullBackend;
  return *backend;
}

std::shared_ptr<BackendDevice> ForeignDevice(HANDLE) { return nullptr; }

bool CloseForeignHandle(HANDLE) {
  last_error = ERROR_INVALID_HANDLE;
  return false;
}

void SignalEvent(HANDLE event) {
  if (auto target = FindEvent(event)) target->Set();
}

void SetLastErrorCode(DWORD code) { last_error = code; }

}  // namespace os

HANDLE CreateAutoResetEvent() { return host::CreateEvent(false, false); }

WaitResult WaitForEvent(HANDLE event, uint32_t timeout_ms) {
  auto target = FindEvent(event);
  if (!target) return WaitResult::kFailed;
  return target->Wait(ScaledMilliseconds(timeout_ms)) ? WaitResult::kSignalled
                                                      : WaitResult::kTimedOut;
}

void Sleep(uint32_t ms) {
  std::this_thread::sleep_for(
      std::chrono::milliseconds(ScaledMilliseconds(ms)));
}

std::optional<uint32_t> ReadMachineDword(const char* /*key*/,
                                         const char* value) {
  auto text = EnvironmentVariable(EnvironmentNameFor(value).c_str());
  if (!text) return std::nullopt;
  auto number = ParseSettingNumber(*text);
  if (!number || *number > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<uint32_t>(*number);
}

std::optional<std::string> SystemDirectory() {
  auto dir = EnvironmentVariable("TERVOLA_FILTER_DIR");
  if (dir && !dir->empty()) return dir;
  if (std::string library = LibraryFolder(); !library.empty()) {
    const std::filesystem::path folder(library);
    for (const auto& candidate :
         {folder / "filters",
          (folder / TERVOLA_FILTER_DIR_FROM_LIBRARY).lexically_normal()}) {
      std::error_code error;
      if (std::filesystem::is_directory(candidate, error))
        return candidate.string();
    }
  }
  return std::string(TERVOLA_INSTALLED_FILTER_DIR);
}

char PathSeparator() { return '/'; }

std::optional<std::string> EnvironmentVariable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

uint64_t MonotonicMicroseconds() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(
          std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

SettingFile::SettingFile(const std::string& path, Access access,
                         uint64_t max_size)
    : max_size_(max_size) {
  // O_NONBLOCK: a FIFO without a writer (or reader) must not hold the open.
  constexpr int kFlags = O_NONBLOCK | O_CLOEXEC;
  int fd = -1;
  if (access == Access::kRead) {
    fd = ::open(path.c_str(), O_RDONLY | kFlags);
  } else {
    constexpr int kAppendFlags = O_RDWR | O_APPEND | O_NOFOLLOW | kFlags;
    fd = ::open(path.c_str(), kAppendFlags | O_CREAT | O_EXCL, 0666);
    if (fd < 0 && errno == EEXIST) fd = ::open(path.c_str(), kAppendFlags);
  }
  if (fd < 0) return;
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
      static_cast<uint64_t>(status.st_size) > max_size) {
    ::close(fd);
    return;
  }
  native_ = fd;
  size_ = static_cast<uint64_t>(status.st_size);
}

SettingFile::~SettingFile() {
  if (is_open()) ::close(static_cast<int>(native_));
}

size_t SettingFile::ReadAt(uint64_t offset, void* buffer, size_t count) {
  if (!is_open()) return 0;
  size_t done = 0;
  while (done < count) {
    const ssize_t n =
        ::pread(static_cast<int>(native_), static_cast<char*>(buffer) + done,
                count - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

bool SettingFile::Append(const void* data, size_t count) {
  if (!is_open() || count > max_size_ - size_) return false;
  size_t done = 0;
  while (done < count) {
    const ssize_t n =
        ::write(static_cast<int>(native_),
                static_cast<const char*>(data) + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
    size_ += static_cast<uint64_t>(n);
  }
  return true;
}

namespace host {

HANDLE CreateEvent(bool manual_reset, bool signalled) {
  return InsertHandle(std::make_shared<Event>(manual_reset, signalled));
}

bool SetEvent(HANDLE event) {
  auto target = FindEvent(event);
  if (target) target->Set();
  return target != nullptr;
}

bool ResetEvent(HANDLE event) {
  auto target = FindEvent(event);
  if (target) target->Reset();
  return target != nullptr;
}

DWORD LastErrorCode() { return last_error; }

void SetLastErrorCode(DWORD code) { last_error = code; }

}  // namespace host

}  // namespace tervola::platform
