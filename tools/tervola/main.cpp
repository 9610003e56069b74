// The tervola command-line tool: finds the amplifier, checks the electrodes,
// calibrates, and records to a BDF+ or EDF+ file.
#include "command.h"

int main(int argc, char** argv) {
  return tervola::tool::RunTool({argv + 1, argv + argc},
                                tervola::tool::Console::Standard(""));
}
