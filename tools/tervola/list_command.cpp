// tervola list: the amplifiers present.
#include "amplifier.h"
#include "command.h"

namespace tervola::tool {
namespace {

int RunList(const ParsedOptions&, const Console& console) {
  Discovery discovery = DiscoverAmplifiers();
  if (!discovery.amplifiers.empty()) {
    std::fprintf(console.out, "%4s  %-13s  %s\n", "port", "serial", "hardware");
    // The library opens only amplifiers of hardware version V2.0.
    for (const AmplifierInfo& amplifier : discovery.amplifiers)
      std::fprintf(console.out, "%4d  %-13s  %s\n", amplifier.port,
                   amplifier.serial.c_str(), "V2.0");
  }
  for (const std::string& refused : discovery.refused)
    console.Note("refused: " + refused);
  if (discovery.amplifiers.empty()) {
    console.Error("no amplifier found");
    return kExitFailure;
  }
  return kExitSuccess;
}

}  // namespace

Command ListCommand() {
  return {"list",
          "",
          "list the amplifiers present: port, serial number, hardware version",
          "Tries every port number. An amplifier that the library refuses to\n"
          "open (an unsupported hardware version) is named on the message\n"
          "stream with the library's reason.\n",
          {},
          RunList};
}

}  // namespace tervola::tool
