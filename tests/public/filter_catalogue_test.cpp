// The filter catalogues as the built library loaded them at start-up from
// the generated table files, and selections sending what those files hold.
// The folder is TERVOLA_FILTER_DIR when set, otherwise the build's own
// catalogue beside the library; TERVOLA_ENABLE_38KHZ picks the variant.
// On Windows the folder is the system directory, where the Windows build's
// tests install the catalogue, and the registry switch picks the variant.
// Built where the build generates that catalogue.
#if defined(TERVOLA_BUILD_CATALOGUE_DIR) || defined(_WIN32)
#include <gmock/gmock.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "public_fixture.h"

namespace tervola::public_testing {
namespace {

using ::testing::Each;
using ::testing::ElementsAreArray;

// A record is five doubles, 5 * 8 = 40 bytes, followed by 144 bytes of coefficients: 40 + 144 =
// 184.
constexpr size_t kRecordSize = 184;
constexpr size_t kCoefficientOffset = 40;
constexpr size_t kCoefficientBytes = 144;
constexpr uint32_t kVendorRequestIoctl = 0x220020;
constexpr size_t kHeaderSize = 38;

#ifdef _WIN32
// A missing value, a value of another type than DWORD and a zero all select the standard files.
bool Use38k() {
  DWORD value = 0;
  DWORD size = sizeof value;
  return RegGetValueA(HKEY_LOCAL_MACHINE, "SOFTWARE\\omvi\\Tervola\\Driver",
                      "Enable 38kHz", RRF_RT_REG_DWORD, nullptr, &value,
                      &size) == ERROR_SUCCESS &&
         value != 0;
}

std::string CatalogueFolder() {
  char folder[MAX_PATH];
  const UINT length = GetSystemDirectoryA(folder, MAX_PATH);
  // When the buffer is too small the call returns the size it needs, and on failure 0; either way
  // the folder becomes an empty string instead of unset characters.
  return std::string(folder, length < MAX_PATH ? length : 0);
}
#else
bool Use38k() {
  const char* value = std::getenv("TERVOLA_ENABLE_38KHZ");
  // Base 0 accepts decimal, octal and 0x notation. Text that does not start with a number converts
  // to 0 and so counts as off.
  return value != nullptr && std::strtoul(value, nullptr, 0) != 0;
}

std::string CatalogueFolder() {
  if (const char* folder = std::getenv("TERVOLA_FILTER_DIR")) return folder;
  return TERVOLA_BUILD_CATALOGUE_DIR;
}
#endif

// The records of a generated table file, whose header ends with the line
// "EOH".
std::vector<std::vector<uint8_t>> ReadRecords(const std::string& name) {
  // Binary mode keeps the record bytes untranslated. A file that cannot be opened yields no bytes,
  // hence no marker, and ends in the failure below.
  std::ifstream in(CatalogueFolder() + "/" + name, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)),
                    std::istreambuf_iterator<char>());
  const size_t marker = bytes.find("\nEOH\n");
  // EXPECT and not ASSERT, since the fatal form cannot be used in a function that returns a value.
  // The empty result then stops the callers at their own ASSERT.
  EXPECT_NE(marker, std::string::npos) << name;
  std::vector<std::vector<uint8_t>> records;
  if (marker == std::string::npos) return records;
  // The marker is five bytes long, so records start at marker + 5. A tail shorter than a record is
  // dropped: 400 bytes after the marker give two records and leave 32 unused.
  for (size_t at = marker + 5; at + kRecordSize <= bytes.size();
       at += kRecordSize)
    records.emplace_back(bytes.begin() + at, bytes.begin() + at + kRecordSize);
  return records;
}

// The file stores doubles while FilterSpec is compared as float, so narrowing here lets the test
// compare exactly. k must stay below 5, where the coefficients begin.
float Descriptor(const std::vector<uint8_t>& record, size_t k) {
  double value;
  std::memcpy(&value, record.data() + 8 * k, sizeof value);
  return static_cast<float>(value);
}

// Ties one catalogue's two file variants to the library functions that list and select from it, so
// both tests run the same checks on each catalogue. The function pointers carry the library's
// calling convention and must match its declarations.
struct Kind {
  const char* name;
  const char* file;
  const char* file_38k;
  BOOL(TERVOLA_CALL* count)(int32_t*);
  BOOL(TERVOLA_CALL* specs)(FilterSpec*);
  BOOL(TERVOLA_CALL* select)(HANDLE, uint8_t, int32_t);
  uint8_t request;
};
const Kind kKinds[] = {
    {"band-pass", "DSPfilter.bin", "DSPfilter38k.bin", OM_GetNumberOfFilter,
     OM_GetFilterSpec, OM_SetBandPass, 0xC6},
    {"notch", "DSPNotchfilter.bin", "DSPNotchfilter38k.bin",
     OM_GetNumberOfNotch, OM_GetNotchSpec, OM_SetNotch, 0xC7},
};

class FilterCatalogueTest : public PublicTest {};

TEST_F(FilterCatalogueTest, ListsTheFilesDescriptorsWithoutAnAmplifier) {
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    const auto records = ReadRecords(Use38k() ? kind.file_38k : kind.file);
    ASSERT_FALSE(records.empty());
    int32_t count = -1;
    ASSERT_TRUE(kind.count(&count));
    ASSERT_EQ(count, static_cast<int32_t>(records.size()));

    // The listing function is given no array length and relies on the caller having sized it from
    // the count. The one extra entry, filled with 0xAB, shows whether anything is written past the
    // last filter.
    std::vector<FilterSpec> specs(records.size() + 1);
    std::memset(specs.data(), 0xAB, specs.size() * sizeof(FilterSpec));
    EXPECT_TRUE(kind.specs(specs.data()));
    for (size_t i = 0; i < records.size(); ++i)
      for (size_t k = 0; k < 5; ++k)
        ASSERT_EQ(specs[i].value[k], Descriptor(records[i], k))
            << "filter " << i << " value " << k;
    const auto* beyond = reinterpret_cast<const uint8_t*>(&specs.back());
    EXPECT_THAT(std::vector<uint8_t>(beyond, beyond + sizeof(FilterSpec)),
                Each(0xAB));

    EXPECT_FALSE(kind.count(nullptr));
    EXPECT_FALSE(kind.specs(nullptr));
  }
}

TEST_F(FilterCatalogueTest, SelectionSendsTheFilesCoefficientsToTheChannel) {
  Configure("amplifiers=1");
  HANDLE handle = Open(1);
  ASSERT_NE(handle, nullptr);
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    const auto records = ReadRecords(Use38k() ? kind.file_38k : kind.file);
    ASSERT_FALSE(records.empty());
    // Filter numbers start at 0, so with n records n - 1 is the highest accepted and n the first
    // refused.
    const auto last = static_cast<int32_t>(records.size() - 1);
    const size_t before = Record().size();
    EXPECT_TRUE(kind.select(handle, 16, last));
    EXPECT_FALSE(kind.select(handle, 16, last + 1));  // refused, nothing sent

    auto record = Record();
    // Exactly one new entry for two calls shows that the refused selection sent nothing.
    ASSERT_EQ(record.size(), before + 1);
    const IoRecord& sent = record.back();
    EXPECT_EQ(sent.code, kVendorRequestIoctl);
    ASSERT_EQ(sent.input.size(), kHeaderSize + kCoefficientBytes);
    EXPECT_EQ(sent.input[1], kind.request);
    EXPECT_EQ(sent.input[2], 16);  // wValue: the channel
    // Bytes 40 to 183 of the file record must arrive unchanged behind the 38-byte header.
    EXPECT_THAT(std::vector<uint8_t>(sent.input.begin() + kHeaderSize,
                                     sent.input.end()),
                ElementsAreArray(records[last].begin() + kCoefficientOffset,
                                 records[last].end()));
  }
}

}  // namespace
}  // namespace tervola::public_testing

#endif  // TERVOLA_BUILD_CATALOGUE_DIR || _WIN32
