// tervola calibrate: determines each channel's gain factor and offset, and
// stores them in the amplifier on request.
#include <cstring>

#include "amplifier.h"
#include "command.h"

namespace tervola::tool {
namespace {

bool SameTable(const ScaleTable& a, const ScaleTable& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

int RunCalibrate(const ParsedOptions& options, const Console& console) {
  const bool store = options.Has("store");
  bool usage_error = false;
  Amplifier amplifier = OpenChosenAmplifier(options, console, &usage_error);
  if (!amplifier) return usage_error ? kExitUsage : kExitFailure;
  const HANDLE handle = amplifier.handle();

  // The calibration stores the identity table in the amplifier before it
  // measures. Without --store the amplifier gets its own table back.
  ScaleTable previous{};
  bool restore = false;
  if (!store) {
    restore = Checked(console, "reading the amplifier's scaling table",
                      [&] { return OM_GetScale(handle, &previous); });
    if (!restore)
      console.Note(
          "the amplifier will be left with the identity scaling table");
  }

  if (console.err_is_terminal)
    console.Note("calibrating " + amplifier.info().serial +
                 " (about seven seconds)...");
  ScaleTable table{};
  if (!Checked(console, "calibration",
               [&] { return OM_Calibrate(handle, &table); }))
    return kExitFailure;

  std::fprintf(console.out, "%7s  %12s  %12s\n", "channel", "factor", "offset");
  for (int channel = 0; channel < 16; ++channel)
    std::fprintf(console.out, "%7d  %12.6f  %12.4f\n", channel + 1,
                 static_cast<double>(table.factor[channel]),
                 static_cast<double>(table.offset[channel]));
  std::fflush(console.out);

  const ScaleTable& to_store = store ? table : previous;
  if (!store && !restore) return kExitFailure;
  if (!Checked(console,
               store ? "storing the scaling table"
                     : "restoring the previous scaling table",
               [&] { return OM_SetScale(handle, &to_store); }))
    return kExitFailure;
  ScaleTable read_back{};
  if (!Checked(console, "reading the scaling table back",
               [&] { return OM_GetScale(handle, &read_back); }))
    return kExitFailure;
  if (!SameTable(read_back, to_store)) {
    console.Error(
        "the amplifier holds a different scaling table than the "
        "one just stored");
    return kExitFailure;
  }
  console.Note(store ? "stored in " + amplifier.info().serial +
                           " and read back unchanged"
                     : "not stored (use --store); " + amplifier.info().serial +
                           " keeps its previous scaling table");
  return kExitSuccess;
}

}  // namespace

Command CalibrateCommand() {
  std::vector<OptionSpec> options = {
      {"store", 0, "", "store the factors and offsets in the amplifier"},
  };
  for (const OptionSpec& option : AmplifierOptions()) options.push_back(option);
  return {"calibrate",
          "[--store] [options]",
          "determine each channel's gain factor and offset",
          "Runs the amplifier's calibration (about seven seconds) and prints\n"
          "the gain factor and the offset of every channel. With --store they\n"
          "are stored in the amplifier, which applies them to every sample\n"
          "from then on; without it the amplifier keeps the table it held.\n"
          "The calibration leaves the amplifier configured for it.\n",
          options,
          RunCalibrate};
}

}  // namespace tervola::tool
