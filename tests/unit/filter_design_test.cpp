// The filter designer: frequency responses of designed filters, the
// coefficient convention, and the written table files as the library loads
// them.
#include "filter_design.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

#include "catalogue.h"
#include "filter_table_fixture.h"
#include "filters/filter_table.h"

namespace tervola::testing {
namespace {

using filter_designer::DesignBandpass;
using filter_designer::DesignNotch;
using filter_designer::TableKind;
namespace convention = protocol::convention;

// Checks the filter designer from single designs up to the files it writes. Gain turns a
// coefficient set into its amplitude factor at one frequency, and the tests compare that factor
// with what a pass band, a half-power edge, a stop band or a notch centre must show. The catalogue
// tests read rate and cut-offs from each entry's own descriptors, so they need no separate list of
// the filters. The last test closes the loop: designed entries are written to disk and read back
// through the library's FilterTable.
double Gain(const convention::Coefficients& set, double f, double rate) {
  return std::abs(filter_designer::FrequencyResponse(set, f, rate));
}

constexpr double kHalfPower = 0.70710678118654752;

TEST(FilterDesignTest, TheUnitSetPassesEverything) {
  const convention::Coefficients unit = {1.0};
  for (double f : {0.0, 10.0, 100.0, 499.0})
    EXPECT_DOUBLE_EQ(Gain(unit, f, 1000), 1.0);
}

TEST(FilterDesignTest, BandpassPassesItsBandAndStopsTheRest) {
  struct Case {
    double lower, upper, rate;
  };
  const Case cases[] = {
      {0.5, 70, 1024},
      {0.1, 30, 256},
      {10, 3000, 38400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.lower) + " to " + std::to_string(c.upper) +
                 " at " + std::to_string(c.rate));
    for (int order = 1; order <= 3; ++order) {
      SCOPED_TRACE(order);
      auto set = DesignBandpass(c.lower, c.upper, order, c.rate);
      ASSERT_TRUE(set);
      // The geometric mean is the middle on a logarithmic axis: 0.5 to 70 Hz gives about 5.9 Hz,
      // far from both edges.
      EXPECT_NEAR(Gain(*set, std::sqrt(c.lower * c.upper), c.rate), 1.0, 0.01);
      EXPECT_NEAR(Gain(*set, c.lower, c.rate), kHalfPower, 0.01);
      EXPECT_NEAR(Gain(*set, c.upper, c.rate), kHalfPower, 0.01);
      // A decade outside each cut-off: 20 dB per decade and order.
      const double stop = std::pow(10.0, -order) * 1.2;
      EXPECT_LT(Gain(*set, c.lower / 10, c.rate), stop);
      // Five times the cut-off must stay below half the rate to be measurable: 350 Hz fits under
      // 512, but 150 Hz at a rate of 256 does not, so that case is passed over.
      if (c.upper * 5 < c.rate / 2) {
        EXPECT_LT(Gain(*set, c.upper * 5, c.rate), std::pow(5.0, -order) * 1.2);
      }
      EXPECT_LT(Gain(*set, c.rate / 2, c.rate), 1e-6);  // the low-pass zero
    }
  }
}

TEST(FilterDesignTest, AnOpenCutoffLeavesThatSideOut) {
  auto high_pass = DesignBandpass(1, 0, 3, 512);
  ASSERT_TRUE(high_pass);
  EXPECT_NEAR(Gain(*high_pass, 255.9, 512), 1.0, 1e-3);
  EXPECT_NEAR(Gain(*high_pass, 1, 512), kHalfPower, 1e-3);
  // An order 3 high-pass on its own fits in two sections, so the third is left unused.
  EXPECT_TRUE(convention::SectionAt(*high_pass, 2).IsSkipped());

  auto low_pass = DesignBandpass(0, 30, 2, 512);
  ASSERT_TRUE(low_pass);
  EXPECT_NEAR(Gain(*low_pass, 0, 512), 1.0, 1e-12);
  EXPECT_NEAR(Gain(*low_pass, 30, 512), kHalfPower, 1e-3);

  EXPECT_FALSE(DesignBandpass(1, 256, 3, 512));  // at half the rate
  EXPECT_FALSE(DesignBandpass(1, 30, 4, 512));   // more than three sections
}

TEST(FilterDesignTest, NotchIsDeepAtItsCentreAndFlatElsewhere) {
  for (double rate : {256.0, 1024.0, 38400.0}) {
    SCOPED_TRACE(rate);
    auto notch = DesignNotch(50, 4, rate);
    ASSERT_TRUE(notch);
    EXPECT_LT(Gain(notch->coefficients, 50, rate), 1e-9);
    EXPECT_NEAR(Gain(notch->coefficients, notch->lower_edge_hz, rate),
                kHalfPower, 1e-9);
    EXPECT_NEAR(Gain(notch->coefficients, notch->upper_edge_hz, rate),
                kHalfPower, 1e-9);
    // The second argument of DesignNotch is the distance between the half-power edges in Hz, not a
    // quality factor.
    EXPECT_NEAR(notch->upper_edge_hz - notch->lower_edge_hz, 4, 0.05);
    EXPECT_NEAR(Gain(notch->coefficients, 0, rate), 1.0, 1e-9);
    EXPECT_NEAR(Gain(notch->coefficients, 20, rate), 1.0, 0.01);
    EXPECT_NEAR(Gain(notch->coefficients, 100, rate), 1.0, 0.01);
  }
}

// Every section of every catalogue filter is stable (poles inside the unit
// circle), the unused coefficients are zero, and the filter passes the
// middle of its band or stops its notch centre.
TEST(FilterDesignTest, EveryCatalogueFilterIsStableAndDoesItsJob) {
  for (const auto& file : filter_designer::TableFiles()) {
    SCOPED_TRACE(file.file_name);
    const auto entries = filter_designer::Catalogue(file.kind, file.for_38k);
    ASSERT_FALSE(entries.empty());
    for (const auto& entry : entries) {
      const auto& d = entry.descriptors;
      const double rate = d[convention::kSamplingRate];
      for (size_t s = 0; s < convention::kSectionCount; ++s) {
        auto section = convention::SectionAt(entry.coefficients, s);
        EXPECT_LT(std::abs(section.a2), 1.0);
        // Together with the bound on a2 this is the stability triangle of a second-order section.
        // Poles at 1 and 0.5 give a1 = -1.5 and a2 = 0.5, and 1.5 < 1.5 fails, so a pole on the
        // unit circle is refused.
        EXPECT_LT(std::abs(section.a1), 1.0 + section.a2);
      }
      for (size_t k = 15; k < convention::kCoefficientCount; ++k)
        EXPECT_EQ(entry.coefficients[k], 0.0);
      const double lower = d[convention::kLowerCutoff];
      const double upper = d[convention::kUpperCutoff];
      EXPECT_LT(upper, rate / 2);
      if (file.kind == TableKind::kBandpass) {
        EXPECT_EQ(d[convention::kType], convention::kTypeBandpass);
        // A cut-off of 0 means that side is open, so there is no geometric mean. The probe is then
        // a decade inside the remaining edge, held to a quarter of the rate on the high side: a
        // lower cut-off of 10 Hz at a rate of 256 gives min(100, 64) = 64 Hz.
        const double middle = lower == 0   ? upper / 10
                              : upper == 0 ? std::min(lower * 10, rate / 4)
                                           : std::sqrt(lower * upper);
        EXPECT_NEAR(Gain(entry.coefficients, middle, rate), 1.0, 0.02);
      } else {
        EXPECT_EQ(d[convention::kType], convention::kTypeNotch);
        // The edges need not lie evenly around the centre: 48.04 and 52.04 Hz average 50.04.
        // Rounding recovers the centre, provided catalogue centres are whole numbers of Hz.
        const double centre = std::round((lower + upper) / 2);
        EXPECT_LT(Gain(entry.coefficients, centre, rate), 1e-6);
      }
    }
  }
}

// The usual EEG rates have the common band-pass and both mains notches,
// and their records come after those of the earlier rates, whose indices
// stay as they were.
TEST(FilterDesignTest, TheUsualEegRatesFollowTheEarlierRates) {
  for (const auto& file : filter_designer::TableFiles()) {
    SCOPED_TRACE(file.file_name);
    const auto entries = filter_designer::Catalogue(file.kind, file.for_38k);
    auto rate_of = [](const filter_designer::CatalogueEntry& entry) {
      return entry.descriptors[convention::kSamplingRate];
    };
    EXPECT_EQ(rate_of(entries.front()), 256);
    const auto first_new =
        std::find_if(entries.begin(), entries.end(),
                     [&](const auto& entry) { return rate_of(entry) == 250; });
    ASSERT_NE(first_new, entries.end());
    for (auto entry = first_new; entry != entries.end(); ++entry)
      EXPECT_THAT(rate_of(*entry), ::testing::AnyOf(250, 500, 1000, 2000));
    for (double rate : {250.0, 500.0, 1000.0, 2000.0}) {
      SCOPED_TRACE(rate);
      int found = 0;
      for (const auto& entry : entries) {
        const auto& d = entry.descriptors;
        if (d[convention::kSamplingRate] != rate) continue;
        const double lower = d[convention::kLowerCutoff];
        const double upper = d[convention::kUpperCutoff];
        if (file.kind == TableKind::kBandpass && lower == 0.5 && upper == 70) {
          ++found;
          EXPECT_NEAR(Gain(entry.coefficients, 10, rate), 1.0, 0.01);
          EXPECT_LT(Gain(entry.coefficients, 0.05, rate), 0.01);
          // At 250 and 500 Hz five times 70 Hz is beyond half the rate, so the probe falls back to
          // 125 and 250 Hz.
          EXPECT_LT(
              Gain(entry.coefficients, std::min(rate / 2, 5 * upper), rate),
              0.01);
        } else if (file.kind == TableKind::kNotch) {
          ++found;
          const double centre = std::round((lower + upper) / 2);
          EXPECT_LT(Gain(entry.coefficients, centre, rate), 1e-6);
          EXPECT_NEAR(Gain(entry.coefficients, centre / 5, rate), 1.0, 0.01);
        }
      }
      // The comparison counts as 1 or 0: one band-pass is expected and two notches. The notch
      // branch counts every notch of the rate, so a third one fails as well.
      EXPECT_EQ(found, 2 - (file.kind == TableKind::kBandpass));
    }
  }
}

TEST(FilterDesignTest, TheWrittenFilesLoadAsTheyWereDesigned) {
  FilterFiles files;
  for (const auto& file : filter_designer::TableFiles()) {
    SCOPED_TRACE(file.file_name);
    const auto entries = filter_designer::Catalogue(file.kind, file.for_38k);
    const std::string contents =
        filter_designer::TableFileContents(file, entries);
    files.WriteFile(file.file_name, Bytes(contents.begin(), contents.end()));
    // Both names are the same, so the 38 kHz switch cannot change which file is read.
    filters::FilterTable table(file.file_name, file.file_name);
    ASSERT_EQ(table.GetCount(), static_cast<int32_t>(entries.size()));
    // The last record is tried as well as the first, since a wrong record size shows only away
    // from index 0.
    for (size_t i : {size_t{0}, entries.size() - 1}) {
      for (size_t k = 0; k < 5; ++k)
        EXPECT_EQ(table.Descriptors()[i].value[k],
                  static_cast<float>(entries[i].descriptors[k]));
      ASSERT_TRUE(table.LoadCoefficientSet(static_cast<int32_t>(i)));
      // Descriptors are compared after rounding to float, but coefficients must come back as the
      // exact doubles.
      EXPECT_EQ(table.CurrentCoefficientSet(), entries[i].coefficients);
    }
  }
}

}  // namespace
}  // namespace tervola::testing
