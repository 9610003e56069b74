// One filter catalogue: the descriptors of every filter in a filter table
// file, read when the table is constructed, and the coefficient set of one
// filter, read from the file anew whenever that filter is selected.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include "protocol/filter_table_format.h"
#include "tervola.h"

namespace tervola::filters {

// The largest table file that is read: far above any real catalogue (a few
// hundred filters take some 50 KiB; this holds about 22,800). A larger file
// counts as missing, so that a huge or sparse file cannot stall the load or
// exhaust memory.
constexpr uint64_t kMaxTableFileSize = uint64_t{4} << 20;

class FilterTable {
 public:
  // Loads the table from `normal_file`, or from `file_38k` when the machine
  // switch "Enable 38kHz" is on, in the platform's system directory. A file
  // that is missing, unreadable, not a regular file or larger than
  // kMaxTableFileSize leaves the table empty; nothing else is reported.
  FilterTable(const char* normal_file, const char* file_38k);
  virtual ~FilterTable();

  FilterTable(const FilterTable&) = delete;
  FilterTable& operator=(const FilterTable&) = delete;

  // Reads record `index` (0 <= index < GetCount(), checked by the caller)
  // from the file that the load chose, and makes its coefficients the
  // current coefficient set. False, leaving that set unchanged, when the file
  // cannot be opened, has no end-of-header marker or ends inside the record.
  bool LoadCoefficientSet(int32_t index);

  // Loads the coefficient set of filter `index` and calls `send` with it,
  // as one step under the table's selection lock, so that concurrent
  // selections from one table cannot send each other's coefficients.
  template <typename Send>
  bool SendCoefficientSet(int32_t index, Send send) {
    std::lock_guard lock(selection_mutex_);
    return LoadCoefficientSet(index) && send(current_coefficients_);
  }

  int32_t GetCount() const { return count_; }
  std::span<const FilterSpec> Descriptors() const {
    return {descriptors_.get(), static_cast<size_t>(count_)};
  }
  const protocol::CoefficientSet& CurrentCoefficientSet() const {
    return current_coefficients_;
  }

 private:
  bool LoadTable();

  std::unique_ptr<FilterSpec[]> descriptors_;
  protocol::CoefficientSet current_coefficients_{};
  int32_t count_ = 0;

  const char* const normal_file_;
  const char* const file_38k_;
  const char* chosen_file_ = nullptr;
  std::mutex selection_mutex_;
};

// The library's two catalogues, loaded when the library is loaded
// (defined with the exports that use them).
extern FilterTable BandpassTable;
extern FilterTable NotchTable;

}  // namespace tervola::filters
