// Where a sub-command writes: its normal output, its messages, and whether
// each is a terminal (progress lines and colour only go to a terminal).
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace tervola::tool {

// Exit codes of the tool.
constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;  // the amplifier, the library or a file failed
constexpr int kExitUsage = 2;    // the command line is wrong

struct Console {
  FILE* out = stdout;
  FILE* err = stderr;
  bool out_is_terminal = false;
  bool err_is_terminal = false;
  std::string command;  // the sub-command, for message prefixes

  // The streams of the process, with their terminal state.
  static Console Standard(std::string command);

  // "tervola <command>: <message>" on the message stream.
  void Error(std::string_view message) const;
  void Note(std::string_view message) const;
};

}  // namespace tervola::tool
