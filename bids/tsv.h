// Tab-separated tables as BIDS keeps them: a header row of column names,
// one row per line, "n/a" for a value that is not known.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tervola::bids {

inline constexpr std::string_view kNotAvailable = "n/a";

// A value as one field: tabs and line breaks (which would end the field or
// the row) become spaces; an empty value is "n/a".
std::string TsvField(std::string_view value);

// A number as a field: the shortest text that reads back as the same
// number; "n/a" for none.
std::string NumberField(double value);
std::string NumberField(const std::optional<double>& value);

struct Table {
  std::vector<std::string> columns;
  std::vector<std::vector<std::string>> rows;  // one field per column

  // The index of a column; none when the table has no such column.
  std::optional<size_t> Column(std::string_view name) const;
  std::string Format() const;
};

// A table from its text; none (with the reason) when the text has no
// header, or a row has another number of fields than the header.
std::optional<Table> ParseTable(std::string_view text, std::string* error);

// How a row merges into a table whose key column already holds its key.
enum class Merge {
  kFillUnknown,  // keep the row's values; fill only its "n/a" fields
  kReplace,      // take every value given
};

// Puts `values` (column, value) into the row whose first column equals the
// first value, or into a new row at the end. Columns the table lacks are
// added at the end, "n/a" in the rows already there; other rows keep their
// fields as they were. True when the table changed.
bool MergeRow(Table& table,
              const std::vector<std::pair<std::string, std::string>>& values,
              Merge merge);

}  // namespace tervola::bids
