// The virtual amplifier as a backend of the door (platform/backend.h).
//
// It is active while TERVOLA_VIRTUAL is set to a non-empty text. On the
// host build it is also active, with one default amplifier, while no USB
// amplifiers are named (TERVOLA_USB, or the build's default when that is
// unset); in the Windows DLL the kernel driver serves the members
// otherwise.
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
