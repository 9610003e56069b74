/*
 * Turns the --serial, --port and --amplifiers options into open library handles, each owned by an
 * Amplifier that closes it on destruction. A chooser checks the options, probes the ports when
 * neither a serial nor a port is given, and then opens what was chosen; on failure it prints the
 * reason and returns nothing open. Probing closes each handle it opens, so a discovered port is
 * opened a second time for use. SessionAmplifiers passes the handles on while the Amplifier
 * objects keep ownership.
 */
#include "amplifier.h"

#include <cstring>

#include "biosignal_file.h"

namespace tervola::tool {
namespace {

// Gives an empty string when the library cannot read the serial; AmplifierName then falls back to
// the port number.
std::string SerialOf(HANDLE handle) {
  char serial[32] = "";
  if (!OM_GetSerial(handle, serial, sizeof serial)) return "";
  return serial;
}

std::string BackendOf(HANDLE handle) {
  const char* name = tervola_backend_name(handle);
  return name ? name : "";
}

AmplifierInfo InfoOf(HANDLE handle, int port) {
  return {port, SerialOf(handle), BackendOf(handle)};
}

// The library tries at most this many members when it opens.
constexpr uint32_t kMembersTried = 4;

// Adds one entry per held member, so two held USB amplifiers give "usb" twice and the size of the
// list is the number of busy amplifiers. A null name ends the search early.
std::vector<std::string> BusyMembers() {
  std::vector<std::string> busy;
  for (uint32_t member = 0; member < kMembersTried; ++member) {
    BOOL held = FALSE;
    const char* backend = tervola_member_backend_name(member, &held);
    if (backend == nullptr) break;
    if (held) busy.push_back(backend);
  }
  return busy;
}

// "the amplifier is busy (...)" for what Discovery::busy holds.
std::string BusyText(const std::vector<std::string>& busy) {
  // Callers pass a non-empty list. Two entries "usb" and "usb" give "2 amplifiers are busy (usb,
  // usb): another program or handle holds them".
  std::string text = busy.size() == 1
                         ? std::string("the amplifier is busy")
                         : std::to_string(busy.size()) + " amplifiers are busy";
  text += " (";
  for (size_t i = 0; i < busy.size(); ++i) text += (i ? ", " : "") + busy[i];
  return text + "): another program or handle holds " +
         (busy.size() == 1 ? "it" : "them");
}

// Why nothing was opened, beyond the library's own reason: an amplifier
// that is held, or no backend to look in at all.
void ExplainNothingOpened(const Console& console) {
  // Without an active backend nothing could have been found or held, so the advice on configuring
  // one replaces the busy check.
  if (tervola_active_backend_name(0) == nullptr) {
    console.Note(
        "no amplifier is configured: name a USB amplifier with "
        "TERVOLA_USB=VID:PID (the IDs that lsusb shows), or set "
        "TERVOLA_VIRTUAL= for the virtual amplifier");
    return;
  }
  const std::vector<std::string> busy = BusyMembers();
  if (!busy.empty()) console.Note(BusyText(busy));
}

}  // namespace

std::string ShownName(const AmplifierInfo& info) {
  return info.backend == "virtual" ? info.serial + " (virtual amplifier)"
                                   : info.serial;
}

// One virtual amplifier among several is enough to mark the whole recording as virtual.
std::string EquipmentName(const std::vector<AmplifierInfo>& amplifiers) {
  bool any_virtual = false;
  for (const AmplifierInfo& info : amplifiers)
    any_virtual |= info.backend == "virtual";
  std::string equipment(any_virtual ? kVirtualEquipmentWord : kEquipmentWord);
  // The header's recording field has room for little: a later serial is
  // written by what follows the part it shares with the first one, as in
  // "tervola TV16-00000001,2,3" for TV16-00000001 to TV16-00000003.
  for (size_t i = 0; i < amplifiers.size(); ++i) {
    const std::string& first = amplifiers.front().serial;
    const std::string& serial = amplifiers[i].serial;
    size_t shared = 0;
    // The first serial is written whole because i > 0 stops the loop at once. Serials of different
    // length are also written whole, and the equal length keeps both indexes in range.
    // TV16-00000012 after TV16-00000001 shares 11 characters and is written as "12".
    while (i > 0 && shared < first.size() && first.size() == serial.size() &&
           first[shared] == serial[shared])
      ++shared;
    equipment += (i ? "," : " ") + serial.substr(shared);
  }
  return equipment;
}

// The busy list from the discovery comes first, since a held amplifier is a better answer than "no
// amplifier found".
void ReportNoAmplifier(const Discovery& discovery, const Console& console) {
  if (!discovery.busy.empty()) {
    console.Error(BusyText(discovery.busy));
    return;
  }
  console.Error("no amplifier found");
  ExplainNothingOpened(console);
}

Discovery DiscoverAmplifiers() {
  Discovery discovery;
  for (int port = 0; port <= 255; ++port) {
    ErrorWatch watch;
    HANDLE handle = OM_OpenDevice(port);
    if (handle == nullptr) {
      // A port that fails without a reason counts as empty and is passed over; only a port for
      // which the library gave a reason is listed as refused.
      if (auto reason = watch.Reason())
        discovery.refused.push_back("port " + std::to_string(port) + ": " +
                                    *reason);
      continue;
    }
    // The serial and backend are read through the handle, so this has to come before the close.
    discovery.amplifiers.push_back(InfoOf(handle, port));
    OM_CloseDevice(&handle);
  }
  // Asked after the loop, when each handle opened above is closed again, so that the discovery
  // does not report its own handles as busy.
  discovery.busy = BusyMembers();
  return discovery;
}

std::vector<OptionSpec> AmplifierOptions() {
  return {
      {"serial", 's', "SERIAL",
       "use the amplifier with this serial number; several as A,B,... (the "
       "first drives the others' clocks)"},
      {"port", 'p', "PORT",
       "use the amplifier on this port (0-255); several as P,Q,..."},
      {"amplifiers", 0, "all", "use every amplifier present, by port"},
  };
}

std::string AmplifierName(const AmplifierInfo& info) {
  if (!info.serial.empty()) return info.serial;
  return "the amplifier on port " + std::to_string(info.port);
}

void PrintAmplifierHeading(const Console& console,
                           const std::vector<Amplifier>& amplifiers,
                           const Amplifier& amplifier) {
  if (amplifiers.size() < 2) return;
  // The first amplifier is recognised by its address, so `amplifier` must be a reference to an
  // element of `amplifiers`.
  std::fprintf(console.out, "%s%s\n", &amplifier == &amplifiers[0] ? "" : "\n",
               AmplifierName(amplifier.info()).c_str());
}

int RunOnEachChosenAmplifier(
    const ParsedOptions& options, const Console& console,
    const std::function<int(const Amplifier& amplifier, bool several)>& part) {
  bool usage_error = false;
  // All chosen amplifiers are open before the first part runs and stay open until this function
  // returns, so a bad choice is reported before any part has produced output.
  const std::vector<Amplifier> amplifiers =
      OpenChosenAmplifiers(options, console, &usage_error);
  if (amplifiers.empty()) return usage_error ? kExitUsage : kExitFailure;
  for (const Amplifier& amplifier : amplifiers) {
    PrintAmplifierHeading(console, amplifiers, amplifier);
    const int status = part(amplifier, amplifiers.size() > 1);
    if (status != kExitSuccess) return status;
  }
  return kExitSuccess;
}

std::vector<session::OpenAmplifier> SessionAmplifiers(
    const std::vector<Amplifier>& amplifiers) {
  std::vector<session::OpenAmplifier> open;
  for (const Amplifier& amplifier : amplifiers)
    open.push_back(amplifier.Session());
  return open;
}

namespace {

// Empty items are kept: "A,,B" gives "A", "" and "B", and an empty text gives one empty item.
std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> items;
  size_t at = 0;
  while (true) {
    const size_t comma = text.find(',', at);
    // After the last comma `comma` is npos, and the oversized count makes substr take the rest of
    // the text.
    items.push_back(text.substr(at, comma - at));
    if (comma == std::string::npos) return items;
    at = comma + 1;
  }
}

}  // namespace

std::vector<Amplifier> OpenChosenAmplifiers(const ParsedOptions& options,
                                            const Console& console,
                                            bool* usage_error) {
  *usage_error = false;
  auto serials = options.Value("serial");
  auto ports = options.Value("port");
  auto all = options.Value("amplifiers");
  if ((serials ? 1 : 0) + (ports ? 1 : 0) + (all ? 1 : 0) > 1) {
    console.Error("give one of --serial, --port and --amplifiers");
    *usage_error = true;
    return {};
  }
  if (all && *all != "all") {
    console.Error("--amplifiers takes 'all', not '" + *all + "'");
    *usage_error = true;
    return {};
  }
  const bool listed = (serials && serials->find(',') != std::string::npos) ||
                      (ports && ports->find(',') != std::string::npos);
  std::vector<Amplifier> opened;
  // A single name, or no choice at all, goes to OpenChosenAmplifier, which also sets
  // `usage_error`. From here on there is either a comma-separated list or --amplifiers all.
  if (!listed && !all) {
    Amplifier one = OpenChosenAmplifier(options, console, usage_error);
    if (one) opened.push_back(std::move(one));
    return opened;
  }
  std::vector<std::string> items;
  if (serials) items = SplitList(*serials);
  std::vector<int> port_numbers;
  if (ports) {
    for (const std::string& item : SplitList(*ports)) {
      auto number = ParseInteger(item, 0, 255);
      if (!number) {
        console.Error(
            "--port needs port numbers from 0 to 255 such as 1,2, "
            "not '" +
            *ports + "'");
        *usage_error = true;
        return {};
      }
      port_numbers.push_back(static_cast<int>(*number));
    }
  }
  if (all) {
    Discovery discovery = DiscoverAmplifiers();
    if (discovery.amplifiers.empty()) {
      for (const std::string& refused : discovery.refused)
        console.Note("refused: " + refused);
      ReportNoAmplifier(discovery, console);
      return {};
    }
    for (const AmplifierInfo& found : discovery.amplifiers)
      port_numbers.push_back(found.port);
  }
  // Only one of the two lists is filled, because the options exclude each other. The pairs are
  // compared before anything is opened; serials are compared as text and ports as numbers.
  const size_t count = serials ? items.size() : port_numbers.size();
  for (size_t i = 0; i < count; ++i)
    for (size_t j = 0; j < i; ++j)
      if (serials ? items[j] == items[i] : port_numbers[j] == port_numbers[i]) {
        console.Error("the amplifier " +
                      (serials ? "'" + items[i] + "'"
                               : "on port " + std::to_string(port_numbers[i])) +
                      " is listed twice: list each amplifier once");
        *usage_error = true;
        return {};
      }
  for (size_t i = 0; i < count; ++i) {
    // A fresh watch for each item keeps the reason for one failure from being taken from an
    // earlier item.
    ErrorWatch watch;
    HANDLE handle = serials ? OM_OpenDeviceEx(items[i].c_str())
                            : OM_OpenDevice(port_numbers[i]);
    if (handle == nullptr) {
      console.Error("no amplifier with " +
                    (serials ? "serial number '" + items[i] + "'"
                             : "port " + std::to_string(port_numbers[i])) +
                    " could be opened" + watch.Suffix() + "; none was started");
      ExplainNothingOpened(console);
      // Leaving here destroys `opened`, which closes the amplifiers that were opened earlier in
      // the list.
      return {};
    }
    // An amplifier opened by serial gets port -1, as its port number is not known here.
    opened.emplace_back(handle, InfoOf(handle, serials ? -1 : port_numbers[i]));
  }
  // The limit also covers --amplifiers all, where the number is known only after discovery. The
  // amplifiers already opened are closed by the return.
  if (opened.size() > 4) {
    console.Error("at most four amplifiers record together, not " +
                  std::to_string(opened.size()));
    *usage_error = true;
    return {};
  }
  return opened;
}

// The source loses its handle, so exactly one of the two objects closes it. This matters when a
// vector of amplifiers grows and moves its elements.
Amplifier::Amplifier(Amplifier&& other) noexcept
    : handle_(other.handle_), info_(std::move(other.info_)) {
  other.handle_ = nullptr;
}

Amplifier& Amplifier::operator=(Amplifier&& other) noexcept {
  // Without this test, a self-move would close the handle that the object is meant to keep.
  if (this != &other) {
    if (handle_ != nullptr) OM_CloseDevice(&handle_);
    handle_ = other.handle_;
    info_ = std::move(other.info_);
    other.handle_ = nullptr;
  }
  return *this;
}

Amplifier::~Amplifier() {
  if (handle_ != nullptr) OM_CloseDevice(&handle_);
}

Amplifier OpenChosenAmplifier(const ParsedOptions& options,
                              const Console& console, bool* usage_error) {
  *usage_error = false;
  auto serial = options.Value("serial");
  auto port_text = options.Value("port");
  if (serial && port_text) {
    console.Error("give either --serial or --port, not both");
    *usage_error = true;
    return {};
  }
  // OpenChosenAmplifiers sends lists and --amplifiers elsewhere, so this refusal concerns commands
  // that call this function directly.
  if (options.Value("amplifiers") ||
      (serial && serial->find(',') != std::string::npos) ||
      (port_text && port_text->find(',') != std::string::npos)) {
    console.Error(
        "this command uses one amplifier: name one with --serial "
        "or --port");
    *usage_error = true;
    return {};
  }
  if (serial) {
    ErrorWatch watch;
    HANDLE handle = OM_OpenDeviceEx(serial->c_str());
    if (handle == nullptr) {
      console.Error("no amplifier with serial number '" + *serial +
                    "' could be opened" + watch.Suffix());
      ExplainNothingOpened(console);
      return {};
    }
    return Amplifier(handle, InfoOf(handle, -1));
  }

  int port = 0;
  if (port_text) {
    auto number = ParseInteger(*port_text, 0, 255);
    if (!number) {
      console.Error("--port needs a port number from 0 to 255, not '" +
                    *port_text + "'");
      *usage_error = true;
      return {};
    }
    port = static_cast<int>(*number);
  } else {
    Discovery discovery = DiscoverAmplifiers();
    if (discovery.amplifiers.empty()) {
      ReportNoAmplifier(discovery, console);
      for (const std::string& refused : discovery.refused)
        console.Note("  refused: " + refused);
      return {};
    }
    // Having several amplifiers present is not marked as a usage error, since the options were
    // valid; RunOnEachChosenAmplifier therefore ends with kExitFailure.
    if (discovery.amplifiers.size() != 1) {
      std::string message =
          std::to_string(discovery.amplifiers.size()) + " amplifiers found (";
      for (size_t i = 0; i < discovery.amplifiers.size(); ++i)
        message += (i ? ", " : "") + discovery.amplifiers[i].serial +
                   " on port " + std::to_string(discovery.amplifiers[i].port);
      console.Error(message + "); choose one with --serial or --port");
      for (const std::string& refused : discovery.refused)
        console.Note("  refused: " + refused);
      return {};
    }
    port = discovery.amplifiers.front().port;
  }

  // After a discovery this is the second opening of the port. It can still fail, for instance when
  // another program has taken the amplifier in between.
  ErrorWatch watch;
  HANDLE handle = OM_OpenDevice(port);
  if (handle == nullptr) {
    console.Error("no amplifier could be opened on port " +
                  std::to_string(port) + watch.Suffix());
    ExplainNothingOpened(console);
    return {};
  }
  return Amplifier(handle, InfoOf(handle, port));
}

}  // namespace tervola::tool
