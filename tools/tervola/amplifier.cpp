#include "amplifier.h"

#include <cstring>

namespace tervola::tool {
namespace {

std::string SerialOf(HANDLE handle) {
  char serial[32] = "";
  if (!OM_GetSerial(handle, serial, sizeof serial)) return "";
  return serial;
}

}  // namespace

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
    discovery.amplifiers.push_back({port, SerialOf(handle)});
    OM_CloseDevice(&handle);
  }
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
      return {};
    }
    return Amplifier(handle, {-1, SerialOf(handle)});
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
    if (discovery.amplifiers.size() != 1) {
      std::string message;
      if (discovery.amplifiers.empty()) {
        message = "no amplifier found";
      } else {
        message =
            std::to_string(discovery.amplifiers.size()) + " amplifiers found (";
        for (size_t i = 0; i < discovery.amplifiers.size(); ++i)
          message += (i ? ", " : "") + discovery.amplifiers[i].serial +
                     " on port " + std::to_string(discovery.amplifiers[i].port);
        message += "); choose one with --serial or --port";
      }
      console.Error(message);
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
    return {};
  }
  return Amplifier(handle, {port, SerialOf(handle)});
}

}  // namespace tervola::tool
