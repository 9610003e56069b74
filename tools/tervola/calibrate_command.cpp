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

// Stores `table` and reads it back.
bool StoreTable(HANDLE handle, const ScaleTable& table, const std::string& what,
                const Console& console) {
  if (!Checked(console, what, [&] { return OM_SetScale(handle, &table); }))
    return false;
  ScaleTable read_back{};
  if (!Checked(console, "reading the scaling table back",
               [&] { return OM_GetScale(handle, &read_back); }))
    return false;
  if (SameTable(read_back, table)) return true;
  console.Error(
      "the amplifier holds a different scaling table than the one just "
      "stored");
  return false;
}

// What the amplifier holds when neither a new table was stored nor its
// own given back. The calibration only ever stores the identity table.
void ReportHeldTable(HANDLE handle, const std::string& serial,
                     const Console& console) {
  ScaleTable held{};
  if (!OM_GetScale(handle, &held)) {
    console.Note("which scaling table " + serial +
                 " holds now is unknown: it cannot be read");
    return;
  }
  ScaleTable identity{};
  for (int channel = 0; channel < 16; ++channel) identity.factor[channel] = 1;
  console.Note(SameTable(held, identity)
                   ? serial + " is left with the identity scaling table"
                   : serial + " keeps the scaling table it held");
}

// Calibrates one amplifier; its exit status.
int Calibrate(const Amplifier& amplifier, bool store, const Console& console) {
  const HANDLE handle = amplifier.handle();
  const std::string& serial = amplifier.info().serial;

  // The calibration stores the identity table in the amplifier before it
  // measures. Without --store the amplifier gets its own table back, also
  // when the calibration fails.
  ScaleTable previous{};
  const bool restorable =
      !store && Checked(console, "reading the amplifier's scaling table",
                        [&] { return OM_GetScale(handle, &previous); });

  if (console.err_is_terminal)
    console.Note("calibrating " + serial + " (about seven seconds)...");
  ScaleTable table{};
  const bool calibrated = Checked(console, "calibration",
                                  [&] { return OM_Calibrate(handle, &table); });
  if (calibrated) {
    std::fprintf(console.out, "%7s  %12s  %12s\n", "channel", "factor",
                 "offset");
    for (int channel = 0; channel < 16; ++channel)
      std::fprintf(console.out, "%7d  %12.6f  %12.4f\n", channel + 1,
                   static_cast<double>(table.factor[channel]),
                   static_cast<double>(table.offset[channel]));
    std::fflush(console.out);
  }

  if (store && calibrated) {
    if (!StoreTable(handle, table, "storing the scaling table", console))
      return kExitFailure;
    console.Note("stored in " + serial + " and read back unchanged");
    return kExitSuccess;
  }
  if (restorable) {
    if (!StoreTable(handle, previous, "restoring the previous scaling table",
                    console)) {
      ReportHeldTable(handle, serial, console);
      return kExitFailure;
    }
    console.Note((calibrated ? "not stored (use --store); " : "") + serial +
                 " keeps its previous scaling table");
    return calibrated ? kExitSuccess : kExitFailure;
  }
  ReportHeldTable(handle, serial, console);
  return kExitFailure;
}

int RunCalibrate(const ParsedOptions& options, const Console& console) {
  // Several listed are calibrated one after the other, each under its
  // name; the first that fails ends the command.
  return RunOnEachChosenAmplifier(
      options, console, [&](const Amplifier& amplifier, bool) {
        return Calibrate(amplifier, options.Has("store"), console);
      });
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
