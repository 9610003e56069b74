// Finding, choosing and opening an amplifier, and telling why the library
// refused a call, all through the library's public interface.
#pragma once

#include <cstdlib>
#include <functional>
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
  // The library's backend: "usb", "virtual" or "driver" ("" when unknown).
  std::string backend;
};

// The amplifier as pages and messages name it: its serial number, marked
// when it is the virtual amplifier, so that a simulator never passes for
// one.
std::string ShownName(const AmplifierInfo& info);
// The file header's equipment field: "tervola SERIAL", or "virtual SERIAL"
// when a virtual amplifier records (as short, since the field shares its
// room); several amplifiers as "tervola S1,S2,...", each later serial by
// what follows the part it shares with the first.
std::string EquipmentName(const std::vector<AmplifierInfo>& amplifiers);

struct Discovery {
  std::vector<AmplifierInfo> amplifiers;
  // Amplifiers that answered on a port but that the library refused to
  // open, each as "port P: <reason>".
  std::vector<std::string> refused;
  // Amplifiers present but held by another handle or program, each by its
  // backend.
  std::vector<std::string> busy;
};

// Tries every port number: the library opens an amplifier by port and
// checks its hardware version on the way.
Discovery DiscoverAmplifiers();

// Says why a discovery found no amplifier: held ones, or no backend
// configured at all (with how to name one).
void ReportNoAmplifier(const Discovery& discovery, const Console& console);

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
    // The library opens only amplifiers of hardware version V2.0.
    open.info.hardware_version = "V2.0";
    open.info.backend = info_.backend;
    open.info.is_virtual = info_.backend == "virtual";
    return open;
  }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  HANDLE handle_ = nullptr;
  AmplifierInfo info_;
};

// Opens the amplifiers that --serial A,B,... or --port P,Q,... lists, in
// that order, or every one present for --amplifiers all, or the only one
// present. An amplifier listed twice, or one that cannot be opened, is
// refused before any is used: on failure it says why and returns none;
// `usage_error` is then set when the options themselves were wrong.
std::vector<Amplifier> OpenChosenAmplifiers(const ParsedOptions& options,
                                            const Console& console,
                                            bool* usage_error);

// Runs `part` on each amplifier that OpenChosenAmplifiers opens, one after
// the other, each under its heading (`several` when there is more than one
// amplifier); the first part that does not succeed ends the run with its
// exit status. kExitUsage or kExitFailure when none could be opened.
int RunOnEachChosenAmplifier(
    const ParsedOptions& options, const Console& console,
    const std::function<int(const Amplifier& amplifier, bool several)>& part);

// The name of an amplifier in messages: its serial number, or its port.
std::string AmplifierName(const AmplifierInfo& info);

// Before each amplifier's part of a command's output over several: its
// name, after a blank line between parts; nothing for one amplifier.
void PrintAmplifierHeading(const Console& console,
                           const std::vector<Amplifier>& amplifiers,
                           const Amplifier& amplifier);

// The session's view of the amplifiers, in order.
std::vector<session::OpenAmplifier> SessionAmplifiers(
    const std::vector<Amplifier>& amplifiers);

// Opens the amplifier that --serial or --port names, or the only one
// present; several listed are refused. On failure says why and returns a closed
// Amplifier; `usage_error` is then set when the options themselves were wrong.
Amplifier OpenChosenAmplifier(const ParsedOptions& options,
                              const Console& console, bool* usage_error);

}  // namespace tervola::tool
