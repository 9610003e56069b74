// Selecting a catalogue filter for one channel, and copying a catalogue out.
// The exports apply these to the library's two tables; the tests apply them
// to tables of their own.
#pragma once

#include <cstdint>

#include "filters/filter_table.h"
#include "tervola.h"

namespace tervola::filters {

using CoefficientUpload = bool (*)(HANDLE handle, uint8_t channel,
                                   const double* coefficients, uint8_t count);

// 1.0 followed by seventeen zeros: sent to clear a channel's filter.
constexpr protocol::CoefficientSet kUnitCoefficientSet = {1.0};

// Index -1 sends the unit set without consulting the table. Any other index
// outside the table fails silently, before the handle is looked at; so does
// a coefficient set that cannot be read from the table file. Otherwise
// `upload` sends the filter's full coefficient set and decides the result.
bool SelectFilter(FilterTable& table, CoefficientUpload upload, HANDLE handle,
                  uint8_t channel, int32_t index);

// False, writing nothing, for a null `count`.
bool CopyCount(const FilterTable& table, int32_t* count);

// Writes GetCount() descriptors to `specs`. False, writing nothing, for a
// null `specs` while the table is not empty.
bool CopyDescriptors(const FilterTable& table, FilterSpec* specs);

}  // namespace tervola::filters
