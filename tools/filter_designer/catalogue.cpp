/*
 * Designs the filters of each table variant and lays them out as the contents of a table file, in
 * memory only. TableFiles names the files with their kind and variant; Catalogue runs through the
 * rates of SamplingRates and designs the filters that fit each one; TableFileContents turns those
 * entries into a text header followed by binary records. A filter's index is its position in the
 * entry list, so the order of rates, bands and mains frequencies is part of the result.
 */
#include "catalogue.h"

#include <cstdio>

#include "filter_design.h"
#include "protocol/coefficient_convention.h"

namespace tervola::filter_designer {
namespace {

namespace convention = protocol::convention;

// The order per side of every band-pass of the catalogue.
constexpr int kBandpassOrder = 3;
constexpr int kNotchOrder = 2;
// Cut-offs stay well below half the sampling rate.
constexpr double kHighestCutoffFraction = 0.4;

struct Band {
  double lower_hz;  // 0: no high-pass
  double upper_hz;  // 0: no low-pass
};
// Even a band appended here shifts the index of every filter at the later rates, because the whole
// list is repeated for each rate.
constexpr Band kBands[] = {
    {0.1, 30}, {0.1, 70}, {0.5, 30}, {0.5, 70},  {0.5, 100},
    {1, 100},  {1, 200},  {5, 500},  {10, 1000}, {10, 3000},
    {0.1, 0},  {1, 0},    {0, 30},   {0, 100},
};

// Mains frequencies, each notched with a stop band about this wide.
constexpr double kMainsHz[] = {50, 60};
constexpr double kNotchWidthHz = 4;

std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.10g", value);
  return text;
}

}  // namespace

const std::vector<TableFile>& TableFiles() {
  static const std::vector<TableFile> files = {
      {"DSPfilter.bin", TableKind::kBandpass, false},
      {"DSPfilter38k.bin", TableKind::kBandpass, true},
      {"DSPNotchfilter.bin", TableKind::kNotch, false},
      {"DSPNotchfilter38k.bin", TableKind::kNotch, true},
  };
  return files;
}

std::vector<double> SamplingRates(bool for_38k) {
  std::vector<double> rates = {256, 512, 1024, 2048, 4096, 9600};
  // The two variants part from here on: with two notches per rate, the 50 Hz notch at 250 Hz has
  // index 12 in the normal table and 16 in the 38 kHz one.
  if (for_38k) rates.insert(rates.end(), {19200, 38400});
  // The usual EEG rates came later: their records follow, so that the
  // index of every earlier filter stays what it was.
  rates.insert(rates.end(), {250, 500, 1000, 2000});
  return rates;
}

std::vector<CatalogueEntry> Catalogue(TableKind kind, bool for_38k) {
  std::vector<CatalogueEntry> entries;
  for (double rate : SamplingRates(for_38k)) {
    const double highest = kHighestCutoffFraction * rate;
    if (kind == TableKind::kBandpass) {
      for (const Band& band : kBands) {
        // At 256 Hz the limit is 102.4 Hz, so {1, 100} stays and {1, 200} is dropped. An upper
        // cut-off of 0 passes at every rate; the lower one is not tested.
        if (band.upper_hz > highest) continue;
        entries.push_back(
            {{band.lower_hz, band.upper_hz, rate, kBandpassOrder,
              convention::kTypeBandpass},
             DesignBandpass(band.lower_hz, band.upper_hz, kBandpassOrder, rate)
                 .value()});
      }
    } else {
      for (double mains : kMainsHz) {
        if (mains > highest) continue;
        const Notch notch = DesignNotch(mains, kNotchWidthHz, rate).value();
        // The descriptors hold the edges the design returns, not the mains frequency and width
        // asked for.
        entries.push_back({{notch.lower_edge_hz, notch.upper_edge_hz, rate,
                            kNotchOrder, convention::kTypeNotch},
                           notch.coefficients});
      }
    }
  }
  return entries;
}

// The entries must come from Catalogue with the file's own kind and variant; nothing here compares
// them.
std::string TableFileContents(const TableFile& file,
                              const std::vector<CatalogueEntry>& entries) {
  std::string text = "tervola filter table ";
  text += file.file_name;
  text += file.kind == TableKind::kBandpass
              ? ": band-pass filters (Butterworth high-pass and low-pass in "
                "cascade, order per side)\n"
              : ": notch filters (second-order notch; cut-offs are the -3 dB "
                "edges of the stop band)\n";
  text += file.for_38k ? "variant: 38 kHz (switch \"Enable 38kHz\" on)\n"
                       : "variant: normal\n";
  text +=
      "designed by tools/filter_designer (bilinear transform, double "
      "precision)\n"
      "records: 184 bytes each, 23 little-endian doubles: lower cut-off Hz, "
      "upper cut-off Hz, sampling rate Hz, order, type (1 band-pass, 2 "
      "notch; a cut-off of 0 is off), then 18 coefficients: three sections "
      "b0 b1 b2 a1 a2 (a0 = 1), three unused zeros\n"
      "index lower upper rate order type\n";
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& d = entries[i].descriptors;
    text += std::to_string(i);
    for (double value : d) {
      text += ' ';
      text += Number(value);
    }
    text += "\n";
  }
  text += protocol::kEndOfHeaderMarker;
  text += "\n";
  for (const CatalogueEntry& entry : entries) {
    auto record = protocol::EncodeRecord(entry.descriptors, entry.coefficients);
    // Records are raw bytes that may include zeros, so the length is given explicitly and the
    // result must be handled by its size, not as a C string.
    text.append(reinterpret_cast<const char*>(record.data()), record.size());
  }
  return text;
}

}  // namespace tervola::filter_designer
