/*
 * Sets up a console on the process's own streams and prints messages to `err`, errors with the
 * tool's prefix and notes without one.
 */
#include "console.h"

#include <unistd.h>

namespace tervola::tool {

Console Console::Standard(std::string command) {
  Console console;
  console.out_is_terminal = isatty(fileno(stdout)) != 0;
  console.err_is_terminal = isatty(fileno(stderr)) != 0;
  console.command = std::move(command);
  return console;
}

void Console::Error(std::string_view message) const {
  // A string_view need not end in a null, so its length is passed as the precision.
  std::fprintf(err, "tervola%s%s: %.*s\n", command.empty() ? "" : " ",
               command.c_str(), static_cast<int>(message.size()),
               message.data());
}

void Console::Note(std::string_view message) const {
  std::fprintf(err, "%.*s\n", static_cast<int>(message.size()), message.data());
}

}  // namespace tervola::tool
