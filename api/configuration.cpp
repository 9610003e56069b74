// Channels, derivations, mode, groups, generator, switches, the scaling
// store and the generic command entry point.
#include "api/facade.h"
#include "config/channels.h"
#include "config/controller.h"
#include "config/mode.h"
#include "config/switches.h"

using namespace tervola;
using api::HandleRule;

// The pointer and count are passed on together untested; checking them is left to
// config::SetChannels.
BOOL TERVOLA_CALL OM_SetChannels(HANDLE handle, const uint8_t* channels,
                                 uint8_t count) {
  return api::Run(handle, HandleRule::kRefuseInvalid,
                  [&] { return config::SetChannels(handle, channels, count); });
}

// The map arrives by value, so there is no pointer to test and the core works on a copy of the
// caller's 16 entries.
BOOL TERVOLA_CALL OM_SetBipolar(HANDLE handle, ChannelMap16 partners) {
  return api::Run(handle, HandleRule::kRefuseInvalid,
                  [&] { return config::SetBipolar(handle, partners); });
}

BOOL TERVOLA_CALL OM_SetDRLChannel(HANDLE handle, ChannelMap16 drl) {
  return api::Run(handle, HandleRule::kRefuseInvalid,
                  [&] { return config::SetDrlChannels(handle, drl); });
}

// The handle is judged before the mode: -1 with mode 9 records the invalid handle code, not the
// invalid mode code.
BOOL TERVOLA_CALL OM_SetMode(HANDLE handle, uint8_t mode) {
  return api::Run(handle, HandleRule::kRefuseInvalidCode,
                  [&] { return config::SetMode(handle, mode); });
}

BOOL TERVOLA_CALL OM_GetMode(HANDLE handle, uint8_t* mode) {
  return api::Run(handle, HandleRule::kRefuseInvalidCode, [&] {
    // The null test must stay first, because && then keeps the null pointer from being
    // dereferenced and no request is sent.
    return mode != nullptr && config::ReadMode(handle, *mode);
  });
}

BOOL TERVOLA_CALL OM_SetGround(HANDLE handle, GroupFlags groups) {
  return api::Run(handle, HandleRule::kRefuseInvalidCode,
                  [&] { return config::SetGround(handle, groups); });
}

BOOL TERVOLA_CALL OM_SetReference(HANDLE handle, GroupFlags groups) {
  return api::Run(handle, HandleRule::kRefuseInvalidCode,
                  [&] { return config::SetReference(handle, groups); });
}

// The handle rule precedes the pointer test, so -1 with null groups still records the handle code,
// while a null pointer alone records nothing.
BOOL TERVOLA_CALL OM_GetGround(HANDLE handle, GroupFlags* groups) {
  return api::Run(handle, HandleRule::kRefuseInvalidCode, [&] {
    return groups != nullptr && config::ReadGround(handle, *groups);
  });
}

BOOL TERVOLA_CALL OM_GetReference(HANDLE handle, GroupFlags* groups) {
  return api::Run(handle, HandleRule::kRefuseInvalidCode, [&] {
    return groups != nullptr && config::ReadReference(handle, *groups);
  });
}

BOOL TERVOLA_CALL OM_SetDAC(HANDLE handle, DacSettings dac) {
  return api::Run(handle, HandleRule::kRefuseInvalidCode,
                  [&] { return config::SetGenerator(handle, dac); });
}

// The value is reduced to a boolean, so 1, 2 and 255 all switch the output on. The output number
// is passed unchanged for the core to check.
BOOL TERVOLA_CALL OM_SetDigitalOut(HANDLE handle, uint8_t output,
                                   uint8_t value) {
  return api::Run(handle, HandleRule::kRefuseInvalid, [&] {
    return config::SetDigitalOut(handle, output, value != 0);
  });
}

BOOL TERVOLA_CALL OM_GetDigitalIO(HANDLE handle, DigitalIOState* state) {
  return api::Run(handle, HandleRule::kRefuseInvalid, [&] {
    return state != nullptr && config::ReadDigitalIO(handle, *state);
  });
}

// The byte is passed on as it is, not reduced to 0 or 1 as in OM_SetDigitalOut.
BOOL TERVOLA_CALL OM_EnableTriggerLine(HANDLE handle, uint8_t enable) {
  return api::Run(handle, HandleRule::kRefuseInvalidCode,
                  [&] { return config::EnableTriggerLine(handle, enable); });
}

// Run is still needed with kAny: it stops exceptions from crossing the C interface.
BOOL TERVOLA_CALL OM_EnableSC(HANDLE handle, uint16_t value) {
  // No handle rule of its own: the transport refuses -1, without a code.
  return api::Run(handle, HandleRule::kAny,
                  [&] { return config::EnableSc(handle, value); });
}

BOOL TERVOLA_CALL OM_SetSlave(HANDLE handle, uint8_t value) {
  return api::Run(handle, HandleRule::kRefuseInvalidCode,
                  [&] { return config::SetSlave(handle, value); });
}

// The rule here refuses null instead of -1, so -1 with a valid table goes on to
// config::StoreScale.
BOOL TERVOLA_CALL OM_SetScale(HANDLE handle, const ScaleTable* table) {
  return api::Run(handle, HandleRule::kRefuseNull, [&] {
    return table != nullptr && config::StoreScale(handle, *table);
  });
}

// The same handle rule as OM_SetScale; a null table fails before any request.
BOOL TERVOLA_CALL OM_GetScale(HANDLE handle, ScaleTable* table) {
  return api::Run(handle, HandleRule::kRefuseNull, [&] {
    return table != nullptr && config::ReadScale(handle, *table);
  });
}

// The handle lies inside arguments, so no handle rule can be applied here; checking it falls to
// the command that is run. The count goes along so that the core can tell how many entries exist.
BOOL TERVOLA_CALL OM_VR(int32_t count, void** arguments, int32_t /*reserved1*/,
                        int32_t /*reserved2*/) {
  return api::Run([&] { return config::RunVendorCommand(count, arguments); });
}
