// What the library is made of at run time: the backends it registers with
// the door and the protocol trace as the door's observer. Done once, when
// the library is loaded, before any export can be called.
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

struct Composition {
  Composition() {
    // In this order the door lists USB amplifiers before virtual ones.
#if defined(TERVOLA_WITH_USB)
    platform::RegisterBackend(usb::MakeBackend());
#endif
#if defined(TERVOLA_WITH_VIRTUAL_AMPLIFIER)
    platform::RegisterBackend(virtual_amplifier::MakeBackend());
#endif
    platform::SetObserver(trace::MakeObserver(TracePath));
  }
};

const Composition composition;

}  // namespace
}  // namespace tervola::api
