// The recorded traffic as a list of short step names, so that a test can
// state the expected order of requests in one line: a vendor request is its
// code ("F7"), the other I/O controls are "size", "bulk", "reset", "port",
// and "cancel" is a cancel of a pending read. Completions are not steps.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "protocol/driver_interface.h"
#include "protocol/request_block.h"
#include "virtual_amplifier/io_record.h"

namespace tervola::testing {

inline std::string StepName(const virtual_amplifier::IoRecord& record) {
  using Kind = virtual_amplifier::IoRecord::Kind;
  switch (record.kind) {
    case Kind::kOpen:
      return "open";
    case Kind::kClose:
      return "close";
    case Kind::kCancel:
      return "cancel";
    case Kind::kCompletion:
      return "done";
    case Kind::kIoControl:
      break;
  }
  switch (record.code) {
    case protocol::kIoctlVendorRequest: {
      char code[4];
      std::snprintf(code, sizeof code, "%02X",
                    record.input.size() > protocol::kOffsetRequest
                        ? record.input[protocol::kOffsetRequest]
                        : 0);
      return code;
    }
    case protocol::kIoctlTransferSize:
      return "size";
    case protocol::kIoctlBulkRead:
      return "bulk";
    case protocol::kIoctlPipeReset:
      return "reset";
    case protocol::kIoctlPortQuery:
      return "port";
  }
  return "?";
}

inline std::vector<std::string> Steps(
    const std::vector<virtual_amplifier::IoRecord>& record) {
  std::vector<std::string> steps;
  for (const auto& r : record)
    if (r.kind != virtual_amplifier::IoRecord::Kind::kCompletion)
      steps.push_back(StepName(r));
  return steps;
}

}  // namespace tervola::testing
