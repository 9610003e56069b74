// Tests of the built library through its public interface only. The
// virtual amplifier is configured through TERVOLA_VIRTUAL, and the wire is
// read back from its record file, so the same tests run against
// libtervola.so and against TERVOLA.DLL.
//
// Built with TERVOLA_PUBLIC_OVER_USB, the same amplifiers are reached over
// the library's USB backend instead: emulated at the USB boundary
// (tests/usb/emulated_amplifier.h), named by TERVOLA_USB, with the record
// written by the emulation's virtual amplifier.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tervola.h"
#include "virtual_amplifier/io_record.h"
#if defined(TERVOLA_PUBLIC_OVER_USB)
#include <memory>

#include "emulated_amplifier.h"
#endif

namespace tervola::public_testing {

using virtual_amplifier::IoRecord;

inline void SetEnvironment(const char* name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name, value.c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

class PublicTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (HANDLE& handle : opened_)
      if (handle != nullptr) OM_CloseDevice(&handle);
  }

  // Replaces the virtual amplifiers with those of `settings` (see the
  // virtual amplifier's configuration keys), recording into a fresh file.
  // Takes effect at the next open, when no amplifier is open.
  void Configure(const std::string& settings) {
    static int serial = 0;
    record_path_ = (std::filesystem::temp_directory_path() /
                    ("tervola-record-" + std::to_string(Pid()) + "-" +
                     std::to_string(serial++) + ".log"))
                       .string();
    // The record is appended to: a file an earlier process of the same id
    // left there must go.
    std::error_code ignored;
    std::filesystem::remove(record_path_, ignored);
#if defined(TERVOLA_PUBLIC_OVER_USB)
    // Real time: the library's waits follow the USB backend's clock.
    emulated_.reset();
    emulated_ = std::make_unique<usb_testing::EmulatedAmplifiers>(
        settings + ";record=" + record_path_);
    SetEnvironment("TERVOLA_USB", usb_testing::kDeviceIds);
#else
    SetEnvironment("TERVOLA_VIRTUAL",
                   settings + ";timescale=0.01;record=" + record_path_);
#endif
  }

  HANDLE Open(int32_t port = 1) {
    HANDLE handle = OM_OpenDevice(port);
    if (handle != nullptr) opened_.push_back(handle);
    return handle;
  }

  // What the library asked of the driver, in order: the record without the
  // completions of overlapped requests.
  std::vector<IoRecord> Record() const {
    std::vector<IoRecord> asked;
    for (IoRecord& r : virtual_amplifier::ReadRecordFile(record_path_))
      if (r.kind != IoRecord::Kind::kCompletion) asked.push_back(std::move(r));
    return asked;
  }

  static uint16_t LastCode(std::string* text = nullptr) {
    uint16_t code = 0;
    char message[54];
    OM_GetLastError(&code, message);
    if (text) *text = message;
    return code;
  }

 private:
  static long Pid() {
#ifdef _WIN32
    return static_cast<long>(GetCurrentProcessId());
#else
    return static_cast<long>(getpid());
#endif
  }

  std::string record_path_;
  std::vector<HANDLE> opened_;
#if defined(TERVOLA_PUBLIC_OVER_USB)
  std::unique_ptr<usb_testing::EmulatedAmplifiers> emulated_;
#endif
};

}  // namespace tervola::public_testing
