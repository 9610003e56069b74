/*
 * Keeps a table of virtual amplifiers and serves them as handles. OpenMember finds an amplifier by
 * index and hands out a MemberHandle, which passes I/O controls and cancels on under the
 * amplifier's lock and logs how each one ended. Configure builds the table, the sync cable and the
 * record from a DriverConfig; a driver that follows the environment goes through it again at an
 * open, provided no amplifier is open. Log takes the record's lock itself, so its callers may hold
 * the driver's and the amplifier's locks but not that one.
 */
#include "virtual_amplifier/driver.h"

#include <cstdio>

#include "platform/platform.h"

namespace tervola::virtual_amplifier {

using platform::IoStatus;

// The handle side of one opened member. It holds its amplifier, so that a
// call on a handle never finds it gone.
class VirtualDriver::MemberHandle final : public platform::BackendDevice {
 public:
  MemberHandle(std::shared_ptr<VirtualDriver> driver,
               std::shared_ptr<VirtualAmplifier> amplifier)
      : driver_(std::move(driver)), amp_(std::move(amplifier)) {}

  IoStatus IoControl(uint32_t code, const void* input, uint32_t input_size,
                     void* output, uint32_t output_size,
                     OVERLAPPED* overlapped) override {
    // The number is drawn before the amplifier's lock is taken and counts calls on closed handles
    // too. It starts at 0, so FailIoControl(2) on a fresh driver rejects the third call.
    const uint64_t number = driver_->io_controls_.fetch_add(1);
    const bool recording = driver_->Recording();
    IoRecord record;
    record.member = amp_->member_;
    record.code = code;
    const auto* in = static_cast<const uint8_t*>(input);
    // Copied before the request runs, so that the record shows what was sent even if input and
    // output share a buffer.
    if (in != nullptr && recording) record.input.assign(in, in + input_size);
    record.output_size = output_size;
    record.overlapped = overlapped != nullptr;
    std::lock_guard lock(amp_->mutex_);
    IoStatus status = IoStatus::kFailed;
    // A closed handle or the chosen number keeps the call from the amplifier, but it is still
    // logged, as failed.
    if (!closed_ && driver_->failing_io_control_.load() != number) {
      amp_->executing_io_control_ = true;
      status =
          amp_->IoControl(code, in, input_size, static_cast<uint8_t*>(output),
                          output_size, overlapped);
      amp_->executing_io_control_ = false;
    }
    record.succeeded = status != IoStatus::kFailed;
    // A call with an OVERLAPPED may have no data yet, so output is recorded only for calls that
    // finished on the spot.
    if (status == IoStatus::kCompleted && overlapped == nullptr &&
        output != nullptr && recording) {
      const auto* out = static_cast<const uint8_t*>(output);
      record.output.assign(out, out + output_size);
    }
    driver_->Log(std::move(record));
    // Completions gathered while the request ran are logged after it, so that the record shows a
    // request before the reads it completed.
    for (IoRecord& completion : amp_->completions_during_io_control_)
      driver_->Log(std::move(completion));
    // The elements were moved from; left in place they would be logged again by the next I/O
    // control.
    amp_->completions_during_io_control_.clear();
    return status;
  }

  bool Cancel(OVERLAPPED* overlapped) override {
    std::lock_guard lock(amp_->mutex_);
    IoRecord record;
    record.kind = IoRecord::Kind::kCancel;
    record.member = amp_->member_;
    // On a closed handle nothing is cancelled, and the attempt is logged as failed.
    record.succeeded = !closed_ && amp_->CancelPendingReads(overlapped);
    driver_->Log(record);
    return record.succeeded;
  }

  bool Close() override {
    // The driver's lock is needed because open_ changes here: ReloadFromEnvironmentIfIdle reads
    // open_ under that lock without taking the amplifier's.
    std::lock_guard table_lock(driver_->mutex_);
    std::lock_guard lock(amp_->mutex_);
    // A second close fails without a record, so each handle logs at most one close.
    if (closed_) return false;
    closed_ = true;
    amp_->EndPendingReads(nullptr);
    amp_->open_ = false;
    IoRecord record;
    record.kind = IoRecord::Kind::kClose;
    record.member = amp_->member_;
    driver_->Log(record);
    return true;
  }

 private:
  std::shared_ptr<VirtualDriver> driver_;
  const std::shared_ptr<VirtualAmplifier> amp_;
  bool closed_ = false;  // under the amplifier's lock
};

VirtualDriver::VirtualDriver(DriverConfig config) { Configure(config); }

std::shared_ptr<VirtualDriver> VirtualDriver::FollowingEnvironment() {
  auto driver = std::make_shared<VirtualDriver>();
  driver->follows_environment_ = true;
  std::lock_guard lock(driver->mutex_);
  driver->ReloadFromEnvironmentIfIdle();
  return driver;
}

// Runs with the driver's lock held, except from the constructor, when no one else can reach the
// driver yet.
bool VirtualDriver::Configure(const DriverConfig& config) {
  // The amplifiers configured away do nothing more: no later action, no
  // record (a closed handle may still hold one).
  for (const auto& amp : amplifiers_) {
    std::lock_guard lock(amp->mutex_);
    amp->timed_actions_.Clear();
    amp->driver_ = nullptr;
  }
  amplifiers_.clear();
  time_scale_ = config.time_scale;
  for (const AmplifierConfig& amp : config.amplifiers) {
    // The amplifier keeps a reference to time_scale_ rather than its value, so a later
    // SetTimeScale reaches it without a lock.
    amplifiers_.push_back(std::make_shared<VirtualAmplifier>(amp, time_scale_));
    Adopt(*amplifiers_.back(), amplifiers_.size() - 1);
  }
  // The first index listed drives the cable and the others follow: {1, 0} makes amplifier 1 the
  // driver and 0 a follower. An index outside the table throws from at().
  if (!config.sync_cable.empty()) {
    auto cable = std::make_shared<SyncCable>();
    for (size_t i = 0; i < config.sync_cable.size(); ++i)
      amplifiers_.at(config.sync_cable[i])->ConnectCable(cable, i == 0);
  }
  failing_io_control_ = config.failing_io_control.value_or(kNoFailingIoControl);
  io_controls_ = 0;
  std::lock_guard record_lock(record_mutex_);
  keep_record_ = config.keep_record;
  record_.clear();
  // Opened once, for the life of this configuration; every record is
  // written through at once, so that a reader sees it.
  record_file_.reset();
  if (config.record_path.empty()) return true;
  record_file_ = std::make_unique<platform::SettingFile>(
      config.record_path, platform::SettingFile::Access::kAppend,
      kMaxRecordFileSize);
  if (record_file_->is_open()) return true;
  record_file_.reset();
  return false;
}

void VirtualDriver::ReloadFromEnvironmentIfIdle() {
  if (!follows_environment_) return;
  // One open amplifier puts the rebuild off; a changed text is then picked up by the first open
  // that finds them all closed.
  for (const auto& amp : amplifiers_)
    if (amp->open_) return;
  std::string text =
      platform::EnvironmentVariable("TERVOLA_VIRTUAL").value_or("");
  // An unset variable reads as empty text. The optional tells that from never having configured,
  // so the first call always goes on.
  if (environment_text_ && text == *environment_text_) return;
  // Remembered before it is parsed, so that a refused text is reported once and not at every open.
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
  // Also replaces what the Configure above built when only the record file could not be opened.
  Configure(DriverConfig{});
}

// The table holds pointers, so the returned reference survives further additions; it ends with a
// reconfiguration unless a handle still holds the amplifier.
VirtualAmplifier& VirtualDriver::AddAmplifier(AmplifierConfig config) {
  std::lock_guard lock(mutex_);
  amplifiers_.push_back(
      std::make_shared<VirtualAmplifier>(std::move(config), time_scale_));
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
  failing_io_control_ = number;
}

void VirtualDriver::SetTimeScale(double scale) { time_scale_ = scale; }

double VirtualDriver::TimeScale() const { return time_scale_; }

std::vector<IoRecord> VirtualDriver::Record() {
  std::lock_guard lock(record_mutex_);
  return record_;
}

void VirtualDriver::ClearRecord() {
  std::lock_guard lock(record_mutex_);
  record_.clear();
}

uint64_t VirtualDriver::io_control_count() { return io_controls_; }

// Lets IoControl skip copying input and output when neither the memory record nor the file would
// keep them.
bool VirtualDriver::Recording() const {
  std::lock_guard lock(record_mutex_);
  return keep_record_ || record_file_ != nullptr;
}

void VirtualDriver::Log(IoRecord record) {
  std::lock_guard lock(record_mutex_);
  // The file comes first, because the move into record_ below empties the record.
  if (record_file_) {
    const std::string line = FormatRecord(record) + '\n';
    if (!record_file_->Append(line.data(), line.size()))
      record_file_.reset();  // full, or failing: the record stops there
  }
  if (keep_record_) record_.push_back(std::move(record));
}

platform::OpenOutcome VirtualDriver::OpenMember(
    uint32_t index, std::shared_ptr<platform::BackendDevice>& device) {
  using platform::OpenOutcome;
  std::lock_guard lock(mutex_);
  // Done before the index is checked, so that the index is judged against the table the current
  // text asks for.
  ReloadFromEnvironmentIfIdle();
  if (index >= amplifiers_.size()) return OpenOutcome::kNoMember;
  const std::shared_ptr<VirtualAmplifier>& amp = amplifiers_[index];
  std::lock_guard amplifier_lock(amp->mutex_);
  IoRecord record;
  record.kind = IoRecord::Kind::kOpen;
  record.member = index;
  // An amplifier already open or unplugged refuses, and the refusal is logged; an index outside
  // the table returned above without a record.
  record.succeeded = !amp->open_ && !amp->unplugged_;
  Log(record);
  if (!record.succeeded) return OpenOutcome::kOpenFailed;
  amp->open_ = true;
  // shared_from_this needs the driver itself to be owned by a shared_ptr; the handle then keeps
  // both driver and amplifier alive.
  device = std::make_shared<MemberHandle>(shared_from_this(), amp);
  return OpenOutcome::kOpened;
}

}  // namespace tervola::virtual_amplifier
