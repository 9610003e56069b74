// This project's own filter catalogue: which filters the four table files
// hold, and writing them in the filter table file format.
#pragma once

#include <string>
#include <vector>

#include "protocol/filter_table_format.h"

namespace tervola::filter_designer {

enum class TableKind { kBandpass, kNotch };

struct CatalogueEntry {
  protocol::DescriptorValues descriptors;
  protocol::CoefficientSet coefficients;
};

struct TableFile {
  const char* file_name;
  TableKind kind;
  bool for_38k;  // the variant that the 38 kHz switch selects
};

// The four files, by the names the library looks for.
const std::vector<TableFile>& TableFiles();

// The sampling rates that a variant covers, in the order of its records.
std::vector<double> SamplingRates(bool for_38k);

// The designed filters of one file, by sampling rate, then as listed.
std::vector<CatalogueEntry> Catalogue(TableKind kind, bool for_38k);

// The whole file: a readable text header that lists every filter and ends
// with the end-of-header marker line, then one record per filter.
std::string TableFileContents(const TableFile& file,
                              const std::vector<CatalogueEntry>& entries);

}  // namespace tervola::filter_designer
