// A virtual driver installed as the platform's device provider for the
// length of one test, and helpers to read what went over the wire.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "protocol/driver_interface.h"
#include "protocol/request_block.h"
#include "tervola.h"
#include "virtual_amplifier/driver.h"
#include "virtual_amplifier/virtual_backend.h"
#include "wire_steps.h"

namespace tervola::testing {

using virtual_amplifier::AmplifierConfig;
using virtual_amplifier::IoRecord;
using virtual_amplifier::VirtualAmplifier;
using virtual_amplifier::VirtualDriver;

class VirtualDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    driver_ = std::make_shared<VirtualDriver>();
    virtual_amplifier::UseDriver(driver_);
  }
  void TearDown() override {
    if (handle_ != nullptr) OM_CloseDevice(&handle_);
    virtual_amplifier::UseDriver(nullptr);
  }

  // Adds the default amplifier number `number` (1-based), changed by `edit`.
  template <typename Edit>
  VirtualAmplifier& AddAmplifier(unsigned number, Edit edit) {
    AmplifierConfig config = virtual_amplifier::DefaultAmplifier(number);
    edit(config);
    return driver_->AddAmplifier(config);
  }
  VirtualAmplifier& AddAmplifier(unsigned number = 1) {
    return AddAmplifier(number, [](AmplifierConfig&) {});
  }

  // Opens the first member (adding a default amplifier if there is none)
  // without the identity checks of the open functions, and forgets the
  // traffic of the open.
  HANDLE OpenAmplifier() {
    if (driver_->amplifier_count() == 0) AddAmplifier();
    handle_ = platform::OpenInterfaceClassMember(0);
    EXPECT_NE(handle_, nullptr);
    EXPECT_NE(handle_, INVALID_HANDLE_VALUE);
    driver_->ClearRecord();
    return handle_;
  }

  // The recorded traffic as step names (wire_steps.h).
  std::vector<std::string> Traffic() const { return Steps(driver_->Record()); }
  // Every I/O control with `code`, in order.
  std::vector<IoRecord> IoControls(uint32_t code) const {
    std::vector<IoRecord> found;
    for (const IoRecord& r : driver_->Record())
      if (r.kind == IoRecord::Kind::kIoControl && r.code == code)
        found.push_back(r);
    return found;
  }
  // The decoded headers of every vendor request, in order.
  std::vector<protocol::RequestHeader> VendorRequests() const {
    std::vector<protocol::RequestHeader> headers;
    for (const IoRecord& r : IoControls(protocol::kIoctlVendorRequest))
      headers.push_back(protocol::DecodeRequestHeader(r.input.data()));
    return headers;
  }
  // The payload bytes (behind the header) of an I/O control's input block.
  static std::vector<uint8_t> Payload(const IoRecord& record) {
    return {record.input.begin() + protocol::kHeaderSize, record.input.end()};
  }
  // The payload of the first vendor request `request` that was sent.
  std::vector<uint8_t> FirstPayloadOf(uint8_t request) const {
    for (const IoRecord& r : IoControls(protocol::kIoctlVendorRequest))
      if (protocol::DecodeRequestHeader(r.input.data()).request == request)
        return Payload(r);
    ADD_FAILURE() << "no request " << int{request};
    return {};
  }

  std::shared_ptr<VirtualDriver> driver_;
  HANDLE handle_ = nullptr;
};

// `values` as the amplifier sends them in a bulk block: 32-bit floats,
// little-endian.
inline std::vector<uint8_t> Floats(std::initializer_list<float> values) {
  std::vector<uint8_t> bytes(4 * values.size());
  size_t i = 0;
  for (float v : values) protocol::StoreF32(bytes.data() + 4 * i++, v);
  return bytes;
}

}  // namespace tervola::testing
