// libFuzzer target: any text as the TERVOLA_VIRTUAL settings, both as the
// variable's text and, through "@FILE", as the content of a settings file.
// Parsing must neither crash nor throw, and both ways must agree; every
// amplifier it describes must give a device information text of 256 bytes.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_check.h"
#include "virtual_amplifier/settings.h"

namespace {

using namespace tervola::virtual_amplifier;
using tervola::fuzz::Check;

std::filesystem::path settings_file;

void CheckConfig(const DriverConfig& config) {
  Check(config.amplifiers.size() <= 8, "virtual config", "amplifier count");
  for (const AmplifierConfig& amp : config.amplifiers)
    Check(InfoText(amp).size() == 256, "virtual config", "info text size");
}

bool SameAmplifiers(const DriverConfig& a, const DriverConfig& b) {
  if (a.amplifiers.size() != b.amplifiers.size()) return false;
  for (size_t i = 0; i < a.amplifiers.size(); ++i)
    if (InfoText(a.amplifiers[i]) != InfoText(b.amplifiers[i]) ||
        a.amplifiers[i].bulk_blocks != b.amplifiers[i].bulk_blocks ||
        a.amplifiers[i].port != b.amplifiers[i].port)
      return false;
  return a.time_scale == b.time_scale ||
         (a.time_scale != a.time_scale && b.time_scale != b.time_scale);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  settings_file = std::filesystem::temp_directory_path() /
                  ("tervola-fuzz-settings-" + std::to_string(getpid()));
  std::atexit([] { std::filesystem::remove(settings_file); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // The variable's text ends at its first zero byte.
  const std::string variable = text.substr(0, text.find('\0'));
  const DriverConfig parsed = ParseDriverConfig(variable);
  CheckConfig(parsed);
  if (variable.empty() || variable[0] == '@') return 0;

  std::ofstream(settings_file, std::ios::binary | std::ios::trunc) << variable;
  setenv("TERVOLA_VIRTUAL", ("@" + settings_file.string()).c_str(), 1);
  const DriverConfig from_file = DriverConfigFromEnvironment();
  CheckConfig(from_file);
  Check(SameAmplifiers(parsed, from_file), "virtual config",
        "the file and the text agree");
  setenv("TERVOLA_VIRTUAL", variable.c_str(), 1);
  Check(SameAmplifiers(parsed, DriverConfigFromEnvironment()), "virtual config",
        "the variable and the text agree");
  return 0;
}
