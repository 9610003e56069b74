/*
 * Finds the command that the first argument names, parses the remaining arguments against that
 * command's options and runs it, handing its exit status back. RunTool is the entry and turns
 * standard exceptions into a message and a failure status. One table of commands serves both the
 * usage text and the lookup, so the two cannot disagree.
 */
#include <cstdio>
#include <exception>

#include "command.h"

#ifndef TERVOLA_VERSION
#error "the build defines TERVOLA_VERSION, the project's version"
#endif

namespace tervola::tool {
namespace {

// The order here is the order of the usage text. A command missing from this list is neither shown
// nor found.
std::vector<Command> AllCommands() {
  return {ListCommand(),      FiltersCommand(), ImpedanceCommand(),
          CalibrateCommand(), RecordCommand(),  ViewCommand(),
          BidsCommand(),      RepairCommand(),
          StreamCommand()};
}

// The caller picks the stream: standard output when help was asked for, the error stream when the
// command is missing.
void PrintUsage(FILE* stream) {
  std::fputs(
      "usage: tervola <command> [options]\n"
      "\n"
      "Records from the tervola 16-channel USB biosignal amplifier.\n"
      "\n"
      "commands:\n",
      stream);
  // The precision bounds each read to size() characters, so the texts need no terminating null;
  // names are padded to ten columns.
  for (const Command& command : AllCommands())
    std::fprintf(stream, "  %-10.*s %.*s\n",
                 static_cast<int>(command.name.size()), command.name.data(),
                 static_cast<int>(command.summary.size()),
                 command.summary.data());
  std::fputs(
      "\n'tervola <command> --help' describes a command;"
      " 'tervola --version' shows\nthe version.\n",
      stream);
}

void PrintCommandHelp(const Command& command, FILE* stream) {
  std::fprintf(
      stream, "usage: tervola %.*s %.*s\n\n%.*s\n",
      static_cast<int>(command.name.size()), command.name.data(),
      static_cast<int>(command.arguments.size()), command.arguments.data(),
      static_cast<int>(command.summary.size()), command.summary.data());
  // No newline is added after the description, so it has to end with its own.
  if (!command.description.empty())
    std::fprintf(stream, "\n%.*s", static_cast<int>(command.description.size()),
                 command.description.data());
  std::fprintf(stream, "\noptions:\n%s",
               DescribeOptions(command.options).c_str());
}

int RunCommandLine(const std::vector<std::string>& arguments,
                   Console& console) {
  if (arguments.empty()) {
    PrintUsage(console.err);
    return kExitUsage;
  }
  std::string name = arguments.front();
  // Skipping the first element is valid because the empty list has returned above.
  std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
  // "help record" becomes the name "record" with "--help" as its sole argument; further words
  // after the name are dropped.
  if (name == "help" && !rest.empty()) {  // "help CMD" is "CMD --help"
    name = rest.front();
    rest = {"--help"};
  } else if (name == "-h" || name == "--help" || name == "help") {
    PrintUsage(console.out);
    return kExitSuccess;
  } else if (name == "--version") {
    std::fputs("tervola " TERVOLA_VERSION "\n", console.out);
    return kExitSuccess;
  }
  for (const Command& command : AllCommands()) {
    if (command.name != name) continue;
    console.command = name;
    std::string error;
    auto options =
        ParseOptions(command.options, rest, &error, command.operands);
    if (!options) {
      console.Error(error);
      console.Note("try 'tervola " + name + " --help'");
      return kExitUsage;
    }
    // Help is answered before run is called, so asking for it never starts the command.
    if (options->help_requested()) {
      PrintCommandHelp(command, console.out);
      return kExitSuccess;
    }
    return command.run(*options, console);
  }
  console.Error("unknown command '" + name + "'");
  console.Note("try 'tervola --help'");
  return kExitUsage;
}

}  // namespace

// The console is taken by value: the command name that RunCommandLine stores in it stays in this
// copy.
int RunTool(const std::vector<std::string>& arguments, Console console) {
  // No failure ends the program without a message and an exit status.
  try {
    return RunCommandLine(arguments, console);
  } catch (const std::exception& failure) {
    console.Error(std::string("unexpected failure: ") + failure.what());
    return kExitFailure;
  }
}

}  // namespace tervola::tool
