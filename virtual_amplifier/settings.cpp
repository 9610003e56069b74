/*
 * Turns settings text into a DriverConfig and renders an amplifier's information text.
 * ParseDriverConfig first splits the text into key and value pairs and finds the amplifier count,
 * then builds that many default amplifiers, applies the pairs in order through ApplyDriverSetting
 * and ApplyAmplifierSetting, and opens the playback files last. Failure travels as a Refusal
 * string, where empty means accepted; the first one stops the work and the half-filled
 * configuration is dropped. DriverConfigFromEnvironment only finds the text, in the variable or in
 * the file it names, and hands it to the same parser.
 */
#include "virtual_amplifier/settings.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "platform/platform.h"
#include "virtual_amplifier/io_record.h"

namespace tervola::virtual_amplifier {
namespace {

// The refusal for `amplifiers` in ParseDriverConfig spells this limit out as 8, so the two change
// together.
constexpr unsigned kMaxAmplifiers = 8;
constexpr size_t kInfoTextSize = 256;
// A settings file (TERVOLA_VIRTUAL=@FILE) beyond this size is refused.
constexpr uint64_t kMaxSettingsFileSize = 1 << 20;

// Why a setting is refused; empty when it is taken.
using Refusal = std::string;

// strtod skips leading white space, so that is ruled out first. Text without a number leaves `end`
// at its start and trailing text leaves it on a character, so both fail the check for the
// terminator. "inf", "nan" and overflow such as 1e999 fail isfinite.
std::optional<double> ParseReal(const std::string& text) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])))
    return std::nullopt;
  char* end = nullptr;
  double value = std::strtod(text.c_str(), &end);
  if (*end != '\0' || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<bool> ParseSwitch(const std::string& text) {
  if (text == "0") return false;
  if (text == "1") return true;
  return std::nullopt;
}

// A per-channel or per-electrode value: `name.N=V` sets entry N (from 1),
// `name=V` every entry. Nothing when `key` is not one of them.
template <size_t N>
std::optional<Refusal> ApplyIndexed(const std::string& name,
                                    const std::string& key,
                                    const std::string& value,
                                    std::array<double, N>& entries,
                                    double lowest = -HUGE_VAL) {
  // Three results are possible: nothing when the key belongs to another setting, an empty Refusal
  // when the value is stored, and a text when it is refused. The dot in the prefix keeps a longer
  // key that merely starts with the same letters from matching.
  if (key != name && key.rfind(name + ".", 0) != 0) return std::nullopt;
  auto real = ParseReal(value);
  // With the default `lowest` of minus infinity the second test cannot refuse, because ParseReal
  // returns finite values only.
  if (!real || *real < lowest) return Refusal("not a number it takes");
  if (key == name) {
    entries.fill(*real);
    return Refusal();
  }
  auto n = platform::ParseSettingNumber(key.substr(name.size() + 1));
  // Entry numbers start at 1: `gain.3=2` writes entries[2]. Refusing 0 keeps the subtraction below
  // from wrapping around.
  if (!n || *n < 1 || *n > N)
    return Refusal("no such number (1 to " + std::to_string(N) + ")");
  entries[*n - 1] = *real;
  return Refusal();
}

// Removes blanks, tabs and carriage returns at both ends, so files with CRLF line ends parse
// alike; text of nothing else becomes empty. Spaces inside a value stay.
std::string Trim(const std::string& text) {
  size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

template <typename T>
Refusal Store(std::optional<T> parsed, T& field, const char* what) {
  // A refused value leaves the field as it was.
  if (!parsed) return what;
  field = *parsed;
  return {};
}

Refusal ApplyAmplifierSetting(AmplifierConfig& amp, const std::string& key,
                              const std::string& value) {
  // All three calls run before the loop looks at their results. That is harmless, since a key can
  // match one name at most and the other calls return nothing without touching their arrays.
  for (auto indexed :
       {ApplyIndexed("impedance", key, value, amp.analog.impedances_ohm, 0),
        ApplyIndexed("gain", key, value, amp.analog.gains),
        ApplyIndexed("offset", key, value, amp.analog.offsets_uv)})
    if (indexed) return *indexed;
  if (key == "port") {
    auto port = platform::ParseSettingNumber(value);
    if (!port || *port > 255) return "not a port number (0 to 255)";
    amp.port = static_cast<uint8_t>(*port);
  } else if (key == "serial") {
    amp.serial = value;
  } else if (key == "version") {
    amp.hardware_version = value;
  } else if (key == "info") {
    auto bytes = FromHex(value);
    if (!bytes) return "not hex bytes";
    amp.info_text = *bytes;
  } else if (key == "fail") {
    // Codes gather in a set, so repeats collapse and a second `fail` key adds to the first. Codes
    // ahead of a bad item are already inserted, which does not matter because a refusal discards
    // the whole configuration.
    std::istringstream list(value);
    std::string item;
    while (std::getline(list, item, ',')) {
      auto code = platform::ParseSettingNumber(Trim(item));
      if (!code || *code > 255) return "'" + item + "' is no request code";
      amp.failing_requests.insert(static_cast<uint8_t>(*code));
    }
  } else if (key == "block") {
    auto bytes = FromHex(value);
    if (!bytes) return "not hex bytes";
    // Appending keeps the blocks in the order of their keys, whereas a repeated `answer.R`
    // replaces the earlier bytes.
    amp.bulk_blocks.push_back(*bytes);
  } else if (key == "reset_leaves_reads") {
    auto ms = platform::ParseSettingNumber(value);
    // The largest 32-bit value is the mark for "never", so a number must stay below it; 4294967295
    // given in digits is refused.
    if (value == "never")
      amp.reset_leaves_reads_ms = AmplifierConfig::kNeverEnds;
    else if (ms && *ms < AmplifierConfig::kNeverEnds)
      amp.reset_leaves_reads_ms = static_cast<uint32_t>(*ms);
    else
      return "not milliseconds or never";
  } else if (key == "cancel_leaves_reads") {
    return Store(ParseSwitch(value), amp.cancel_leaves_reads, "not 0 or 1");
  } else if (key == "no_scale_answer") {
    return Store(ParseSwitch(value), amp.no_scale_answer, "not 0 or 1");
  } else if (key == "seed") {
    return Store(platform::ParseSettingNumber(value), amp.analog.seed,
                 "not a number");
  } else if (key == "noise") {
    return Store(ParseSwitch(value), amp.analog.noise, "not 0 or 1");
  } else if (key.rfind("position.", 0) == 0) {
    // 9 is the length of "position.", so `position.10=C4` yields channel 10 and fills
    // positions[9].
    auto channel = platform::ParseSettingNumber(key.substr(9));
    auto position = PositionByName(value);
    if (!channel || *channel < 1 || *channel > kAmplifierChannels)
      return "no such channel (1 to 16)";
    if (!position) return "no 10-20 position of that name";
    amp.analog.positions[*channel - 1] = *position;
  } else if (key == "playback") {
    // Only the path is kept here. The file is opened by OpenPlaybacks after all settings are in,
    // so that `playback_end` counts even when it comes later in the text.
    amp.playback_path = value;
  } else if (key == "playback_end") {
    if (value != "loop" && value != "stop") return "not loop or stop";
    amp.playback_loop = value == "loop";
  } else if (key == "inputs") {
    return Store(ParseInputSchedule(value), amp.analog.inputs,
                 "not a schedule of the lines");
  } else if (key == "blinks" || key == "muscle" || key == "drift") {
    auto real = ParseReal(value);
    // The conditional expression below picks the field itself, not a copy, so the one assignment
    // writes to whichever of the three the key names.
    if (!real || *real < 0) return "not a number of 0 or more";
    (key == "blinks"   ? amp.analog.blinks_per_minute
     : key == "muscle" ? amp.analog.muscle_bursts_per_minute
                       : amp.analog.drift_uv) = *real;
  } else if (key == "clock_ppm") {
    auto real = ParseReal(value);
    if (!real || std::fabs(*real) > kMaxClockPpm)
      return "not a number from -1000 to 1000";
    amp.clock_ppm = *real;
  } else if (key == "silent_after" || key == "unplug_after" ||
             key == "stall_after") {
    auto n = platform::ParseSettingNumber(value);
    // Zero is a real setting here, distinct from the unset optional that means no such fault.
    if (!n) return "not a number";
    (key == "silent_after"   ? amp.silent_after_requests
     : key == "unplug_after" ? amp.unplug_after_scans
                             : amp.stall_after_reads) = *n;
  } else if (key.rfind("answer.", 0) == 0) {
    auto code = platform::ParseSettingNumber(key.substr(7));
    if (!code || *code > 255) return "no such request code";
    auto bytes = FromHex(value);
    if (!bytes) return "not hex bytes";
    amp.fixed_answers[static_cast<uint8_t>(*code)] = *bytes;
  } else {
    return "no such key";
  }
  return {};
}

// The refusal of one line of the settings, or empty.
Refusal ApplyDriverSetting(DriverConfig& config, const std::string& key,
                           const std::string& value) {
  if (key == "fail_ioctl") {
    auto n = platform::ParseSettingNumber(value);
    if (!n) return "not a number";
    config.failing_io_control = *n;
  } else if (key == "clock") {
    if (value != "virtual" && value != "realtime")
      return "not virtual or realtime";
    // The amplifiers exist before any setting is applied, so this reaches every one of them
    // wherever the key stands in the text.
    for (AmplifierConfig& amp : config.amplifiers)
      amp.clock =
          value == "virtual" ? StreamClock::kVirtual : StreamClock::kRealTime;
  } else if (key == "sync") {
    // Members are gathered apart and stored once the whole list holds, and a later `sync` replaces
    // an earlier one. Order is kept because the first drives the cable: `sync=2,1` gives indexes 1
    // and 0.
    std::vector<size_t> members;
    std::istringstream items(value);
    std::string item;
    while (std::getline(items, item, ',')) {
      auto number = platform::ParseSettingNumber(Trim(item));
      if (!number || *number < 1 || *number > config.amplifiers.size())
        return "'" + item + "' is no amplifier (there are " +
               std::to_string(config.amplifiers.size()) + ")";
      if (std::find(members.begin(), members.end(), *number - 1) !=
          members.end())
        return "amplifier " + Trim(item) + " is named twice";
      members.push_back(*number - 1);
    }
    // An empty value ends up here too, since the loop then finds no items.
    if (members.size() < 2) return "a cable joins two amplifiers or more";
    config.sync_cable = members;
  } else if (key == "record") {
    if (value.empty()) return "no path";
    config.record_path = value;
  } else if (key == "timescale") {
    auto scale = ParseReal(value);
    if (!scale || *scale < kMinTimeScale || *scale > kMaxTimeScale)
      return "not a time scale from 0.001 to 1000";
    config.time_scale = *scale;
  } else if (key.rfind("amp", 0) == 0 && key.find('.') != std::string::npos) {
    // The first dot ends the amplifier number and the rest goes on whole: `amp2.gain.3` gives
    // number 2 and key `gain.3`. The key starts with "amp", so the dot is at 3 or later and the
    // length below cannot go negative.
    const auto dot = key.find('.');
    auto number = platform::ParseSettingNumber(key.substr(3, dot - 3));
    if (!number || *number < 1 || *number > config.amplifiers.size())
      return "no such amplifier (there are " +
             std::to_string(config.amplifiers.size()) + ")";
    return ApplyAmplifierSetting(config.amplifiers[*number - 1],
                                 key.substr(dot + 1), value);
  } else {
    return "no such key";
  }
  return {};
}

// Reads the playback files; the refusal of the first that cannot be played.
Refusal OpenPlaybacks(DriverConfig& config) {
  for (size_t k = 0; k < config.amplifiers.size(); ++k) {
    AmplifierConfig& amp = config.amplifiers[k];
    if (amp.playback_path.empty()) continue;
    auto playback = Playback::Open(amp.playback_path, amp.playback_loop);
    // The variant holds the opened playback first and the reason for failure second. The message
    // names the amplifier counted from 1, as the settings do.
    if (auto* opened = std::get_if<0>(&playback))
      amp.analog.playback = *opened;
    else
      return "amp" + std::to_string(k + 1) +
             ".playback: " + std::get<1>(playback);
  }
  return {};
}

}  // namespace

AmplifierConfig DefaultAmplifier(unsigned number) {
  AmplifierConfig amp;
  amp.port = static_cast<uint8_t>(number);
  amp.analog.seed = number;
  std::string digits = std::to_string(number);
  // Zeros widen the number to 8 digits, so 1 gives TV16-00000001. The min keeps the count of zeros
  // from wrapping around for a number of more than 8 digits.
  amp.serial = "TV16-" +
               std::string(8 - std::min<size_t>(8, digits.size()), '0') +
               digits;
  return amp;
}

DriverConfig ParseDriverConfig(const std::string& text, std::string* error) {
  std::vector<std::pair<std::string, std::string>> settings;
  std::string normalized = text;
  // Semicolons become line feeds before anything else is looked at. A value therefore cannot hold
  // one, and a `#` comment ends at the next semicolon: in `# test;amp1.port=3` the port is still
  // set.
  for (char& c : normalized)
    if (c == ';') c = '\n';
  std::istringstream lines(normalized);
  std::string line;
  unsigned count = 1;
  std::string refusal;
  while (std::getline(lines, line) && refusal.empty()) {
    line = Trim(line);
    if (line.empty() || line[0] == '#') continue;
    // The split is at the first equals sign, so a value such as a path may contain more of them.
    auto equals = line.find('=');
    if (equals == std::string::npos) {
      refusal = "'" + line + "': a setting is key=value";
      break;
    }
    std::string key = Trim(line.substr(0, equals));
    std::string value = Trim(line.substr(equals + 1));
    // The count is settled in this first pass, so settings for an amplifier may stand ahead of the
    // line that creates it. When the key repeats, the last count wins.
    if (key == "amplifiers") {
      auto n = platform::ParseSettingNumber(value);
      if (!n || *n > kMaxAmplifiers)
        refusal = "amplifiers=" + value + ": not a number from 0 to 8";
      else
        count = static_cast<unsigned>(*n);
    } else {
      settings.emplace_back(key, value);
    }
  }

  DriverConfig config;
  for (unsigned k = 1; k <= count; ++k)
    config.amplifiers.push_back(DefaultAmplifier(k));
  for (const auto& [key, value] : settings) {
    // Stops at a refusal from either pass, so the reason reported is the first one found.
    if (!refusal.empty()) break;
    if (Refusal why = ApplyDriverSetting(config, key, value); !why.empty())
      refusal = key + "=" + value + ": " + why;
  }
  if (refusal.empty()) refusal = OpenPlaybacks(config);
  if (refusal.empty()) return config;
  if (error) *error = refusal;
  // A fresh configuration has an empty amplifier list, so nothing that was applied before the
  // refusal gets out.
  return DriverConfig{};
}

DriverConfig DriverConfigFromEnvironment(std::string* error) {
  std::string text =
      platform::EnvironmentVariable("TERVOLA_VIRTUAL").value_or("");
  if (!text.empty() && text[0] == '@') {
    const std::string path = text.substr(1);
    platform::SettingFile file(path, platform::SettingFile::Access::kRead,
                               kMaxSettingsFileSize);
    if (!file.is_open()) {
      if (error)
        *error = "@" + path + ": not a readable regular file of at most 1 MiB";
      return DriverConfig{};
    }
    // The buffer is sized for the whole file, then cut to the count ReadAt returned, so that a
    // short read leaves no zero bytes at the end to be parsed. An `@` inside the file is not
    // followed again.
    text.assign(static_cast<size_t>(file.size()), '\0');
    text.resize(file.ReadAt(0, text.data(), text.size()));
  }
  DriverConfig config = ParseDriverConfig(text, error);
  config.keep_record = false;
  return config;
}

std::vector<uint8_t> InfoText(const AmplifierConfig& config) {
  std::vector<uint8_t> text;
  if (config.info_text) {
    text = *config.info_text;
  } else {
    // Readers find the fields by their distance from the line feeds: "H" puts the version two
    // bytes after the first, and "SN: " puts the serial five bytes after the second. Changing
    // either prefix moves them.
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
  // Both sources pass through here, so the result is exactly 256 bytes, zero-padded or cut.
  text.resize(kInfoTextSize, 0);
  return text;
}

}  // namespace tervola::virtual_amplifier
