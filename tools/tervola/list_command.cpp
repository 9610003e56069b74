// tervola list: the amplifiers present.
#include "amplifier.h"
#include "command.h"

namespace tervola::tool {
namespace {

// The table goes to the console's output, while refused and busy amplifiers go through Note, which
// keeps the table clean for a program that reads it.
int RunList(const ParsedOptions&, const Console& console) {
  Discovery discovery = DiscoverAmplifiers();
  if (!discovery.amplifiers.empty()) {
    std::fprintf(console.out, "%4s  %-13s  %-8s  %s\n", "port", "serial",
                 "hardware", "backend");
    // The library opens only amplifiers of hardware version V2.0.
    for (const AmplifierInfo& amplifier : discovery.amplifiers)
      std::fprintf(console.out, "%4d  %-13s  %-8s  %s\n", amplifier.port,
                   amplifier.serial.c_str(), "V2.0", amplifier.backend.c_str());
  }
  // Told before the check for an empty result, so that the reasons also appear when no amplifier
  // could be opened.
  for (const std::string& refused : discovery.refused)
    console.Note("refused: " + refused);
  // Finding none is a failure, which lets a script test the exit status. The report gets the whole
  // discovery, including the busy ones, which the loop below then does not reach.
  if (discovery.amplifiers.empty()) {
    ReportNoAmplifier(discovery, console);
    return kExitFailure;
  }
  for (const std::string& backend : discovery.busy)
    console.Note("busy: an amplifier (" + backend +
                 ") that another program or handle holds");
  return kExitSuccess;
}

}  // namespace

Command ListCommand() {
  return {
      "list",
      "",
      "list the amplifiers present: port, serial, hardware version, backend",
      "Tries every port number. An amplifier that the library refuses to\n"
      "open (an unsupported hardware version) is named on the message\n"
      "stream with the library's reason, and one that is held by another\n"
      "program as busy. The backend column tells a real amplifier (usb,\n"
      "driver) from the virtual one (virtual).\n",
      {},
      RunList};
}

}  // namespace tervola::tool
