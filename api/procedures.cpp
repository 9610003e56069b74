// The measurement procedures.
#include "api/facade.h"
#include "procedures/calibration.h"
#include "procedures/impedance.h"

using namespace tervola;
using api::HandleRule;

BOOL TERVOLA_CALL OM_GetImpedance(HANDLE handle, uint8_t electrode,
                                  double* impedance) {
  return api::Run(handle, HandleRule::kRefuseInvalid, [&] {
    // Tested first, so a null pointer fails before the measurement reconfigures the amplifier.
    return impedance != nullptr &&
           procedures::MeasureImpedance(handle, electrode, *impedance);
  });
}

BOOL TERVOLA_CALL OM_Calibrate(HANDLE handle, ScaleTable* table) {
  return api::Run(handle, HandleRule::kRefuseInvalid, [&] {
    // The null test guards the dereference and spares the caller a calibration of several seconds
    // whose result would have nowhere to go.
    return table != nullptr && procedures::Calibrate(handle, *table);
  });
}
