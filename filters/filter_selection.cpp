/*
 * Turns a filter index into an upload and copies a table's count and descriptors out to the
 * caller. Table and upload function are parameters, so one path serves band-pass and notch filters
 * alike.
 */
#include "filters/filter_selection.h"

#include <algorithm>

#include "filters/coefficient_upload.h"

namespace tervola::filters {

// Constructed when the library is loaded, in this order, and destroyed in
// the opposite order when it is unloaded.
FilterTable BandpassTable("DSPfilter.bin", "DSPfilter38k.bin");
FilterTable NotchTable("DSPNotchfilter.bin", "DSPNotchfilter38k.bin");

bool SelectFilter(FilterTable& table, CoefficientUpload upload, HANDLE handle,
                  uint8_t channel, int32_t index) {
  if (index == -1)
    return upload(handle, channel, kUnitCoefficientSet.data(),
                  kMaxCoefficients);
  if (index < 0 || index >= table.GetCount()) return false;
  return table.SendCoefficientSet(
      index, [&](const protocol::CoefficientSet& set) {
        // Runs while the table holds its selection lock, so `upload` must not select from the same
        // table again: the mutex is not recursive.
        return upload(handle, channel, set.data(), kMaxCoefficients);
      });
}

bool CopyCount(const FilterTable& table, int32_t* count) {
  if (count == nullptr) return false;
  *count = table.GetCount();
  return true;
}

bool CopyDescriptors(const FilterTable& table, FilterSpec* specs) {
  auto descriptors = table.Descriptors();
  // Tested before the pointer, so an empty table succeeds even with a null `specs`.
  if (descriptors.empty()) return true;
  if (specs == nullptr) return false;
  std::copy(descriptors.begin(), descriptors.end(), specs);
  return true;
}

}  // namespace tervola::filters
