#include "virtual_amplifier/playback.h"

#include <edflib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

namespace tervola::virtual_amplifier {
namespace {

// A BDF+ file of one second: two signals at 128 Hz, signal s sample n
// holding 100 s + n (uV, on a range of +-1000 uV), and a trigger
// annotation of 3 from 0.5 s for 0.25 s.
std::string WriteRamps() {
  const std::string path =
      (std::filesystem::temp_directory_path() / "playback_test.bdf").string();
  const int handle =
      edfopen_file_writeonly(path.c_str(), EDFLIB_FILETYPE_BDFPLUS, 2);
  EXPECT_GE(handle, 0);
  for (int s = 0; s < 2; ++s) {
    edf_set_samplefrequency(handle, s, 128);
    edf_set_physical_maximum(handle, s, 1000);
    edf_set_physical_minimum(handle, s, -1000);
    edf_set_digital_maximum(handle, s, 8388607);
    edf_set_digital_minimum(handle, s, -8388607);
    edf_set_physical_dimension(handle, s, "uV");
  }
  std::vector<double> samples(128);
  for (int s = 0; s < 2; ++s) {
    for (int n = 0; n < 128; ++n) samples[n] = 100 * s + n;
    edfwrite_physical_samples(handle, samples.data());
  }
  edfwrite_annotation_latin1(handle, 5000, 2500, "trigger 3");
  edfwrite_annotation_latin1(handle, 1000, 1000, "note");
  edfclose_file(handle);
  return path;
}

TEST(PlaybackTest, PlaysEachSignalOnItsChannelAtAnyRate) {
  if (!Playback::Available()) GTEST_SKIP() << "no playback in this build";
  const std::string path = WriteRamps();
  for (bool loop : {true, false}) {
    auto opened = Playback::Open(path, loop);
    ASSERT_EQ(opened.index(), 0u) << std::get<1>(opened);
    const Playback& playback = *std::get<0>(opened);
    EXPECT_EQ(playback.signals(), 2u);
    const uint8_t channels[] = {1, 0, 5};
    double out[3 * 3];
    // At the file's rate, one for one; at twice it, halfway between.
    playback.Fill(10, 3, 128, channels, out);
    EXPECT_NEAR(out[0], 110, 1e-3);
    EXPECT_NEAR(out[1], 10, 1e-3);
    EXPECT_EQ(out[2], 0.0);  // beyond the file's signals
    EXPECT_NEAR(out[3], 111, 1e-3);
    playback.Fill(21, 1, 256, channels, out);
    EXPECT_NEAR(out[1], 10.5, 1e-3);
    // Past the end: from the start again, or nothing.
    playback.Fill(128 + 5, 1, 128, channels, out);
    EXPECT_NEAR(out[1], loop ? 5 : 0, 1e-3);
    EXPECT_EQ(playback.LinesAt(63, 128), 0);
    EXPECT_EQ(playback.LinesAt(64, 128), 3);
    EXPECT_EQ(playback.LinesAt(95, 128), 3);
    EXPECT_EQ(playback.LinesAt(96, 128), 0);
    EXPECT_EQ(playback.LinesAt(128 + 64, 128), loop ? 3 : 0);
  }
  std::filesystem::remove(path);
}

TEST(PlaybackTest, WhatCannotBePlayedIsRefusedWithItsReason) {
  const auto directory = std::filesystem::temp_directory_path().string();
  auto refused = Playback::Open(directory, true);
  ASSERT_EQ(refused.index(), 1u);
  if (!Playback::Available()) {
    EXPECT_NE(std::get<1>(refused).find("not available"), std::string::npos);
    return;
  }
  EXPECT_NE(std::get<1>(refused).find("not a regular file"), std::string::npos);
  refused = Playback::Open(directory + "/no such file.bdf", true);
  EXPECT_NE(std::get<1>(refused).find("cannot be opened"), std::string::npos);
}

}  // namespace
}  // namespace tervola::virtual_amplifier
