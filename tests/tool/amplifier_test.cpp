// How the tool chooses an amplifier when it cannot open one: an amplifier
// that another handle holds is named busy, not missing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tervola.h"
#include "tool_run.h"

namespace tervola::tool {
namespace {

TEST(AmplifierChoiceTest, AHeldAmplifierIsBusyNotMissing) {
  setenv("TERVOLA_VIRTUAL", "timescale=0.01;clock=virtual", 1);
  HANDLE held = OM_OpenDevice(1);
  ASSERT_NE(held, nullptr);
  const std::vector<std::vector<std::string>> commands = {
      {"list"},
      {"impedance"},
      {"impedance", "--port", "1"},
      {"impedance", "--serial", "TV16-00000001"},
  };
  for (const auto& command : commands) {
    std::string line;
    for (const std::string& word : command) line += word + " ";
    SCOPED_TRACE(line);
    const ToolRun run = RunInProcess(command);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("busy (virtual)"), std::string::npos) << run.err;
  }
  OM_CloseDevice(&held);
  const ToolRun run = RunInProcess({"list"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err.find("busy"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace tervola::tool
