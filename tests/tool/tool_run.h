// Runs the tool in this process, so that a test can hold or read back the
// amplifier through the library around the run.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "command.h"

namespace tervola::tool {

// Output of one run of the tool.
struct ToolRun {
  int status = -1;
  std::string out, err;
};

inline std::string Contents(FILE* file) {
  std::string text;
  std::rewind(file);
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
    text.append(chunk, n);
  std::fclose(file);
  return text;
}

inline ToolRun RunInProcess(std::vector<std::string> arguments) {
  Console console;
  console.out = std::tmpfile();
  console.err = std::tmpfile();
  ToolRun run;
  run.status = RunTool(arguments, console);
  run.out = Contents(console.out);
  run.err = Contents(console.err);
  return run;
}

}  // namespace tervola::tool
