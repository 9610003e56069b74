#include "file_sink.h"

#include <algorithm>
#include <ctime>

namespace tervola::tool {

FileSink::FileSink(std::unique_ptr<BiosignalFile> file, uint64_t scans_wanted)
    : file_(std::move(file)), scans_wanted_(scans_wanted) {}

bool FileSink::Open(const session::SessionInfo& info, std::string* error) {
  (void)error;
  rate_ = info.sample_rate;
  values_per_scan_ = info.values_per_scan;
  return true;
}

bool FileSink::Write(const session::Block& block, std::string* error) {
  if (!started_) {
    // The header's start time is that of the first block taken.
    file_->SetStartTime(static_cast<int64_t>(std::time(nullptr)));
    first_scan_ = block.first_scan;
    started_ = true;
    for (const session::Marker& marker : early_) Annotate(marker);
    early_.clear();
  } else {
    lost_ += block.lost_before;
  }
  const size_t wanted = static_cast<size_t>(
      std::min<uint64_t>(block.scans, scans_wanted_ - taken_));
  // A file that falls behind ends the recording; its reason stays with
  // write_error() for the command to tell beside what the file kept.
  (void)error;
  if (!file_->Append(block.values, wanted, values_per_scan_, &write_error_))
    return false;
  taken_ += wanted;
  return taken_ < scans_wanted_;
}

void FileSink::Annotate(const session::Marker& marker) {
  const double onset =
      marker.scan > first_scan_
          ? static_cast<double>(marker.scan - first_scan_) / rate_
          : 0.0;
  file_->Annotate(onset, -1, marker.text);
}

void FileSink::Mark(const session::Marker& marker) {
  if (started_)
    Annotate(marker);
  else
    early_.push_back(marker);
}

bool FileSink::Close(const session::SessionEnd& end, std::string* error) {
  (void)end;
  closed_ = true;
  if (!started_) return true;  // the caller discards a file never begun
  return file_->Close(error);
}

}  // namespace tervola::tool
