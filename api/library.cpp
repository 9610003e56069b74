// What the library is made of at run time: the backends it registers with
// the door, the rule of when each serves amplifiers, and the protocol trace
// as the door's observer. Done once, when the library is loaded, before any
// export can be called.
#include "platform/backend.h"
#include "platform/observer.h"
#include "platform/platform.h"
#include "trace/trace.h"
#if defined(TERVOLA_WITH_USB)
#include "usb/usb_backend.h"
#endif
#if defined(TERVOLA_WITH_VIRTUAL_AMPLIFIER)
#include "virtual_amplifier/virtual_backend.h"
#endif

namespace tervola::api {
namespace {

std::optional<std::string> TracePath() {
  return platform::EnvironmentVariable("TERVOLA_TRACE");
}

#if !defined(TERVOLA_USB_DEFAULT_DEVICES)
#define TERVOLA_USB_DEFAULT_DEVICES ""
#endif

// USB amplifiers are named: TERVOLA_USB, or the build's default while it is
// unset, is not empty (usb/usb_backend.h).
[[maybe_unused]] bool UsbAmplifiersNamed() {
  return !platform::EnvironmentVariable("TERVOLA_USB")
              .value_or(TERVOLA_USB_DEFAULT_DEVICES)
              .empty();
}

#if defined(TERVOLA_WITH_VIRTUAL_AMPLIFIER)
// The virtual amplifier serves only when asked for: while TERVOLA_VIRTUAL
// is set (also to an empty text: one default amplifier), or a test's own
// driver is in use. A simulator must never stand in for an amplifier that
// a lab forgot to name; without it the host build has the USB amplifiers
// that are named, and the Windows DLL the kernel driver's.
bool VirtualAmplifierActive() {
  return virtual_amplifier::UsingScriptedDriver() ||
         platform::EnvironmentVariable("TERVOLA_VIRTUAL").has_value();
}
#endif

struct Composition {
  Composition() {
    // In this order the door lists USB amplifiers before virtual ones.
#if defined(TERVOLA_WITH_USB)
    platform::RegisterBackend(usb::MakeBackend(), UsbAmplifiersNamed);
#endif
#if defined(TERVOLA_WITH_VIRTUAL_AMPLIFIER)
    platform::RegisterBackend(virtual_amplifier::MakeBackend(),
                              VirtualAmplifierActive);
#endif
    platform::AddObserver(trace::MakeObserver(TracePath));
  }
};

const Composition composition;

}  // namespace
}  // namespace tervola::api
