#include "filter_selection.h"

#include <algorithm>

#include "coefficient_upload.h"
#include "transport.h"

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
  return table.SendCoefficientSet(index, [&](const CoefficientSet& set) {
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
  if (descriptors.empty()) return true;
  if (specs == nullptr) return false;
  std::copy(descriptors.begin(), descriptors.end(), specs);
  return true;
}

}  // namespace tervola::filters

using namespace tervola::filters;
using tervola::link::AsBool;

BOOL TERVOLA_CALL OM_GetNumberOfFilter(int32_t* count) {
  return AsBool(CopyCount(BandpassTable, count));
}

BOOL TERVOLA_CALL OM_GetFilterSpec(FilterSpec* specs) {
  return AsBool(CopyDescriptors(BandpassTable, specs));
}

BOOL TERVOLA_CALL OM_SetBandPass(HANDLE handle, uint8_t channel,
                                 int32_t index) {
  return AsBool(SelectFilter(BandpassTable, UploadBandpassCoefficients, handle,
                             channel, index));
}

BOOL TERVOLA_CALL OM_GetNumberOfNotch(int32_t* count) {
  return AsBool(CopyCount(NotchTable, count));
}

BOOL TERVOLA_CALL OM_GetNotchSpec(FilterSpec* specs) {
  return AsBool(CopyDescriptors(NotchTable, specs));
}

BOOL TERVOLA_CALL OM_SetNotch(HANDLE handle, uint8_t channel, int32_t index) {
  return AsBool(SelectFilter(NotchTable, UploadNotchCoefficients, handle,
                             channel, index));
}
