// The file writer's codes, read back with EDFlib's reader: rounding to the
// nearest code, clipping at the ends of the range, NaN, both formats, and
// the scans that cross data records in pieces of any size.
#include "biosignal_file.h"

#include <edflib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace tervola::tool {
namespace {

class BiosignalFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("biosignal-file-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // Writes `values` (two signals, scan by scan, with a third value that is
  // skipped) at 10 Hz, one data record per 0.1 s, in pieces of `piece`
  // scans; returns the digital codes of each signal.
  std::vector<std::vector<int>> WriteAndRead(FileFormat format,
                                             const std::vector<float>& values,
                                             size_t piece, uint64_t* clipped) {
    FileLayout layout;
    layout.format = format;
    layout.labels = {"EEG Fp1", "EEG Fp2"};
    layout.sample_rate = 10;
    layout.range_uv = 100;  // one code is 100 / digital_max µV
    const std::string path =
        (folder_ / (format == FileFormat::kBdfPlus ? "f.bdf" : "f.edf"))
            .string();
    std::string error;
    auto file = BiosignalFile::Create(path, layout, true, &error);
    EXPECT_TRUE(file) << error;
    if (!file) return {};
    const size_t scans = values.size() / 3;
    for (size_t done = 0; done < scans; done += piece)
      EXPECT_TRUE(file->Append(values.data() + done * 3,
                               std::min(piece, scans - done), 3, &error))
          << error;
    EXPECT_TRUE(file->Close(&error)) << error;
    EXPECT_EQ(file->path(), path);
    *clipped = file->clipped_values();
    edf_hdr_struct header{};
    EXPECT_EQ(edfopen_file_readonly(path.c_str(), &header,
                                    EDFLIB_DO_NOT_READ_ANNOTATIONS),
              0);
    std::vector<std::vector<int>> codes(2);
    for (int s = 0; s < 2; ++s) {
      codes[s].resize(header.signalparam[s].smp_in_file);
      edfread_digital_samples(
          header.handle, s, static_cast<int>(codes[s].size()), codes[s].data());
    }
    edfclose_file(header.handle);
    return codes;
  }

  std::filesystem::path folder_;
};

TEST_F(BiosignalFileTest, CodesAreRoundedClippedAndWholeInEachFormat) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (FileFormat format : {FileFormat::kBdfPlus, FileFormat::kEdfPlus}) {
    const int most = format == FileFormat::kBdfPlus ? 8388607 : 32767;
    const float step = 100.0f / static_cast<float>(most);
    SCOPED_TRACE(FormatName(format));
    // Signal 1: codes 0, 1, -1, rounded from 0.4 and 0.6 steps, the ends
    // of the range, beyond them, NaN; signal 2 counts up.
    const std::vector<float> first = {
        0,   step, -step, 0.4f * step, 0.6f * step, -0.6f * step,
        100, -100, 1e6f,  -1e6f,       nan,         0,
        0,   0,    0,     0,           0,           0,
        0,   0};
    std::vector<float> values;
    for (size_t scan = 0; scan < first.size(); ++scan)
      values.insert(values.end(),
                    {first[scan], static_cast<float>(scan) * step, 55});
    for (size_t piece : {size_t{1}, size_t{3}, size_t{20}}) {
      SCOPED_TRACE(piece);
      uint64_t clipped = 0;
      const auto codes = WriteAndRead(format, values, piece, &clipped);
      ASSERT_EQ(codes.size(), 2u);
      const std::vector<int> expected = {0,     1,    -1,    0, 1, -1, most,
                                         -most, most, -most, 0, 0, 0,  0,
                                         0,     0,    0,     0, 0, 0};
      EXPECT_EQ(codes[0], expected);
      for (int scan = 0; scan < 20; ++scan) EXPECT_EQ(codes[1][scan], scan);
      // The ends of the range, reached or passed.
      EXPECT_EQ(clipped, 4u);
    }
  }
}

TEST_F(BiosignalFileTest, AnExistingTargetIsKeptUnlessReplaced) {
  const std::string target = (folder_ / "kept.bdf").string();
  {
    std::FILE* f = std::fopen(target.c_str(), "w");
    std::fputs("x", f);
    std::fclose(f);
  }
  FileLayout layout;
  layout.labels = {"EEG Cz"};
  layout.sample_rate = 10;
  layout.range_uv = 100;
  std::string error;
  EXPECT_FALSE(BiosignalFile::Create(target, layout, false, &error));
  EXPECT_EQ(error, "cannot write to '" + target + "': it exists already");
  auto file = BiosignalFile::Create(target, layout, true, &error);
  ASSERT_TRUE(file) << error;
  EXPECT_EQ(file->path(), target + ".part");
  // Until it is complete, the target is the earlier file.
  const std::vector<float> record(10, 1.0f);
  ASSERT_TRUE(file->Append(record.data(), 10, 1, &error)) << error;
  EXPECT_EQ(std::filesystem::file_size(target), 1u);
  ASSERT_TRUE(file->Close(&error)) << error;
  EXPECT_GT(std::filesystem::file_size(target), 1u);
  EXPECT_FALSE(std::filesystem::exists(target + ".part"));
}

// A trigger stretch is annotated once it ends, after a marker that came
// during it; the file holds them in time order all the same.
TEST_F(BiosignalFileTest, AnnotationsStandInTimeOrder) {
  FileLayout layout;
  layout.format = FileFormat::kBdfPlus;
  layout.labels = {"EEG Fp1"};
  layout.sample_rate = 10;
  layout.range_uv = 100;
  layout.trigger = true;
  layout.annotation_signals = 4;
  const std::string path = (folder_ / "order.bdf").string();
  std::string error;
  auto file = BiosignalFile::Create(path, layout, true, &error);
  ASSERT_TRUE(file) << error;
  // Scans of (sample, trigger): the trigger is 5 from scan 3 to scan 12.
  std::vector<float> values;
  for (int scan = 0; scan < 20; ++scan)
    values.insert(values.end(), {0.0f, scan >= 3 && scan < 13 ? 5.0f : 0.0f});
  ASSERT_TRUE(file->Append(values.data(), 8, 2, &error)) << error;
  file->Annotate(0.6, -1, "during");
  ASSERT_TRUE(file->Append(values.data() + 16, 12, 2, &error)) << error;
  file->Annotate(1.5, -1, "after");
  ASSERT_TRUE(file->Close(&error)) << error;

  edf_hdr_struct header{};
  ASSERT_EQ(
      edfopen_file_readonly(path.c_str(), &header, EDFLIB_READ_ALL_ANNOTATIONS),
      0);
  std::vector<std::pair<long long, std::string>> found;
  for (long long i = 0; i < header.annotations_in_file; ++i) {
    edf_annotation_struct annotation{};
    ASSERT_EQ(
        edf_get_annotation(header.handle, static_cast<int>(i), &annotation), 0);
    found.emplace_back(annotation.onset / (EDFLIB_TIME_DIMENSION / 10),
                       annotation.annotation);
  }
  edfclose_file(header.handle);
  const std::vector<std::pair<long long, std::string>> expected = {
      {3, "trigger 5"}, {6, "during"}, {15, "after"}};
  EXPECT_EQ(found, expected);
}

}  // namespace
}  // namespace tervola::tool
