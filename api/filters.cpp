// The filter catalogues and filter selection.
#include "api/facade.h"
#include "filters/coefficient_upload.h"
#include "filters/filter_selection.h"

using namespace tervola;
using namespace tervola::filters;

BOOL TERVOLA_CALL OM_GetNumberOfFilter(int32_t* count) {
  return api::Run([&] { return CopyCount(BandpassTable, count); });
}

// There is no size argument, so the caller must provide the room: at 20 bytes a descriptor, 3
// filters need 60 bytes.
BOOL TERVOLA_CALL OM_GetFilterSpec(FilterSpec* specs) {
  return api::Run([&] { return CopyDescriptors(BandpassTable, specs); });
}

BOOL TERVOLA_CALL OM_SetBandPass(HANDLE handle, uint8_t channel,
                                 int32_t index) {
  // The index is checked before the handle (the upload's own rule).
  return api::Run([&] {
    // The catalogue and the upload function must be of the same kind, or an index from one
    // catalogue would be sent as the other kind of filter.
    return SelectFilter(BandpassTable, UploadBandpassCoefficients, handle,
                        channel, index);
  });
}

BOOL TERVOLA_CALL OM_GetNumberOfNotch(int32_t* count) {
  return api::Run([&] { return CopyCount(NotchTable, count); });
}

BOOL TERVOLA_CALL OM_GetNotchSpec(FilterSpec* specs) {
  return api::Run([&] { return CopyDescriptors(NotchTable, specs); });
}

// Uses the Run without a handle for the same reason as OM_SetBandPass: an index outside the
// catalogue with handle -1 must fail without a code.
BOOL TERVOLA_CALL OM_SetNotch(HANDLE handle, uint8_t channel, int32_t index) {
  return api::Run([&] {
    return SelectFilter(NotchTable, UploadNotchCoefficients, handle, channel,
                        index);
  });
}
