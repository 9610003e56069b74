// The file writer as a sink of the session: a recording that `tervola
// record` makes (a sink from the start) and one that the view's page starts
// (a recording that joins from the display feed) write the same bytes.
#include "file_sink.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "record_plan.h"
#include "scripted_blocks.h"

namespace tervola::tool {
namespace {

std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Opens the display feed's way into a recording at its first block.
class JoiningSink : public session::Sink {
 public:
  JoiningSink(session::Session& session, session::Sink& recording)
      : session_(session), recording_(recording) {}
  bool Write(const session::Block&, std::string*) override {
    if (!joined_) {
      std::string error;
      EXPECT_TRUE(session_.StartRecording(&recording_, &error)) << error;
      joined_ = true;
    }
    return true;
  }

 private:
  session::Session& session_;
  session::Sink& recording_;
  bool joined_ = false;
};

// Two seconds of three channels and the trigger value as the amplifier's
// blocks of 64 scans: ramps, and the lines at 3 from 0.5 s to 1.25 s. A
// fresh virtual driver (another seed) delivers them from its start.
void ScriptInputs(int seed) {
  std::string settings =
      "clock=virtual;timescale=0.01;amp1.seed=" + std::to_string(seed);
  for (int block = 0; block < 16; ++block) {
    std::vector<float> values;
    for (int scan = block * 64; scan < (block + 1) * 64; ++scan) {
      const float trigger = scan >= 256 && scan < 640 ? 3.0f : 0.0f;
      values.insert(values.end(),
                    {static_cast<float>(scan % 200) - 100.0f,
                     static_cast<float>(scan) * 0.5f, -42.25f, trigger});
    }
    settings += session_testing::BlockSetting(values);
  }
  setenv("TERVOLA_VIRTUAL", settings.c_str(), 1);
}

std::string Record(const std::string& path, bool joined) {
  ScriptInputs(joined ? 2 : 1);
  RecordPlan plan;
  plan.path = path;
  plan.channels = {1, 2, 3};
  plan.labels = {"EEG Fp1", "EEG Fp2", "EEG F7"};
  plan.trigger = true;
  plan.range_uv = DefaultRangeMicrovolts(plan.format);
  HANDLE handle = OM_OpenDevice(1);
  EXPECT_NE(handle, nullptr);
  std::string error;
  auto file = BiosignalFile::Create(
      path, RecordingLayout(plan, {AmplifierInfo{0, "TV16", "virtual"}}), true,
      &error);
  EXPECT_TRUE(file) << error;
  // Two seconds: two data records.
  FileSink sink(std::move(file), 2 * static_cast<uint64_t>(plan.rate));
  session::OpenAmplifier amplifier{handle, {}};
  session::Session session({amplifier}, plan);
  EXPECT_TRUE(session.Configure(&error)) << error;
  JoiningSink display(session, sink);
  session.AddSink(joined ? static_cast<session::Sink*>(&display) : &sink);
  volatile std::sig_atomic_t stop = 0;
  if (joined) {
    // The page's recording ends when the page stops it.
    struct Stopper : session::Sink {
      FileSink* file;
      bool Write(const session::Block&, std::string*) override {
        return file->taken() < 2 * 512u;
      }
    } stopper;
    stopper.file = &sink;
    session.AddSink(&stopper);
    session.Run(&stop);
    EXPECT_TRUE(session.StopRecording(&sink, &error)) << error;
  } else {
    session.Run(&stop);
    EXPECT_TRUE(session.Finish(&error)) << error;
  }
  OM_CloseDevice(&handle);
  std::string bytes = Bytes(path);
  // The start date and time (header bytes 168 to 183) are the clock's.
  if (bytes.size() > 184) bytes.replace(168, 16, 16, ' ');
  return bytes;
}

TEST(FileSinkTest, RecordAndViewWriteTheSameBytes) {
  const auto folder = std::filesystem::temp_directory_path();
  const std::string pid = std::to_string(getpid());
  const std::string recorded = Record((folder / (pid + "-record.bdf")), false);
  const std::string viewed = Record((folder / (pid + "-view.bdf")), true);
  std::filesystem::remove(folder / (pid + "-record.bdf"));
  std::filesystem::remove(folder / (pid + "-view.bdf"));
  ASSERT_GT(recorded.size(), 2000u);
  ASSERT_EQ(recorded.size(), viewed.size());
  const auto differ =
      std::mismatch(recorded.begin(), recorded.end(), viewed.begin());
  EXPECT_TRUE(differ.first == recorded.end())
      << "the files differ from byte " << (differ.first - recorded.begin())
      << " of " << recorded.size();
}

}  // namespace
}  // namespace tervola::tool
