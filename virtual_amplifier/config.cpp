/*
 * Reads the text that describes the virtual amplifiers into a DriverConfig. ParseDriverConfig
 * splits the text into key and value pairs, creates the default amplifiers once their number is
 * known, and then applies the pairs in order, those of a single amplifier through
 * ApplyAmplifierSetting. Keys that are not known are skipped without an error.
 * DriverConfigFromEnvironment finds the text, directly or in a file, and InfoText later forms the
 * information block from a finished configuration.
 */
#include "virtual_amplifier/config.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/platform.h"
#include "virtual_amplifier/io_record.h"

namespace tervola::virtual_amplifier {
namespace {

constexpr unsigned kMaxAmplifiers = 8;
constexpr size_t kInfoTextSize = 256;

// Accepts the text only as a whole, so "12x" gives nothing. Base 0 lets the prefix choose the
// notation: "0x10" is 16, and "010" is octal, 8.
std::optional<unsigned long> ParseNumber(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  unsigned long value = std::strtoul(text.c_str(), &end, 0);
  if (*end != '\0') return std::nullopt;
  return value;
}

std::optional<double> ParseReal(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  double value = std::strtod(text.c_str(), &end);
  // The finite test turns away "inf", "nan" and numbers too large for a double, all of which
  // strtod accepts.
  if (*end != '\0' || !std::isfinite(value)) return std::nullopt;
  return value;
}

// A per-channel or per-electrode value: `name.N=V` sets entry N (from 1),
// `name=V` every entry.
template <size_t N>
bool ApplyIndexed(const std::string& name, const std::string& key,
                  const std::string& value, std::array<double, N>& entries,
                  double lowest = -HUGE_VAL) {
  // The result says whether the key belongs to this name, not whether a value was stored: a bad
  // value or index is consumed and changes nothing. "gain.3=2" sets entries[2], "gain=2" all of
  // them.
  if (key.rfind(name, 0) != 0) return false;
  const std::string rest = key.substr(name.size());
  auto real = ParseReal(value);
  if (!real || *real < lowest) return true;
  if (rest.empty()) {
    entries.fill(*real);
  } else if (rest[0] == '.') {
    if (auto n = ParseNumber(rest.substr(1)); n && *n >= 1 && *n <= N)
      entries[*n - 1] = *real;
  }
  return true;
}

std::string Trim(const std::string& text) {
  // The carriage return is in the set so that files with CRLF line ends parse alike.
  size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

void ApplyAmplifierSetting(AmplifierConfig& amp, const std::string& key,
                           const std::string& value) {
  if (ApplyIndexed("impedance", key, value, amp.analog.impedances_ohm, 0) ||
      ApplyIndexed("gain", key, value, amp.analog.gains) ||
      ApplyIndexed("offset", key, value, amp.analog.offsets_uv))
    return;
  if (key == "port") {
    if (auto port = ParseNumber(value); port && *port <= 255)
      amp.port = static_cast<uint8_t>(*port);
  } else if (key == "serial") {
    amp.serial = value;
  } else if (key == "version") {
    amp.hardware_version = value;
  } else if (key == "info") {
    if (auto bytes = FromHex(value)) amp.info_text = *bytes;
  } else if (key == "fail") {
    std::istringstream list(value);
    std::string item;
    // Codes are added to those of earlier `fail` settings, and a bad item is skipped alone:
    // "1,300,2" adds 1 and 2.
    while (std::getline(list, item, ','))
      if (auto code = ParseNumber(Trim(item)); code && *code <= 255)
        amp.failing_requests.insert(static_cast<uint8_t>(*code));
  } else if (key == "block") {
    if (auto bytes = FromHex(value)) amp.bulk_blocks.push_back(*bytes);
  } else if (key == "reset_leaves_reads") {
    // kNeverEnds is a reserved value of the same field, so a number has to stay below it to count
    // as a time.
    if (value == "never")
      amp.reset_leaves_reads_ms = AmplifierConfig::kNeverEnds;
    else if (auto ms = ParseNumber(value);
             ms && *ms < AmplifierConfig::kNeverEnds)
      amp.reset_leaves_reads_ms = static_cast<uint32_t>(*ms);
  } else if (key == "cancel_leaves_reads") {
    amp.cancel_leaves_reads = value == "1";
  } else if (key == "no_scale_answer") {
    amp.no_scale_answer = value == "1";
  } else if (key == "seed") {
    if (auto seed = ParseNumber(value)) amp.analog.seed = *seed;
  } else if (key == "noise") {
    amp.analog.noise = value != "0";
  } else if (key == "silent_after") {
    // Here, as for unplug_after and stall_after, the parse result is assigned directly: a text
    // that is not a number clears the setting instead of keeping the earlier one.
    amp.silent_after_requests = ParseNumber(value);
  } else if (key == "unplug_after") {
    amp.unplug_after_scans = ParseNumber(value);
  } else if (key == "input_pulse") {
    // FIRST,SCANS,BITS
    std::istringstream list(value);
    std::string first, scans, bits;
    std::getline(list, first, ',');
    std::getline(list, scans, ',');
    // Takes the rest of the text, so a fourth item spoils the number and the pulse is dropped, as
    // it is when an item is missing. "100,10,4" raises bit 0x04 in scans 100 to 109.
    std::getline(list, bits);
    auto at = ParseNumber(Trim(first));
    auto length = ParseNumber(Trim(scans));
    auto lines = ParseNumber(Trim(bits));
    if (at && length && lines && *lines <= 15)
      amp.analog.input_pulses.push_back(
          {*at, *length, static_cast<uint8_t>(*lines)});
  } else if (key == "stall_after") {
    amp.stall_after_reads = ParseNumber(value);
  } else if (key.rfind("answer.", 0) == 0) {
    auto code = ParseNumber(key.substr(7));
    auto bytes = FromHex(value);
    if (code && *code <= 255 && bytes)
      amp.fixed_answers[static_cast<uint8_t>(*code)] = *bytes;
  }
}

}  // namespace

AmplifierConfig DefaultAmplifier(unsigned number) {
  AmplifierConfig amp;
  amp.port = static_cast<uint8_t>(number);
  amp.analog.seed = number;
  std::string digits = std::to_string(number);
  // Pads the number to eight digits: 3 becomes TV16-00000003. The min keeps the unsigned
  // subtraction from wrapping for longer numbers.
  amp.serial = "TV16-" +
               std::string(8 - std::min<size_t>(8, digits.size()), '0') +
               digits;
  return amp;
}

DriverConfig ParseDriverConfig(const std::string& text) {
  // Held back until the whole text is read, because `amplifiers` may stand after settings of the
  // amplifiers it creates. The order is kept, so of two settings for one value the later wins.
  std::vector<std::pair<std::string, std::string>> settings;
  std::string normalized = text;
  // A semicolon counts as a line end, which lets a one-line variable hold several settings:
  // "amplifiers=2; amp2.port=5". A # comment ends there too.
  for (char& c : normalized)
    if (c == ';') c = '\n';
  std::istringstream lines(normalized);
  std::string line;
  unsigned count = 1;
  while (std::getline(lines, line)) {
    line = Trim(line);
    // Only the first equals sign separates; further ones belong to the value.
    auto equals = line.find('=');
    if (line.empty() || line[0] == '#' || equals == std::string::npos) continue;
    std::string key = Trim(line.substr(0, equals));
    std::string value = Trim(line.substr(equals + 1));
    if (key == "amplifiers") {
      // Zero is accepted and gives a driver without amplifiers; a number above kMaxAmplifiers
      // leaves the count as it was.
      if (auto n = ParseNumber(value); n && *n <= kMaxAmplifiers)
        count = static_cast<unsigned>(*n);
    } else {
      settings.emplace_back(key, value);
    }
  }

  DriverConfig config;
  for (unsigned k = 1; k <= count; ++k)
    config.amplifiers.push_back(DefaultAmplifier(k));
  for (const auto& [key, value] : settings) {
    if (key == "fail_ioctl") {
      if (auto n = ParseNumber(value)) config.failing_io_control = *n;
    } else if (key == "clock") {
      if (value != "virtual" && value != "realtime") continue;
      for (AmplifierConfig& amp : config.amplifiers)
        amp.clock =
            value == "virtual" ? StreamClock::kVirtual : StreamClock::kRealTime;
    } else if (key == "record") {
      config.record_path = value;
    } else if (key == "timescale") {
      char* end = nullptr;
      double scale = std::strtod(value.c_str(), &end);
      // The range test also turns away NaN, which fails both comparisons.
      if (*end == '\0' && scale >= 0 && scale <= 1000)
        config.time_scale = scale;
    } else if (key.rfind("amp", 0) == 0) {
      auto dot = key.find('.');
      if (dot == std::string::npos) continue;
      // For "amp2.port" the dot is at 4, so the number is the one character from 3, and "port" is
      // passed on. Numbers start at 1; one beyond the count is skipped.
      auto number = ParseNumber(key.substr(3, dot - 3));
      if (!number || *number < 1 || *number > config.amplifiers.size())
        continue;
      ApplyAmplifierSetting(config.amplifiers[*number - 1], key.substr(dot + 1),
                            value);
    }
  }
  return config;
}

DriverConfig DriverConfigFromEnvironment() {
  std::string text =
      platform::EnvironmentVariable("TERVOLA_VIRTUAL").value_or("");
  if (!text.empty() && text[0] == '@') {
    // A file that cannot be opened leaves the text empty, which parses to one default amplifier.
    std::ifstream file(text.substr(1));
    std::ostringstream content;
    content << file.rdbuf();
    text = content.str();
  }
  DriverConfig config = ParseDriverConfig(text);
  config.keep_record = false;
  return config;
}

std::vector<uint8_t> InfoText(const AmplifierConfig& config) {
  std::vector<uint8_t> text;
  if (config.info_text) {
    text = *config.info_text;
  } else {
    std::string lines =
        "Tervola 16-channel USB biosignal amplifier\n"
        "H" +
        config.hardware_version +
        " hardware\n"
        "SN: " +
        config.serial +
        "\n"
        "Firmware 1.0 (virtual)\n";
    text.assign(lines.begin(), lines.end());
  }
  // Brings either text to exactly kInfoTextSize bytes: a shorter one is filled with zeros, a
  // longer one cut.
  text.resize(kInfoTextSize, 0);
  return text;
}

}  // namespace tervola::virtual_amplifier
