// The virtual amplifier as a backend of the door (platform/backend.h).
//
// It is active while TERVOLA_VIRTUAL is set, also to an empty text (one
// default amplifier), or while a test's own driver is in use (UseDriver),
// and never otherwise: without it the host build has
// only the USB amplifiers that are named, and the Windows DLL the kernel
// driver's.
#pragma once

#include <memory>

#include "platform/backend.h"
#include "virtual_amplifier/driver.h"

namespace tervola::virtual_amplifier {

// The backend to register with the door: it serves members from the driver
// in use (UseDriver), by default one that follows TERVOLA_VIRTUAL.
std::shared_ptr<platform::Backend> MakeBackend();

// Serves members from `driver` from now on (tests script their own); null
// returns to the driver that follows the environment.
void UseDriver(std::shared_ptr<VirtualDriver> driver);

}  // namespace tervola::virtual_amplifier
