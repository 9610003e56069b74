// Finding, choosing and opening an amplifier, and telling why the library
// refused a call, all through the library's public interface.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "console.h"
#include "options.h"
#include "session/record_plan.h"
#include "session/session.h"
#include "tervola.h"

namespace tervola::tool {

// Marks the library's error register, so that a reason read later is new.
using session::ErrorWatch;

// Runs one library call that reports success as a nonzero result; on
// failure writes "<what> failed" with the library's reason, if it gave one.
template <typename Call>
bool Checked(const Console& console, const std::string& what, Call call) {
  ErrorWatch watch;
  if (call()) return true;
  console.Error(what + " failed" + watch.Suffix());
  return false;
}

struct AmplifierInfo {
  int port = 0;
  std::string serial;
};

struct Discovery {
  std::vector<AmplifierInfo> amplifiers;
  // Amplifiers that answered on a port but that the library refused to
  // open, each as "port P: <reason>".
  std::vector<std::string> refused;
};

// Tries every port number: the library opens an amplifier by port and
// checks its hardware version on the way.
Discovery DiscoverAmplifiers();

// The options that choose an amplifier, shared by every sub-command that
// uses one.
std::vector<OptionSpec> AmplifierOptions();

// An open amplifier, closed when it goes.
class Amplifier {
 public:
  Amplifier() = default;
  Amplifier(HANDLE handle, AmplifierInfo info)
      : handle_(handle), info_(std::move(info)) {}
  Amplifier(const Amplifier&) = delete;
  Amplifier& operator=(const Amplifier&) = delete;
  Amplifier(Amplifier&& other) noexcept;
  Amplifier& operator=(Amplifier&& other) noexcept;
  ~Amplifier();

  HANDLE handle() const { return handle_; }
  const AmplifierInfo& info() const { return info_; }
  // The amplifier as a session uses it (the session does not close it).
  session::OpenAmplifier Session() const {
    session::OpenAmplifier open;
    open.handle = handle_;
    open.info.port = info_.port;
    open.info.serial = info_.serial;
    // The public interface does not tell the backends apart; the virtual
    // amplifier is there only when the environment asks for it.
    open.info.is_virtual = std::getenv("TERVOLA_VIRTUAL") != nullptr;
    open.info.backend = open.info.is_virtual ? "virtual" : "usb";
    return open;
  }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  HANDLE handle_ = nullptr;
  AmplifierInfo info_;
};

// Opens the amplifier that --serial or --port names, or the only one
// present. On failure says why and returns a closed Amplifier; `usage_error`
// is then set when the options themselves were wrong.
Amplifier OpenChosenAmplifier(const ParsedOptions& options,
                              const Console& console, bool* usage_error);

}  // namespace tervola::tool
