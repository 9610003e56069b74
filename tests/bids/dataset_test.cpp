// The BIDS layer on its own: names, tables, the shared files extended
// under the lock by writers at once, and the files it refuses to touch.
#include "bids/dataset.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "bids/file_description.h"
#include "bids/naming.h"
#include "bids/sidecars.h"
#include "bids/tsv.h"

namespace tervola::bids {
namespace {

namespace fs = std::filesystem;

// Reads in binary so that tests compare the exact bytes on disk. A file that cannot be opened
// gives "", so a missing file shows up as a failed comparison or a line count of 0.
std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Gives each test an empty folder of its own as the dataset root, so shared tables such as
// participants.tsv start out missing.
class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the unique name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char name[] = "/tmp/bids_test_XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    // Set only once the folder exists: after a failed mkdtemp root_ stays empty and TearDown has
    // nothing to remove.
    root_ = name;
  }
  // remove_all deletes a symbolic link itself and not what it points to, which the test with links
  // relies on.
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST(NamingTest, EntitiesMakeTheFileNamesInTheirOrder) {
  // The fields are subject, session, task, acq and run. The scans table is named by subject and
  // session alone, and the electrodes stem leaves out task and run, so the runs of one session
  // share both files.
  Entities all{"01", "2", "rest", "cap", "3"};
  EXPECT_EQ(RecordingStem(all), "sub-01_ses-2_task-rest_acq-cap_run-3");
  EXPECT_EQ(EegFolder(all), "sub-01/ses-2/eeg");
  EXPECT_EQ(ScansTable(all), "sub-01/ses-2/sub-01_ses-2_scans.tsv");
  EXPECT_EQ(ElectrodesStem(all), "sub-01_ses-2_acq-cap");
  // An empty entity drops its key as well as its value, and an empty session also drops its folder
  // level.
  Entities few{"P7", "", "nback", "", ""};
  EXPECT_EQ(RecordingStem(few), "sub-P7_task-nback");
  EXPECT_EQ(ScansTable(few), "sub-P7/sub-P7_scans.tsv");
}

TEST(NamingTest, LabelsThatWouldBreakANameAreRefused) {
  // Each case spoils one field and names the word its message must contain. Underscore and hyphen
  // separate the parts of a file name, so neither may occur inside a label; a run takes digits
  // only, so "1a" fails there.
  const std::pair<Entities, const char*> cases[] = {
      {{"", "", "rest", "", ""}, "subject"},
      {{"01", "", "", "", ""}, "task"},
      {{"0_1", "", "rest", "", ""}, "subject"},
      {{"01", "a-b", "rest", "", ""}, "session"},
      {{"01", "", "rest task", "", ""}, "task"},
      {{"01", "", "rest", "../x", ""}, "acq"},
      {{"01", "", "rest", "", "1a"}, "run"},
      {{"01", "", "rést", "", ""}, "task"},
  };
  for (const auto& [entities, named] : cases)
    EXPECT_NE(EntitiesError(entities).find(named), std::string::npos)
        << RecordingStem(entities);
  // An empty message means the entities are valid; a leading zero in the run is accepted.
  EXPECT_EQ(EntitiesError({"01", "1", "rest", "x", "01"}), "");
}

TEST(TableTest, MergingKeepsOtherRowsAsTheyWereAndAddsColumns) {
  std::string error;
  auto table = ParseTable(
      "participant_id\tsex\thandedness\nsub-01\tF\tleft\nsub-02\tn/a\tright\n",
      &error);
  ASSERT_TRUE(table) << error;
  // A known participant: only what was unknown is filled in.
  EXPECT_TRUE(MergeRow(*table, {{"participant_id", "sub-02"}, {"sex", "M"}},
                       Merge::kFillUnknown));
  // sub-01 already has F, so nothing is filled in and the result is false: the return value tells
  // whether the table changed.
  EXPECT_FALSE(MergeRow(*table, {{"participant_id", "sub-01"}, {"sex", "M"}},
                        Merge::kFillUnknown));
  // A new one, with a column the table lacks.
  EXPECT_TRUE(MergeRow(
      *table,
      {{"participant_id", "sub-03"}, {"age", "30"}, {"sex", "with\ttab"}},
      Merge::kFillUnknown));
  // The new column goes last and the older rows get n/a in it, as sub-03 does for the handedness
  // it was not given. The tab inside a value becomes a space, since it would otherwise split the
  // field in two.
  EXPECT_EQ(table->Format(),
            "participant_id\tsex\thandedness\tage\n"
            "sub-01\tF\tleft\tn/a\n"
            "sub-02\tM\tright\tn/a\n"
            "sub-03\twith tab\tn/a\t30\n");
  // kReplace overwrites a known value too: the F that kFillUnknown left alone becomes M.
  EXPECT_TRUE(MergeRow(*table, {{"participant_id", "sub-01"}, {"sex", "M"}},
                       Merge::kReplace));
  EXPECT_EQ(table->rows[0][1], "M");
}

TEST(TableTest, ATableWithRaggedRowsOrNoHeaderIsRefused) {
  std::string error;
  EXPECT_FALSE(ParseTable("a\tb\n1\n", &error));
  EXPECT_NE(error.find("line 2"), std::string::npos);
  EXPECT_FALSE(ParseTable("\n\n", &error));
  // The carriage return has to go with the line end, or the last field would read back as "2\r".
  auto crlf = ParseTable("a\tb\r\n1\t2\r\n", &error);
  ASSERT_TRUE(crlf);
  EXPECT_EQ(crlf->rows[0][1], "2");
}

TEST(TableTest, NumbersReadBackAsTheSameNumber) {
  EXPECT_EQ(NumberField(70.0), "70");
  EXPECT_EQ(NumberField(0.5), "0.5");
  // In doubles 0.1 + 0.2 is not 0.3, and it takes 17 digits to read back the same value; 70 and
  // 0.5 stay short.
  EXPECT_EQ(NumberField(0.1 + 0.2), "0.30000000000000004");
  EXPECT_EQ(NumberField(std::optional<double>()), "n/a");
}

TEST(PositionTest, TenTwentyPositionsLieOnTheHeadMirroredLeftToRight) {
  for (const char* name : {"Fp1", "F3", "C3", "P7", "O1"}) {
    auto left = TenTwentyPosition(name);
    std::string right_name = name;
    // Odd numbers lie on the left and the next even number is the mirror site, so raising the last
    // character by one turns Fp1 into Fp2 and P7 into P8.
    right_name.back() = static_cast<char>(right_name.back() + 1);
    auto right = TenTwentyPosition(right_name);
    ASSERT_TRUE(left && right) << name;
    EXPECT_LT(left->x_m, 0) << name;  // left is -x
    EXPECT_DOUBLE_EQ(left->x_m, -right->x_m) << name;
    EXPECT_DOUBLE_EQ(left->y_m, right->y_m) << name;
    // Positions are in metres on a sphere of 85 mm radius; the tolerance of 0.1 mm leaves room for
    // rounded coordinates. Cz, at the top, has the whole radius in z.
    EXPECT_NEAR(std::hypot(left->x_m, left->y_m, left->z_m), 0.085, 1e-4);
  }
  EXPECT_GT(TenTwentyPosition("Fp1")->y_m, 0);  // the front is +y
  EXPECT_LT(TenTwentyPosition("O1")->y_m, 0);
  EXPECT_NEAR(TenTwentyPosition("Cz")->z_m, 0.085, 1e-9);
  EXPECT_FALSE(TenTwentyPosition("Ch1"));
}

TEST(PrefilterTest, TheHeadersFilterTextGivesTheBands) {
  Recording recording;
  // The channels must exist before the call, because the bands are also copied into each of them,
  // as the check on channels[1] shows.
  recording.channels.resize(2);
  ApplyPrefilter("HP:0.5Hz LP:70Hz N:50Hz", recording);
  ASSERT_TRUE(recording.bandpass);
  EXPECT_EQ(recording.bandpass->low_cutoff_hz, 0.5);
  EXPECT_EQ(recording.bandpass->high_cutoff_hz, 70);
  EXPECT_EQ(recording.notch_hz, 50);
  EXPECT_EQ(recording.channels[1].high_cutoff_hz, 70);
  Recording unfiltered;
  ApplyPrefilter("", unfiltered);
  EXPECT_FALSE(unfiltered.bandpass);
  EXPECT_NE(EegJson(unfiltered).find("\"HardwareFilters\": \"n/a\""),
            std::string::npos);
}

TEST(AgeTest, WholeYearsUpToTheDayBefore) {
  // The birthday itself completes the year: 29 on the day before, 30 on the day. A birth after the
  // given date, or an unreadable one, gives no age instead of a negative or made-up number.
  EXPECT_EQ(AgeInYears("1990-05-01", "2020-04-30"), 29);
  EXPECT_EQ(AgeInYears("1990-05-01", "2020-05-01"), 30);
  EXPECT_EQ(AgeInYears("2021-01-01", "2020-05-01"), std::nullopt);
  EXPECT_EQ(AgeInYears("X", "2020-05-01"), std::nullopt);
}

// Builds a small valid recording with one channel and one electrode whose impedance is unknown.
// The session is empty, so its files lie directly under the subject's folder.
Recording RecordingOf(const std::string& subject, const std::string& run) {
  Recording recording;
  recording.entities = {subject, "", "rest", "", run};
  recording.sampling_frequency_hz = 256;
  Channel channel;
  channel.name = "EEG Fp1";
  channel.type = "EEG";
  recording.channels = {channel};
  recording.electrodes = {{"EEG Fp1", -0.02, 0.07, 0.02, {}}};
  recording.acquisition_time = "2026-01-02T03:04:05";
  return recording;
}

// Counts line ends, so a last line without one would not be counted.
size_t Lines(const std::string& text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Runs 24 writers at once. All of them update participants.tsv, and the six runs of a subject also
// share its scans and electrodes tables, so an update made without the lock could lose another
// writer's row.
TEST_F(TempDir, WritersAtOnceKeepEveryRow) {
  // Each writer stands for a recording closing while the others do.
  constexpr int kSubjects = 4, kRuns = 6;
  std::vector<std::thread> writers;
  // Sized before the threads start, so each writer has its own element and needs no lock: s = 2, r
  // = 3 writes element 15.
  std::vector<std::string> errors(kSubjects * kRuns);
  for (int s = 0; s < kSubjects; ++s)
    for (int r = 0; r < kRuns; ++r)
      writers.emplace_back([&, s, r] {
        const Recording recording =
            RecordingOf(std::to_string(s + 1), std::to_string(r + 1));
        if (!PrepareRecording(root_, recording.entities, ".bdf", false,
                              &errors[s * kRuns + r]))
          return;
        WriteRecording(root_, recording, false, &errors[s * kRuns + r]);
      });
  for (auto& writer : writers) writer.join();
  for (const std::string& error : errors) EXPECT_EQ(error, "");
  // One header and one row per subject, 5 lines, although six writers add each subject.
  EXPECT_EQ(Lines(Read(root_ / "participants.tsv")), 1u + kSubjects);
  for (int s = 1; s <= kSubjects; ++s) {
    const std::string subject = "sub-" + std::to_string(s);
    EXPECT_EQ(Lines(Read(root_ / subject / (subject + "_scans.tsv"))),
              1u + kRuns);
    // The header and the single electrode: six runs naming the same electrode must not repeat its
    // row.
    EXPECT_EQ(
        Lines(Read(root_ / subject / "eeg" / (subject + "_electrodes.tsv"))),
        2u);
  }
}

TEST_F(TempDir, ARecordingInTheDatasetIsReplacedOnlyWhenAsked) {
  Recording recording = RecordingOf("01", "1");
  std::string error;
  ASSERT_TRUE(
      PrepareRecording(root_, recording.entities, ".bdf", false, &error));
  ASSERT_TRUE(WriteRecording(root_, recording, false, &error)) << error;
  const fs::path sidecar = root_ / "sub-01/eeg/sub-01_task-rest_run-1_eeg.json";
  const std::string first = Read(sidecar);

  // The same entities again, now that their files exist: the check before recording already
  // refuses them.
  EXPECT_FALSE(
      PrepareRecording(root_, recording.entities, ".bdf", false, &error));
  EXPECT_NE(error.find("--force"), std::string::npos);
  // Appearing between the check and the end of the recording, it is kept.
  recording.sampling_frequency_hz = 512;
  EXPECT_FALSE(WriteRecording(root_, recording, false, &error));
  // The sidecar must be unchanged to the byte, so the 512 Hz of the refused recording has not
  // reached it.
  EXPECT_EQ(Read(sidecar), first);

  // A different time shows whether the row in the scans table was replaced, kept or added a second
  // time.
  recording.acquisition_time = "2026-06-07T08:09:10";
  ASSERT_TRUE(
      PrepareRecording(root_, recording.entities, ".bdf", true, &error));
  ASSERT_TRUE(WriteRecording(root_, recording, true, &error)) << error;
  EXPECT_NE(Read(sidecar).find("512"), std::string::npos);
  // The scans table names the recording once, with the new time.
  EXPECT_EQ(Read(root_ / "sub-01/sub-01_scans.tsv"),
            "filename\tacq_time\n"
            "eeg/sub-01_task-rest_run-1_eeg.bdf\t2026-06-07T08:09:10\n");
}

TEST_F(TempDir, ImpedancesOfALaterRecordingUpdateTheSessionsElectrodes) {
  Recording first = RecordingOf("01", "1");
  first.electrodes[0].impedance_kohm = 12.5;
  // Its Fp1 has no impedance, so the 12.5 from the first run must survive the merge, while Fp2 is
  // new and gets a row of its own.
  Recording second = RecordingOf("01", "2");
  second.electrodes.push_back({"EEG Fp2", 0.02, 0.07, 0.02, 7});
  std::string error;
  ASSERT_TRUE(WriteRecording(root_, first, false, &error)) << error;
  ASSERT_TRUE(WriteRecording(root_, second, false, &error)) << error;
  EXPECT_EQ(Read(root_ / "sub-01/eeg/sub-01_electrodes.tsv"),
            "name\tx\ty\tz\timpedance\n"
            "EEG Fp1\t-0.02\t0.07\t0.02\t12.5\n"
            "EEG Fp2\t0.02\t0.07\t0.02\t7\n");
}

TEST_F(TempDir, SharedFilesThatAreLinksOrFoldersAreNotFollowed) {
  const fs::path elsewhere = root_ / "elsewhere.tsv";
  { std::ofstream(elsewhere) << "participant_id\nsub-x\n"; }
  fs::create_symlink(elsewhere, root_ / "participants.tsv");
  std::string error;
  // Following the link would add the participant to a file outside the shared table, so the write
  // must fail and leave the target as it was.
  EXPECT_FALSE(WriteRecording(root_, RecordingOf("01", ""), false, &error));
  EXPECT_NE(error.find("symbolic link"), std::string::npos) << error;
  EXPECT_EQ(Read(elsewhere), "participant_id\nsub-x\n");

  // A subject folder that is a link to somewhere else.
  fs::create_directory(root_ / "outside");
  fs::create_directory_symlink(root_ / "outside", root_ / "sub-02");
  EXPECT_FALSE(PrepareRecording(root_, {"02", "", "rest", "", ""}, ".bdf",
                                false, &error));
  EXPECT_NE(error.find("not a folder"), std::string::npos) << error;
  // The refusal has to come before any folder is created, or an eeg folder would appear behind the
  // link.
  EXPECT_TRUE(fs::is_empty(root_ / "outside"));
}

}  // namespace
}  // namespace tervola::bids
