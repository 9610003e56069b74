// The file writer as a sink of the acquisition session: one BDF+ or EDF+
// file from the first block it is handed, markers as annotations. `tervola
// record` and the recordings of `tervola view` write through it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "biosignal_file.h"
#include "session/session.h"

namespace tervola::tool {

class FileSink : public session::Sink {
 public:
  // Takes at most `scans_wanted` scans, then ends the session.
  explicit FileSink(std::unique_ptr<BiosignalFile> file,
                    uint64_t scans_wanted = UINT64_MAX);

  bool Open(const session::SessionInfo& info, std::string* error) override;
  bool Write(const session::Block& block, std::string* error) override;
  void Mark(const session::Marker& marker) override;
  bool Close(const session::SessionEnd& end, std::string* error) override;
  bool records() const override { return true; }

  BiosignalFile& file() { return *file_; }
  uint64_t taken() const { return taken_; }
  // Scans lost while the file was written.
  uint64_t lost() const { return lost_; }
  // Why the file stopped taking scans, or empty.
  const std::string& write_error() const { return write_error_; }
  bool closed() const { return closed_; }

 private:
  void Annotate(const session::Marker& marker);

  std::unique_ptr<BiosignalFile> file_;
  uint64_t scans_wanted_;
  int rate_ = 1;
  size_t values_per_scan_ = 0;
  bool started_ = false;
  uint64_t first_scan_ = 0;
  uint64_t taken_ = 0;
  uint64_t lost_ = 0;
  std::vector<session::Marker> early_;  // before the first block
  std::string write_error_;
  bool closed_ = false;
};

}  // namespace tervola::tool
