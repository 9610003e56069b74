// Loading filter table files: the end-of-header scan, the record count,
// descriptor rounding, the 38 kHz switch, the path limit, and coefficient
// sets read from the file at every selection.
#include "filters/filter_table.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <sstream>
#include <thread>

#include "filter_table_fixture.h"
#include "platform/platform.h"

namespace tervola::testing {
namespace {

using ::testing::ElementsAreArray;

// Builds table files byte by byte, constructs a FilterTable on them and checks what it took over.
// Construction picks one of the two file names by the switch, finds the end of the header and
// keeps the descriptors; LoadCoefficientSet later goes back to that file for one record's
// coefficients. File contents, switch and folder therefore have to be set before the table is
// constructed, while changes after it show what a selection reads anew. A failure appears as a
// count of zero or a false result. Loads that might block run in a child process.
constexpr char kNormal[] = "normal.bin";
constexpr char k38k[] = "fast.bin";

std::vector<float> Floats(const FilterSpec& descriptor) {
  return {std::begin(descriptor.value), std::end(descriptor.value)};
}
std::vector<float> AsFloats(const protocol::DescriptorValues& values) {
  return {values.begin(), values.end()};
}

Bytes Truncated(Bytes bytes, size_t by) {
  bytes.resize(bytes.size() - by);
  return bytes;
}

bool SameBits(const protocol::CoefficientSet& a,
              const protocol::CoefficientSet& b) {
  // Compares bits, not values: a NaN equals itself and -0.0 differs from 0.0, the opposite of ==
  // on doubles.
  return std::memcmp(a.data(), b.data(), sizeof a) == 0;
}

TEST(FindDataStartTest, FindsTheFirstBareLineFeedAfterTheMarker) {
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::streamoff> data_start;
  };
  // The marker is the three letters directly before a line feed, wherever they stand on the line,
  // and the expected offset is the one after that line feed: "EOH\r\n" is five bytes without a
  // match, and the next "EOH\n" ends at 9. The rows with a line feed at offsets 0 to 2 have fewer
  // than three characters before it to compare.
  const Case cases[] = {
      {"marker line after a text line", "header\nEOH\nDATA", 11},
      {"marker at the very start", "EOH\nDATA", 4},
      {"text before the marker on its line", "abc EOH\nDATA", 8},
      {"carriage return before the line feed", "x\nEOH\r\nDATA", std::nullopt},
      {"a later bare marker line counts", "EOH\r\nEOH\nDATA", 9},
      {"lower case is no marker", "eoh\nDATA", std::nullopt},
      {"first line feed at offset 0", "\nEOH\nDATA", 5},
      {"first line feed at offset 1", "H\nEOH\nDATA", 6},
      {"first line feed at offset 2", "OH\nEOH\nDATA", 7},
      {"no line feed at all", "header EOH", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::istringstream in(c.bytes);
    EXPECT_EQ(protocol::FindDataStart(in), c.data_start);
    if (c.data_start) {
      EXPECT_EQ(in.get(), 'D');  // the stream stands there
    }
  }
}

class FilterTableTest : public ::testing::Test {
 protected:
  FilterFiles files_;
};

TEST_F(FilterTableTest, CountsWholeRecordsBehindTheHeader) {
  struct Case {
    const char* name;
    Bytes file;
    int32_t count;
  };
  // Only whole records count, so 100 bytes past the second are dropped and 183 bytes alone give
  // none. A header without a valid end makes the table empty even with two good records behind it.
  const Case cases[] = {
      {"two records and 100 bytes more", TableFile(2) + Bytes(100, 0x0A), 2},
      {"ends right after the marker", Text("header\nEOH\n"), 0},
      {"one byte short of a record",
       Text("EOH\n") + Bytes(protocol::kRecordSize - 1, 0), 0},
      {"marker with a carriage return", Text("x\nEOH\r\n") + Records(2), 0},
      {"no line feed", Text("header without an end"), 0},
      {"short first line", Text("\n\nEOH\n") + Records(3), 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    files_.WriteFile(kNormal, c.file);
    filters::FilterTable table(kNormal, k38k);
    EXPECT_EQ(table.GetCount(), c.count);
    EXPECT_EQ(table.Descriptors().size(), static_cast<size_t>(c.count));
  }
}

TEST_F(FilterTableTest, RoundsDescriptorsToSinglePrecisionInFileOrder) {
  // Far beyond the largest float, about 3.4e38, so the conversion must give an infinity and keep
  // the sign.
  const double huge = 1e300;
  files_.WriteFile(kNormal,
                   Text("EOH\n") +
                       Record({0.1, huge, -huge, 0.0, 2.0}, CoefficientsOf(0)) +
                       Records(1, 7));
  filters::FilterTable table(kNormal, k38k);
  ASSERT_EQ(table.GetCount(), 2);
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_THAT(Floats(table.Descriptors()[0]),
              ElementsAreArray<float>({0.1f, inf, -inf, 0.0f, 2.0f}));
  EXPECT_THAT(Floats(table.Descriptors()[1]),
              ElementsAreArray(AsFloats(DescriptorsOf(7))));
}

TEST_F(FilterTableTest, ReadsCoefficientSetsBitForBitFromTheFile) {
  protocol::CoefficientSet odd{};
  // A detour through float would damage these: 1/3 loses digits and the smallest denormal becomes
  // 0.
  odd[0] = 1.0 / 3.0;
  odd[1] = -0.0;
  odd[2] = std::numeric_limits<double>::denorm_min();
  odd[3] = std::numeric_limits<double>::quiet_NaN();
  odd[17] = -1e-300;
  files_.WriteFile(kNormal, TableFile(1) + Record(DescriptorsOf(1), odd));
  filters::FilterTable table(kNormal, k38k);
  EXPECT_TRUE(SameBits(table.CurrentCoefficientSet(), {}));
  ASSERT_TRUE(table.LoadCoefficientSet(1));
  EXPECT_TRUE(SameBits(table.CurrentCoefficientSet(), odd));
  ASSERT_TRUE(table.LoadCoefficientSet(0));
  EXPECT_TRUE(SameBits(table.CurrentCoefficientSet(), CoefficientsOf(0)));
}

TEST_F(FilterTableTest, ReadsTheFileAnewAtEverySelection) {
  files_.WriteFile(kNormal, TableFile(2));
  filters::FilterTable table(kNormal, k38k);
  ASSERT_EQ(table.GetCount(), 2);

  // A longer header and other records: found by a new scan.
  files_.WriteFile(kNormal, Text("a\nlonger\nheader\nEOH\n") + Records(2, 5));
  // The new file holds filters 5 and 6, so index 1 gives filter 6. The header grew from 15 to 20
  // bytes; an offset kept from the construction would read from the wrong place.
  ASSERT_TRUE(table.LoadCoefficientSet(1));
  EXPECT_TRUE(SameBits(table.CurrentCoefficientSet(), CoefficientsOf(6)));

  struct Case {
    const char* name;
    std::optional<Bytes> file;  // nothing: removed
  };
  const Case failures[] = {
      {"file removed", std::nullopt},
      {"marker gone", Text("header\n") + Records(2)},
      {"ends inside the record", Truncated(TableFile(2), 1)},
  };
  for (const Case& c : failures) {
    SCOPED_TRACE(c.name);
    if (c.file)
      files_.WriteFile(kNormal, *c.file);
    else
      files_.RemoveFile(kNormal);
    EXPECT_FALSE(table.LoadCoefficientSet(1));
    // A failed read must leave the last good set, filter 6, untouched rather than half
    // overwritten.
    EXPECT_TRUE(SameBits(table.CurrentCoefficientSet(), CoefficientsOf(6)));
  }
  EXPECT_EQ(table.GetCount(), 2);  // the catalogue stays as it was loaded
}

TEST_F(FilterTableTest, TheSwitchChoosesTheFileWithoutFallback) {
  struct Case {
    const char* name;
    std::optional<std::string> setting;
    bool normal_present;
    bool fast_present;
    int32_t count;  // the normal file has 1 record, the 38 kHz file 3
  };
  // The count tells the file: 1 for the normal one, 3 for the 38 kHz one, 0 when the chosen one is
  // missing. A setting that is no plain number of at most 32 bits counts as off; 0x100000001 must
  // not be cut down to 1.
  const Case cases[] = {
      {"not set", std::nullopt, true, true, 1},
      {"DWORD 0", "0", true, true, 1},
      {"DWORD 2", "2", true, true, 3},
      {"hex DWORD", "0x1", true, true, 3},
      {"a string value", "on", true, true, 1},
      {"a number with a blank", " 1", true, true, 1},
      {"a number with a sign", "+1", true, true, 1},
      {"beyond 32 bits", "0x100000001", true, true, 1},
      {"leading zeros, decimal", "010", true, true, 3},
      {"on, only the normal file present", "1", true, false, 0},
      {"off, only the 38 kHz file present", "0", false, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Files left by the previous row would hide a missing one.
    files_.RemoveFile(kNormal);
    files_.RemoveFile(k38k);
    if (c.normal_present) files_.WriteFile(kNormal, TableFile(1));
    if (c.fast_present) files_.WriteFile(k38k, TableFile(3, 10));
    files_.SetSwitch(c.setting);
    filters::FilterTable table(kNormal, k38k);
    EXPECT_EQ(table.GetCount(), c.count);
  }
}

TEST_F(FilterTableTest, SelectionReadsTheFileTheLoadChose) {
  files_.WriteFile(kNormal, TableFile(3));
  files_.WriteFile(k38k, TableFile(3, 10));
  files_.SetSwitch("1");
  filters::FilterTable table(kNormal, k38k);
  ASSERT_EQ(table.GetCount(), 3);
  // Both files hold three records, so the count cannot tell them apart; the third descriptor can,
  // being filter 10 + 2 of the 38 kHz file.
  EXPECT_THAT(Floats(table.Descriptors()[2]),
              ElementsAreArray(AsFloats(DescriptorsOf(12))));
  files_.SetSwitch("0");  // not read again
  ASSERT_TRUE(table.LoadCoefficientSet(2));
  EXPECT_TRUE(SameBits(table.CurrentCoefficientSet(), CoefficientsOf(12)));
}

TEST_F(FilterTableTest, APathBeyondTheSystemLimitLeavesTheTableEmpty) {
  // A directory whose path with the separator and kNormal is exactly 259 or
  // 260 characters long; with the terminating zero the first fits the
  // 260-byte path buffer, the second does not.
  const size_t name_length = std::strlen(kNormal);
  for (size_t path_length : {259u, 260u}) {
    SCOPED_TRACE(path_length);
    std::filesystem::path directory = files_.directory();
    size_t length = directory.string().size();
    // One for the separator and ten for kNormal: 259 leaves 248 characters for the folder, 260
    // leaves 249.
    const size_t wanted = path_length - 1 - name_length;
    while (length < wanted) {
      // Each part adds a separator and at least one character; never leave
      // a remainder of one.
      const size_t remaining = wanted - length;
      size_t part = std::min<size_t>(100, remaining - 1);
      // A remainder of one could not be filled, since a separator and one letter take two. With
      // 102 to go, a part of 100 would leave 1; 99 leaves 2, which the next round fills.
      if (remaining - 1 - part == 1) --part;
      directory /= std::string(part, 'd');
      length = directory.string().size();
    }
    ASSERT_EQ(length, wanted);
    std::filesystem::create_directories(directory);
    {
      std::ofstream out(directory / kNormal, std::ios::binary);
      Bytes bytes = TableFile(1);
      out.write(reinterpret_cast<const char*>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
    }
    files_.UseDirectory(directory);
    filters::FilterTable table(kNormal, k38k);
    EXPECT_EQ(table.GetCount(), path_length == 259 ? 1 : 0);
  }
}

// Runs `body` in a child process; its exit code, or nothing when it is still
// running after ten seconds (it is then killed), so that a hang fails the
// test instead of holding it.
std::optional<int> ExitCodeInChild(const std::function<int()>& body) {
  const pid_t child = fork();
  // _exit ends the child at once: it must not go on into the rest of the tests, nor flush output
  // buffers copied from the parent a second time.
  if (child == 0) _exit(body());
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      // Collects the killed child, so that no zombie stays behind.
      waitpid(child, &status, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) ? std::optional(WEXITSTATUS(status)) : std::nullopt;
}

TEST_F(FilterTableTest, ASpecialFileCountsAsMissingAndNeverHangs) {
  const auto path = files_.directory() / kNormal;
  const struct {
    const char* name;
    std::function<void()> make;
  } cases[] = {
      {"a FIFO without a writer", [&] { mkfifo(path.c_str(), 0600); }},
      {"a link to /dev/zero",
       [&] { std::filesystem::create_symlink("/dev/zero", path); }},
      {"a folder", [&] { std::filesystem::create_directory(path); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    files_.WriteFile(kNormal, TableFile(2));
    filters::FilterTable table(kNormal, k38k);
    ASSERT_EQ(table.GetCount(), 2);
    std::filesystem::remove_all(path);
    c.make();
    // 0: the load left the table empty and the selection failed.
    EXPECT_EQ(ExitCodeInChild([&] {
                // An exit code other than 0 names the failure: the count of a load that succeeded,
                // plus 10 if the selection did.
                const filters::FilterTable special(kNormal, k38k);
                return special.GetCount() +
                       (table.LoadCoefficientSet(1) ? 10 : 0);
              }),
              0);
    // The next round writes a normal file to this path; opening a leftover FIFO for writing would
    // block until a reader came.
    std::filesystem::remove_all(path);
  }
}

TEST_F(FilterTableTest, AFileBeyondTheSizeLimitIsNotLoaded) {
  const Bytes start = TableFile(1);
  for (uint64_t size :
       {filters::kMaxTableFileSize, filters::kMaxTableFileSize + 1}) {
    SCOPED_TRACE(size);
    files_.WriteFile(kNormal, start);
    // Sparse: the rest reads as zeros.
    std::filesystem::resize_file(files_.directory() / kNormal, size);
    filters::FilterTable table(kNormal, k38k);
    const bool within = size <= filters::kMaxTableFileSize;
    // The header takes 15 bytes, the start less one record; what follows it is divided into
    // 184-byte records, zero-filled ones included.
    const auto records =
        (size - (start.size() - protocol::kRecordSize)) / protocol::kRecordSize;
    EXPECT_EQ(table.GetCount(), within ? static_cast<int32_t>(records) : 0);
  }
}

TEST_F(FilterTableTest, AnEmptyFolderSettingMeansUnset) {
  // Restores the folder set by files_ when the test body ends, before files_ itself is destroyed.
  ScopedEnvironment folder("TERVOLA_FILTER_DIR", std::nullopt);
  const auto unset = platform::SystemDirectory();
  folder.Set("");
  EXPECT_EQ(platform::SystemDirectory(), unset);
  ASSERT_TRUE(unset.has_value());
  EXPECT_NE(*unset, "");
}

}  // namespace
}  // namespace tervola::testing
