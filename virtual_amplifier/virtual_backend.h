// The virtual amplifier as a backend of the door (platform/backend.h).
// When it is active is the library's composition's to say
// (api/library.cpp).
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

// Whether a driver of a test's own is in use, which asks for the virtual
// amplifier as plainly as TERVOLA_VIRTUAL does. Does not block.
bool UsingScriptedDriver();

}  // namespace tervola::virtual_amplifier
