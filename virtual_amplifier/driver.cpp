#include "virtual_amplifier/driver.h"

#include <cstdio>

#include "platform/platform.h"

namespace tervola::virtual_amplifier {

using platform::IoStatus;

// The handle side of one opened member.
class VirtualDriver::MemberHandle final : public platform::BackendDevice {
 public:
  MemberHandle(std::shared_ptr<VirtualDriver> driver, uint32_t member)
      : driver_(std::move(driver)), member_(member) {}

  IoStatus IoControl(uint32_t code, const void* input, uint32_t input_size,
                     void* output, uint32_t output_size,
                     OVERLAPPED* overlapped) override {
    std::lock_guard lock(driver_->mutex_);
    IoRecord record;
    record.member = member_;
    record.code = code;
    const auto* in = static_cast<const uint8_t*>(input);
    if (in != nullptr && driver_->Recording())
      record.input.assign(in, in + input_size);
    record.output_size = output_size;
    record.overlapped = overlapped != nullptr;
    const uint64_t number = driver_->io_controls_++;
    IoStatus status = IoStatus::kFailed;
    if (closed_) {
      status = IoStatus::kFailed;
    } else if (driver_->failing_io_control_ == number) {
      status = IoStatus::kFailed;
    } else {
      driver_->executing_io_control_ = true;
      status = driver_->amplifiers_[member_]->IoControl(
          code, in, input_size, static_cast<uint8_t*>(output), output_size,
          overlapped);
      driver_->executing_io_control_ = false;
    }
    record.succeeded = status != IoStatus::kFailed;
    if (status == IoStatus::kCompleted && overlapped == nullptr &&
        output != nullptr && driver_->Recording()) {
      const auto* out = static_cast<const uint8_t*>(output);
      record.output.assign(out, out + output_size);
    }
    driver_->Log(std::move(record));
    for (IoRecord& completion : driver_->completions_during_io_control_)
      driver_->Log(std::move(completion));
    driver_->completions_during_io_control_.clear();
    return status;
  }

  bool Cancel(OVERLAPPED* overlapped) override {
    std::lock_guard lock(driver_->mutex_);
    IoRecord record;
    record.kind = IoRecord::Kind::kCancel;
    record.member = member_;
    record.succeeded =
        !closed_ &&
        driver_->amplifiers_[member_]->CancelPendingReads(overlapped);
    driver_->Log(record);
    return record.succeeded;
  }

  bool Close() override {
    std::lock_guard lock(driver_->mutex_);
    if (closed_) return false;
    closed_ = true;
    VirtualAmplifier& amp = *driver_->amplifiers_[member_];
    amp.EndPendingReads(nullptr);
    amp.open_ = false;
    IoRecord record;
    record.kind = IoRecord::Kind::kClose;
    record.member = member_;
    driver_->Log(record);
    return true;
  }

 private:
  std::shared_ptr<VirtualDriver> driver_;
  const uint32_t member_;
  bool closed_ = false;
};

VirtualDriver::VirtualDriver(DriverConfig config) { Configure(config); }

std::shared_ptr<VirtualDriver> VirtualDriver::FollowingEnvironment() {
  auto driver = std::make_shared<VirtualDriver>();
  driver->follows_environment_ = true;
  std::lock_guard lock(driver->mutex_);
  driver->ReloadFromEnvironmentIfIdle();
  return driver;
}

bool VirtualDriver::Configure(const DriverConfig& config) {
  timed_actions_.Clear();
  amplifiers_.clear();
  for (const AmplifierConfig& amp : config.amplifiers) {
    amplifiers_.push_back(
        std::make_unique<VirtualAmplifier>(amp, timed_actions_, time_scale_));
    Adopt(*amplifiers_.back(), amplifiers_.size() - 1);
  }
  failing_io_control_ = config.failing_io_control;
  time_scale_ = config.time_scale;
  record_path_ = config.record_path;
  keep_record_ = config.keep_record;
  record_.clear();
  io_controls_ = 0;
  // Opened once, for the life of this configuration; every record is
  // written through at once, so that a reader sees it.
  record_file_.reset();
  if (record_path_.empty()) return true;
  record_file_ = std::make_unique<platform::SettingFile>(
      record_path_, platform::SettingFile::Access::kAppend, kMaxRecordFileSize);
  if (record_file_->is_open()) return true;
  record_file_.reset();
  return false;
}

void VirtualDriver::ReloadFromEnvironmentIfIdle() {
  if (!follows_environment_) return;
  for (const auto& amp : amplifiers_)
    if (amp->open_) return;
  std::string text =
      platform::EnvironmentVariable("TERVOLA_VIRTUAL").value_or("");
  if (environment_text_ && text == *environment_text_) return;
  environment_text_ = text;
  std::string error;
  DriverConfig config = DriverConfigFromEnvironment(&error);
  if (error.empty() && !Configure(config))
    error = "record=" + config.record_path +
            ": cannot be written (a new file, or a regular file to append to)";
  if (error.empty()) return;
  // A development tool's settings: say once why none of them counts, and
  // offer no amplifier rather than one that is not what was asked for.
  std::fprintf(stderr, "tervola: TERVOLA_VIRTUAL refused: %s\n", error.c_str());
  Configure(DriverConfig{});
}

VirtualAmplifier& VirtualDriver::AddAmplifier(AmplifierConfig config) {
  std::lock_guard lock(mutex_);
  amplifiers_.push_back(std::make_unique<VirtualAmplifier>(
      std::move(config), timed_actions_, time_scale_));
  Adopt(*amplifiers_.back(), amplifiers_.size() - 1);
  return *amplifiers_.back();
}

void VirtualDriver::Adopt(VirtualAmplifier& amp, size_t index) {
  amp.driver_ = this;
  amp.member_ = static_cast<uint32_t>(index);
}

VirtualAmplifier& VirtualDriver::amplifier(size_t index) {
  std::lock_guard lock(mutex_);
  return *amplifiers_.at(index);
}

size_t VirtualDriver::amplifier_count() {
  std::lock_guard lock(mutex_);
  return amplifiers_.size();
}

void VirtualDriver::FailIoControl(uint64_t number) {
  std::lock_guard lock(mutex_);
  failing_io_control_ = number;
}

void VirtualDriver::SetTimeScale(double scale) {
  std::lock_guard lock(mutex_);
  time_scale_ = scale;
}

double VirtualDriver::TimeScale() const {
  std::lock_guard lock(mutex_);
  return time_scale_;
}

std::vector<IoRecord> VirtualDriver::Record() {
  std::lock_guard lock(mutex_);
  return record_;
}

void VirtualDriver::ClearRecord() {
  std::lock_guard lock(mutex_);
  record_.clear();
}

uint64_t VirtualDriver::io_control_count() {
  std::lock_guard lock(mutex_);
  return io_controls_;
}

void VirtualDriver::Log(IoRecord record) {
  if (record_file_) {
    const std::string line = FormatRecord(record) + '\n';
    if (!record_file_->Append(line.data(), line.size()))
      record_file_.reset();  // full, or failing: the record stops there
  }
  if (keep_record_) record_.push_back(std::move(record));
}

void VirtualDriver::LogCompletion(IoRecord record) {
  if (executing_io_control_)
    completions_during_io_control_.push_back(std::move(record));
  else
    Log(std::move(record));
}

platform::OpenOutcome VirtualDriver::OpenMember(
    uint32_t index, std::shared_ptr<platform::BackendDevice>& device) {
  using platform::OpenOutcome;
  std::lock_guard lock(mutex_);
  ReloadFromEnvironmentIfIdle();
  if (index >= amplifiers_.size()) return OpenOutcome::kNoMember;
  VirtualAmplifier& amp = *amplifiers_[index];
  IoRecord record;
  record.kind = IoRecord::Kind::kOpen;
  record.member = index;
  record.succeeded = !amp.open_ && !amp.unplugged_;
  Log(record);
  if (!record.succeeded) return OpenOutcome::kOpenFailed;
  amp.open_ = true;
  device = std::make_shared<MemberHandle>(shared_from_this(), index);
  return OpenOutcome::kOpened;
}

}  // namespace tervola::virtual_amplifier
