/*
 * Converts values to tab-separated fields, and whole tables to text and back. An existing table
 * can go through ParseTable, take a row in MergeRow and return to text in Format. The code relies
 * on each row having as many fields as there are columns: ParseTable refuses other rows and
 * MergeRow widens old rows when it adds a column. Format writes fields unescaped, so they must
 * have been cleaned by TsvField or come from a parsed line.
 */
#include "bids/tsv.h"

#include <charconv>

namespace tervola::bids {

std::string TsvField(std::string_view value) {
  if (value.empty()) return std::string(kNotAvailable);
  std::string field(value);
  for (char& c : field)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return field;
}

std::string NumberField(double value) {
  char text[32];
  // The shortest form of a double needs at most 24 characters, so 32 are enough and the error code
  // is not checked. to_chars ignores the locale and adds no terminator, so the string ends at
  // result.ptr.
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

std::string NumberField(const std::optional<double>& value) {
  return value ? NumberField(*value) : std::string(kNotAvailable);
}

std::optional<size_t> Table::Column(std::string_view name) const {
  for (size_t i = 0; i < columns.size(); ++i)
    if (columns[i] == name) return i;
  return std::nullopt;
}

std::string Table::Format() const {
  std::string text;
  auto add_line = [&](const std::vector<std::string>& fields) {
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i > 0) text += '\t';
      text += fields[i];
    }
    text += '\n';
  };
  add_line(columns);
  for (const auto& row : rows) add_line(row);
  return text;
}

namespace {

// Empty fields are kept: "a", tab, tab, "b" gives three fields, and a trailing tab adds an empty
// last one. At least one field comes back, which lets ParseTable use empty columns to mean that no
// header has been read.
std::vector<std::string> SplitFields(std::string_view line) {
  std::vector<std::string> fields;
  while (true) {
    const size_t tab = line.find('\t');
    fields.emplace_back(line.substr(0, tab));
    if (tab == std::string_view::npos) return fields;
    line.remove_prefix(tab + 1);
  }
}

}  // namespace

std::optional<Table> ParseTable(std::string_view text, std::string* error) {
  Table table;
  size_t line_number = 0;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // Blank lines are counted before they are skipped, so the number in an error matches the line
    // in the text.
    ++line_number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    auto fields = SplitFields(line);
    if (table.columns.empty()) {
      table.columns = std::move(fields);
      continue;
    }
    if (fields.size() != table.columns.size()) {
      *error = "line " + std::to_string(line_number) + " has " +
               std::to_string(fields.size()) + " fields for " +
               std::to_string(table.columns.size()) + " columns";
      return std::nullopt;
    }
    table.rows.push_back(std::move(fields));
  }
  if (table.columns.empty()) {
    *error = "it has no header row";
    return std::nullopt;
  }
  return table;
}

bool MergeRow(Table& table,
              const std::vector<std::pair<std::string, std::string>>& values,
              Merge merge) {
  bool changed = false;
  std::vector<size_t> columns;
  for (const auto& [name, value] : values) {
    auto column = table.Column(name);
    if (!column) {
      // Widening comes before the row search: the key column may itself be new, and
      // row[columns[0]] would then lie outside the older rows.
      column = table.columns.size();
      table.columns.push_back(name);
      for (auto& row : table.rows) row.emplace_back(kNotAvailable);
      changed = true;
    }
    columns.push_back(*column);
  }
  std::vector<std::string>* target = nullptr;
  if (!values.empty())
    for (auto& row : table.rows)
      if (row[columns[0]] == values[0].second) target = &row;
  if (target == nullptr) {
    target = &table.rows.emplace_back(table.columns.size(),
                                      std::string(kNotAvailable));
    merge = Merge::kReplace;
    changed = true;
  }
  for (size_t i = 0; i < values.size(); ++i) {
    std::string& field = (*target)[columns[i]];
    const std::string value = TsvField(values[i].second);
    // If a row holds "n/a" and "30" and the values are "F" and "31", kFillUnknown gives "F" and
    // "30", while kReplace gives "F" and "31". An empty value under kReplace turns a known field
    // into "n/a".
    const bool take = merge == Merge::kReplace || field == kNotAvailable;
    if (take && field != value) {
      field = value;
      changed = true;
    }
  }
  return changed;
}

}  // namespace tervola::bids
