// Default virtual amplifiers at ports 1, 2, ... (one, on the virtual clock,
// unless asked otherwise), installed as the platform's device provider for the
// length of a benchmark, without the I/O record (which would grow with every
// call measured).
#pragma once

#include <memory>

#include "platform/platform.h"
#include "tervola.h"
#include "virtual_amplifier/driver.h"
#include "virtual_amplifier/virtual_backend.h"

namespace tervola::benchmarks {

class VirtualSession {
 public:
  explicit VirtualSession(virtual_amplifier::StreamClock clock =
                              virtual_amplifier::StreamClock::kVirtual,
                          unsigned amplifiers = 1) {
    virtual_amplifier::DriverConfig driver_config;
    driver_config.keep_record = false;
    for (unsigned port = 1; port <= amplifiers; ++port) {
      virtual_amplifier::AmplifierConfig config =
          virtual_amplifier::DefaultAmplifier(port);
      config.clock = clock;
      driver_config.amplifiers.push_back(config);
    }
    driver_ = std::make_shared<virtual_amplifier::VirtualDriver>(driver_config);
    virtual_amplifier::UseDriver(driver_);
  }
  ~VirtualSession() { virtual_amplifier::UseDriver(nullptr); }
  VirtualSession(const VirtualSession&) = delete;
  VirtualSession& operator=(const VirtualSession&) = delete;

  virtual_amplifier::VirtualDriver& driver() { return *driver_; }

 private:
  std::shared_ptr<virtual_amplifier::VirtualDriver> driver_;
};

}  // namespace tervola::benchmarks
