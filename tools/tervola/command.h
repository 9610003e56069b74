// The sub-commands of the tervola tool and how the tool runs one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "console.h"
#include "options.h"

namespace tervola::tool {

struct Command {
  std::string_view name;
  std::string_view arguments;    // synopsis after "tervola <name>"
  std::string_view summary;      // one line, for the command list
  std::string_view description;  // paragraphs for --help
  std::vector<OptionSpec> options;
  int (*run)(const ParsedOptions& options, const Console& console);
  size_t operands = 0;  // arguments that are no options, at most
};

Command ListCommand();
Command FiltersCommand();
Command ImpedanceCommand();
Command CalibrateCommand();
Command RecordCommand();
Command ViewCommand();
Command BidsCommand();
Command RepairCommand();
Command StreamCommand();

// Runs the tool with the arguments after the program name; returns the
// exit code. `console` carries the process's streams; its command name is
// set here.
int RunTool(const std::vector<std::string>& arguments, Console console);

}  // namespace tervola::tool
