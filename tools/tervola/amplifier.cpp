#include "amplifier.h"

#include <cstring>

#include "biosignal_file.h"

namespace tervola::tool {
namespace {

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

std::string EquipmentName(const AmplifierInfo& info) {
  return std::string(info.backend == "virtual" ? kVirtualEquipmentWord
                                                : kEquipmentWord) +
         " " + info.serial;
}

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
      if (auto reason = watch.Reason())
        discovery.refused.push_back("port " + std::to_string(port) + ": " +
                                    *reason);
      continue;
    }
    discovery.amplifiers.push_back(InfoOf(handle, port));
    OM_CloseDevice(&handle);
  }
  discovery.busy = BusyMembers();
  return discovery;
}

std::vector<OptionSpec> AmplifierOptions() {
  return {
      {"serial", 's', "SERIAL", "use the amplifier with this serial number"},
      {"port", 'p', "PORT", "use the amplifier on this port (0-255)"},
  };
}

Amplifier::Amplifier(Amplifier&& other) noexcept
    : handle_(other.handle_), info_(std::move(other.info_)) {
  other.handle_ = nullptr;
}

Amplifier& Amplifier::operator=(Amplifier&& other) noexcept {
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
