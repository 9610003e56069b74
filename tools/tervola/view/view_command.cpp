// tervola view: streams from the amplifier and shows it live on a local web
// page: traces, spectrum, impedance map, events; records from the page.
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "amplifier.h"
#include "bids/dataset.h"
#include "bids_sink.h"
#include "bids_target.h"
#include "biosignal_file.h"
#include "command.h"
#include "file_sink.h"
#include "impedance.h"
#include "lsl_publisher.h"
#include "record_plan.h"
#include "session/session.h"
#include "session/stop_signal.h"
#include "view/display_feed.h"
#include "view/page_command.h"
#include "view/view_command_options.h"
#include "view/view_server.h"

extern char** environ;

namespace tervola::tool {
namespace {

using nlohmann::json;
using session::stop_signal;

// Reads of about 30 ms, eight in flight, so that a busy spell loses no
// scans. The page gets the display samples of five reads in one block,
// about six blocks a second, and draws once a block: each message and each
// drawing costs its browser far more than the JavaScript that handles it.
// A sample waits up to four reads (125 ms) for its block.
constexpr int kReadsPerSecond = 32;
constexpr int kReadsInFlight = 8;
constexpr int kReadsPerSampleBlock = 5;
// Half a read short of the block, since reads vary by a scan or so.
constexpr double kSampleBlockSeconds =
    (kReadsPerSampleBlock - 0.5) / kReadsPerSecond;
// Levels, progress and a recording's duration once a second: the first of
// the session's reports (four a second) that comes at least this long
// after the last one sent, less half a report's interval for its jitter.
constexpr double kStatusEverySeconds = 1.0;
constexpr double kStatusEarliestSeconds = 0.875;
constexpr int kElectrodes = 20;
constexpr size_t kEventsKept = 500;
constexpr double kSpectrumEverySeconds = 1.0;
constexpr double kDefaultSpectrumLimitHz = 100;
// Time for the pages to receive the last state before the server ends.
constexpr auto kFarewell = std::chrono::milliseconds(1000);

// A message as the page reads it. Texts from the command line or the file
// system may not be UTF-8: their stray bytes become U+FFFD.
std::string Text(const json& message) {
  return message.dump(-1, ' ', false, json::error_handler_t::replace);
}

double NowMs() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

struct ViewPlan {
  RecordPlan record;
  bool range_given = false;
  std::string listen = "127.0.0.1";
  uint16_t http_port = 0;
  bool open_browser = true;
  std::string folder = ".";
  std::string assets;
  Thresholds thresholds;
  // With --bids, the page's recordings go into the dataset, each after a
  // measurement of the impedances with --impedance-first.
  std::optional<bids::Target> bids;
  bool impedance_first = false;
  std::optional<double> bad_above_kohm;
};

// A recording started from the page.
struct PageRecording {
  std::unique_ptr<FileSink> sink;
  std::string name;
  FileFormat format;
  std::unique_ptr<BidsSink> bids;  // closed after the file, with --bids
};

// The view's display feed: a sink of the session that carries the pages'
// requests and sends them the traces, levels, spectra and events.
class ViewSession : public session::Sink {
 public:
  ViewSession(const ViewPlan& plan, std::vector<AmplifierInfo> amplifiers,
              session::Session& session, const Console& console)
      : plan_(plan),
        amplifiers_(std::move(amplifiers)),
        session_(session),
        console_(console),
        channels_(session.info().channels),
        values_per_scan_(session.info().values_per_scan),
        decimator_(channels_, values_per_scan_, plan.record.rate),
        batcher_(channels_, decimator_.output_rate(), kSampleBlockSeconds),
        levels_(channels_, values_per_scan_),
        spectrum_(channels_, channels_, decimator_.output_rate()) {}

  int Run();

 private:
  // On the server's thread.
  std::vector<std::string> Greet();
  std::string Handle(const std::string& text);

  // On the session's thread.
  bool Write(const session::Block& block, std::string* error) override;
  void Report(const session::Progress& progress) override;
  void Carry(const Request& request);
  void CarryRequests();
  void StartRecording(const std::string& name, const Subject& subject);
  // Where a page recording goes in the dataset (the page's name gives its
  // format only); empty after telling the page why it cannot.
  std::string DatasetPath(FileFormat format);
  bool StartDatasetSink(PageRecording& recording, std::string* error);
  void StopRecording();
  bool MeasureImpedances();
  void AddEvent(json event);
  void SetState(const std::string& state, const std::string& message = "");
  void Send(const json& message) { server_->Broadcast(Text(message), false); }
  void SendSamples(const std::vector<std::string>& blocks);
  json RecordingState() const;

  const ViewPlan& plan_;
  const std::vector<AmplifierInfo> amplifiers_;  // in order
  session::Session& session_;
  const Console& console_;
  const size_t channels_;
  const size_t values_per_scan_;
  std::unique_ptr<view::ViewServer> server_;

  view::Decimator decimator_;
  view::SampleBatcher batcher_;
  view::LevelMeter levels_;
  view::SpectrumEstimator spectrum_;
  view::TriggerOnsets onsets_;
  uint64_t scans_ = 0;  // since the view began, over every stream
  uint64_t next_spectrum_ = 0;
  double last_status_s_ = -kStatusEverySeconds;  // host seconds
  // Set while the stream is paused for an impedance measurement: the host
  // time the pause began, for the gap mark when it goes on.
  std::optional<double> paused_at_;
  std::optional<PageRecording> recording_;
  // A recording asked for with --impedance-first: it starts after the
  // measurement, whose results the dataset gets.
  std::optional<Request> record_after_measurement_;
  MeasuredImpedances measured_;

  // Shared with the server's thread.
  std::mutex mutex_;
  std::deque<Request> requests_;
  std::deque<json> events_;
  json impedances_ = json::array();
  json state_ = {{"type", "state"}, {"state", "starting"}, {"message", ""}};
  json recording_state_ = {{"type", "recording"}, {"state", "idle"}};
  std::atomic<double> spectrum_limit_hz_{kDefaultSpectrumLimitHz};
};

std::vector<std::string> ViewSession::Greet() {
  json hello = {{"type", "hello"},
                {"rate", plan_.record.rate},
                {"trigger", plan_.record.trigger},
                {"serial", amplifiers_.front().serial},
                {"backend", amplifiers_.front().backend},
                {"folder", plan_.folder},
                {"range_uv", plan_.record.range_uv},
                {"display_rate", decimator_.output_rate()},
                {"railing_uv", view::LevelMeter::kRailingFromUv},
                {"flat_uv", view::LevelMeter::kFlatBelowUv},
                {"noisy_uv", view::LevelMeter::kNoisyAboveUv},
                {"levels_s", kStatusEverySeconds},
                {"spectrum_limit_hz", spectrum_limit_hz_.load()},
                {"thresholds",
                 {{"good_kohm", plan_.thresholds.good_kohm},
                  {"fair_kohm", plan_.thresholds.fair_kohm},
                  {"open_kohm", plan_.thresholds.open_kohm}}}};
  const FileLayout layout = RecordingLayout(plan_.record, amplifiers_);
  hello["labels"] = layout.labels;
  // Each amplifier's group of traces, in order.
  json groups = json::array();
  for (size_t k = 0; k < amplifiers_.size(); ++k)
    groups.push_back({{"serial", amplifiers_[k].serial},
                      {"backend", amplifiers_[k].backend},
                      {"first", k * plan_.record.channels.size()},
                      {"channels", plan_.record.channels.size()}});
  hello["amplifiers"] = std::move(groups);
  hello["channels"] = plan_.record.channels;
  std::lock_guard lock(mutex_);
  std::vector<std::string> texts = {Text(hello), Text(state_),
                                    Text(recording_state_)};
  for (const json& event : events_) texts.push_back(Text(event));
  for (const json& electrode : impedances_) texts.push_back(Text(electrode));
  return texts;
}

std::string ViewSession::Handle(const std::string& text) {
  PageCommand command = ReadPageCommand(text, plan_.record.subject);
  if (!command.refused.empty())
    return Text(
        {{"type", "reply"}, {"ok", false}, {"message", command.refused}});
  std::lock_guard lock(mutex_);
  if (command.spectrum_limit_hz)
    spectrum_limit_hz_ =
        std::min(*command.spectrum_limit_hz, decimator_.output_rate() / 2);
  if (command.request) requests_.push_back(std::move(*command.request));
  return "";
}

void ViewSession::AddEvent(json event) {
  {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
    if (events_.size() > kEventsKept) events_.pop_front();
  }
  Send(event);
}

void ViewSession::SetState(const std::string& state,
                           const std::string& message) {
  json update = {{"type", "state"}, {"state", state}, {"message", message}};
  {
    std::lock_guard lock(mutex_);
    state_ = update;
  }
  Send(update);
}

json ViewSession::RecordingState() const {
  if (!recording_) return {{"type", "recording"}, {"state", "idle"}};
  return {{"type", "recording"},
          {"state", "recording"},
          {"name", recording_->name},
          {"seconds",
           static_cast<double>(recording_->sink->taken()) / plan_.record.rate},
          {"lost", recording_->sink->lost()}};
}

void ViewSession::StartRecording(const std::string& name,
                                 const Subject& subject) {
  auto refuse = [&](const std::string& message) {
    Send({{"type", "reply"}, {"ok", false}, {"message", message}});
  };
  if (recording_) return refuse("a recording is running already");
  RecordPlan record = plan_.record;
  const auto format = FormatOfName(name);
  if (!format) return refuse("'" + name + "': name it .bdf or .edf");
  const std::string path =
      plan_.bids ? DatasetPath(*format)
                 : (std::filesystem::path(plan_.folder) / name).string();
  if (path.empty()) return;
  record.format = *format;
  record.subject = subject;
  if (!plan_.range_given)
    record.range_uv = DefaultRangeMicrovolts(record.format);
  std::string error;
  // Never replaces a file: one of that name is refused.
  auto file = BiosignalFile::Create(path, RecordingLayout(record, amplifiers_),
                                    false, &error);
  if (!file) return refuse(error);
  auto sink = std::make_unique<FileSink>(std::move(file));
  if (!session_.StartRecording(sink.get(), &error)) {
    sink->file().Discard();
    return refuse(error);
  }
  recording_.emplace(
      PageRecording{std::move(sink), name, record.format, nullptr});
  if (plan_.bids && !StartDatasetSink(*recording_, &error)) {
    std::string ignored;
    session_.StopRecording(recording_->sink.get(), &ignored);
    recording_->sink->file().Discard();
    recording_.reset();
    return refuse(error);
  }
  console_.Note("recording to '" + path + "'");
  const json state = RecordingState();
  {
    std::lock_guard lock(mutex_);
    recording_state_ = state;
  }
  Send(state);
}

std::string ViewSession::DatasetPath(FileFormat format) {
  const std::string extension =
      format == FileFormat::kEdfPlus ? ".edf" : ".bdf";
  std::string error;
  if (!bids::PrepareRecording(plan_.bids->root, plan_.bids->entities, extension,
                              false, &error)) {
    Send({{"type", "reply"}, {"ok", false}, {"message", error}});
    return "";
  }
  return bids::DataFile(plan_.bids->root, plan_.bids->entities, extension);
}

bool ViewSession::StartDatasetSink(PageRecording& recording,
                                   std::string* error) {
  MeasuredImpedances impedances;
  if (plan_.impedance_first) impedances = measured_;
  impedances.bad_above_kohm = plan_.bad_above_kohm;
  recording.bids =
      std::make_unique<BidsSink>(*plan_.bids, *recording.sink, impedances);
  return session_.StartRecording(recording.bids.get(), error);
}

void ViewSession::StopRecording() {
  if (!recording_) return;
  PageRecording& recording = *recording_;
  std::string error = recording.sink->write_error();
  bool closed =
      session_.StopRecording(recording.sink.get(), &error) && error.empty();
  // The sidecars, from the finished file.
  if (recording.bids && closed)
    closed = session_.StopRecording(recording.bids.get(), &error);
  BiosignalFile& file = recording.sink->file();
  const uint64_t written = file.scans_written();
  const double seconds = static_cast<double>(written) / plan_.record.rate;
  json state = {{"type", "recording"},
                {"state", "stopped"},
                {"name", recording.name},
                {"seconds", seconds},
                {"lost", recording.sink->lost()},
                {"ok", closed && written > 0},
                {"message", error}};
  if (written == 0) {
    file.Discard();
    state["message"] = "not one data record was complete; no file was kept";
  }
  char text[200];
  std::snprintf(text, sizeof text, "recorded %.1f s to '%s'%s%s", seconds,
                recording.name.c_str(), error.empty() ? "" : ": ",
                error.c_str());
  console_.Note(text);
  recording_.reset();
  {
    std::lock_guard lock(mutex_);
    recording_state_ = state;
  }
  Send(state);
}

void ViewSession::CarryRequests() {
  std::deque<Request> requests;
  {
    std::lock_guard lock(mutex_);
    requests.swap(requests_);
  }
  for (const Request& request : requests) Carry(request);
}

void ViewSession::Carry(const Request& request) {
  switch (request.kind) {
    case Request::kMarker: {
      const double at = static_cast<double>(scans_) / plan_.record.rate;
      // The files have it from the session, on its scan clock.
      session_.Mark(request.text, "page", session::HostSeconds());
      AddEvent({{"type", "event"},
                {"kind", "marker"},
                {"time_s", at},
                {"text", request.text}});
      break;
    }
    case Request::kStartRecording: {
      std::string refused;
      if (!plan_.impedance_first || recording_)
        StartRecording(request.text, request.subject);
      else if (session_.AskImpedance(&refused))
        record_after_measurement_ = request;
      else
        Send({{"type", "reply"}, {"ok", false}, {"message", refused}});
      break;
    }
    case Request::kStopRecording:
      StopRecording();
      break;
    case Request::kImpedance: {
      std::string refused;
      if (!session_.AskImpedance(&refused))
        Send({{"type", "reply"}, {"ok", false}, {"message", refused}});
      break;
    }
  }
}

bool ViewSession::Write(const session::Block& block, std::string* error) {
  (void)error;
  const double completed_ms = NowMs();
  const float* values = block.values;
  const size_t scans = block.scans;
  const double at = static_cast<double>(block.first_scan) / plan_.record.rate;
  if (paused_at_) {
    AddEvent({{"type", "event"},
              {"kind", "gap"},
              {"time_s", at},
              {"seconds", session::HostSeconds() - *paused_at_},
              {"text", "impedance"}});
    paused_at_.reset();
  }
  if (block.lost_before > 0)
    AddEvent({{"type", "event"},
              {"kind", "gap"},
              {"time_s", at},
              {"seconds",
               static_cast<double>(block.lost_before) / plan_.record.rate},
              {"text", std::to_string(block.lost_before) + " scans lost"}});
  // A file that fell behind has left the session: tell the page.
  if (recording_ && !recording_->sink->write_error().empty()) StopRecording();
  // A recording started here joins the session after this sink, and takes
  // this block too.
  CarryRequests();
  if (plan_.record.trigger)
    for (const auto& onset : onsets_.Add(values, scans, values_per_scan_,
                                         channels_, block.first_scan)) {
      char text[40];
      std::snprintf(text, sizeof text, "trigger %g",
                    static_cast<double>(onset.value));
      AddEvent({{"type", "event"},
                {"kind", "trigger"},
                {"time_s", static_cast<double>(onset.scan) / plan_.record.rate},
                {"text", text}});
    }

  const std::vector<float>& samples =
      decimator_.Add(values, scans, block.first_scan);
  if (!samples.empty()) {
    SendSamples(batcher_.Add(samples, decimator_.first_output(), completed_ms));
    spectrum_.Add(samples.data(), samples.size() / channels_);
  }
  levels_.Add(values, scans);
  scans_ = block.first_scan + scans;
  if (scans_ >= next_spectrum_ && spectrum_.segments() > 0) {
    next_spectrum_ = scans_ + static_cast<uint64_t>(kSpectrumEverySeconds *
                                                    plan_.record.rate);
    json message = {{"type", "spectrum"}, {"step_hz", spectrum_.step_hz()}};
    json decibels = json::array();
    for (size_t c = 0; c < channels_; ++c)
      decibels.push_back(spectrum_.Decibels(c, spectrum_limit_hz_));
    message["db"] = std::move(decibels);
    // The next one supersedes it: a page behind may miss it.
    server_->Broadcast(Text(message), false, true);
  }
  return true;
}

void ViewSession::SendSamples(const std::vector<std::string>& blocks) {
  for (const std::string& block : blocks) server_->Broadcast(block, true);
}

void ViewSession::Report(const session::Progress& progress) {
  const double now = session::HostSeconds();
  if (now - last_status_s_ < kStatusEarliestSeconds) return;
  last_status_s_ = now;
  json status = {{"type", "status"},
                 {"scans", scans_},
                 {"seconds", static_cast<double>(scans_) / plan_.record.rate},
                 {"lost", progress.lost}};
  json rms = json::array(), flags = json::array();
  for (const view::ChannelLevel& level : levels_.Take()) {
    rms.push_back(std::round(level.rms_uv * 100) / 100);
    flags.push_back(level.flags);
  }
  status["rms_uv"] = std::move(rms);
  status["flags"] = std::move(flags);
  Send(status);
  if (recording_) Send(RecordingState());
}

bool ViewSession::MeasureImpedances() {
  SetState("paused", "measuring the impedances");
  {
    std::lock_guard lock(mutex_);
    impedances_ = json::array();
  }
  measured_.ohm.clear();
  Send({{"type", "impedance"}, {"state", "measuring"}});
  std::string error;
  const bool measured = session_.MeasureImpedances(
      kElectrodes,
      [&](int electrode, double ohm) {
        measured_.ohm[electrode] = ohm;
        const Verdict verdict = Judge(ohm, plan_.thresholds);
        json result = {{"type", "impedance"},
                       {"electrode", electrode},
                       {"kohm", std::isfinite(ohm) ? json(ohm / 1000) : json()},
                       {"verdict", VerdictName(verdict)}};
        {
          std::lock_guard lock(mutex_);
          impedances_.push_back(result);
        }
        Send(result);
        // What the pages ask meanwhile is answered now, while the session
        // still counts the measurement as running: a recording asked with
        // it (even in the same write) is refused, not started after it.
        CarryRequests();
      },
      &stop_signal, &error);
  if (!measured) {
    console_.Error(error);
    return false;
  }
  json done = {{"type", "impedance"}, {"state", "done"}, {"at_ms", NowMs()}};
  {
    std::lock_guard lock(mutex_);
    impedances_.push_back(done);
  }
  Send(done);
  return true;
}

// A file of the user's own that sends the browser on to the page: the
// browser is started with the file's name, so that the token is in no
// program's arguments, which every user of the computer can read. The file
// goes when the view ends.
class LaunchFile {
 public:
  // None, with the reason, when no private place takes it.
  static std::unique_ptr<LaunchFile> Create(const std::string& address,
                                            std::string* error);
  ~LaunchFile() {
    unlink(path_.c_str());
    if (!made_folder_.empty()) rmdir(made_folder_.c_str());
  }
  LaunchFile(const LaunchFile&) = delete;
  LaunchFile& operator=(const LaunchFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  LaunchFile(std::string path, std::string made_folder)
      : path_(std::move(path)), made_folder_(std::move(made_folder)) {}
  std::string path_;
  std::string made_folder_;  // empty: the folder was there before
};

// The user's runtime folder when it is what it should be (a folder of the
// user's alone), else none.
std::string RuntimeFolder() {
  const char* folder = std::getenv("XDG_RUNTIME_DIR");
  struct stat status {};
  if (folder == nullptr || folder[0] != '/' || lstat(folder, &status) != 0 ||
      !S_ISDIR(status.st_mode) || status.st_uid != geteuid() ||
      (status.st_mode & (S_IRWXG | S_IRWXO)) != 0)
    return "";
  return folder;
}

std::unique_ptr<LaunchFile> LaunchFile::Create(const std::string& address,
                                               std::string* error) {
  std::string folder = RuntimeFolder();
  std::string made_folder;
  if (folder.empty()) {
    // A fresh folder of the user's alone in the temporary one.
    const char* temporary = std::getenv("TMPDIR");
    std::string pattern =
        std::string(temporary && temporary[0] == '/' ? temporary : "/tmp") +
        "/tervola-view-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      *error = "no private folder for the page's link: " +
               std::string(std::strerror(errno));
      return nullptr;
    }
    folder = made_folder = pattern;
  }
  std::string path = folder + "/tervola-view-XXXXXX.html";
  // Readable by the user alone, a name of its own, never an existing file.
  const int file = mkostemps(path.data(), 5, O_CLOEXEC);
  if (file < 0) {
    *error = "cannot create the page's link in '" + folder +
             "': " + std::strerror(errno);
    if (!made_folder.empty()) rmdir(made_folder.c_str());
    return nullptr;
  }
  std::unique_ptr<LaunchFile> launch(new LaunchFile(path, made_folder));
  const std::string page =
      "<!doctype html>\n<html><head><meta charset=\"utf-8\">\n"
      "<meta http-equiv=\"refresh\" content=\"0;url=" +
      address +
      "\">\n<title>tervola view</title></head>\n"
      "<body><a href=\"" +
      address + "\">tervola view</a></body></html>\n";
  size_t written = 0;
  while (written < page.size()) {
    const ssize_t n = write(file, page.data() + written, page.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  const bool closed = close(file) == 0;
  if (written < page.size() || !closed) {
    *error = "cannot write the page's link '" + path + "'";
    return nullptr;
  }
  return launch;
}

// The browser on the page, through a launch file that lasts as long as the
// returned one; none when there is no display to show it on.
std::unique_ptr<LaunchFile> OpenBrowser(const std::string& address,
                                        const Console& console) {
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
    return nullptr;
  std::string error;
  std::unique_ptr<LaunchFile> launch = LaunchFile::Create(address, &error);
  if (!launch) {
    console.Note(error + "; open the address above in a browser");
    return nullptr;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string program = "xdg-open";
  std::string file = launch->path();
  char* arguments[] = {program.data(), file.data(), nullptr};
  pid_t child = 0;
  posix_spawnp(&child, program.c_str(), &actions, nullptr, arguments, environ);
  posix_spawn_file_actions_destroy(&actions);
  return launch;
}

int ViewSession::Run() {
  std::string error;
  if (!session_.Configure(&error)) {
    console_.Error(error);
    return kExitFailure;
  }

  view::ServerSettings settings;
  settings.address = plan_.listen;
  settings.port = plan_.http_port;
  settings.token = view::NewToken();
  settings.assets_dir = plan_.assets;
  server_ = view::ViewServer::Start(
      settings, [this] { return Greet(); },
      [this](const std::string& text) { return Handle(text); }, &error);
  if (!server_) {
    console_.Error(error);
    return kExitFailure;
  }
  std::fprintf(console_.out, "view: %s\n", server_->Address().c_str());
  std::fflush(console_.out);
  std::unique_ptr<LaunchFile> launch;
  if (plan_.open_browser) launch = OpenBrowser(server_->Address(), console_);

  session_.AddSink(this);
  session::SessionEnd outcome;
  int status = kExitSuccess;
  while (true) {
    SetState("streaming");
    outcome = session_.Run(&stop_signal);
    // The stream's last samples, not held back by a pause or the end.
    SendSamples(batcher_.Flush());
    if (outcome.reason != session::EndReason::kPaused) break;
    paused_at_ = session::HostSeconds();
    if (!MeasureImpedances()) {
      SetState("failed", "the amplifier failed during the measurement");
      status = kExitFailure;
      break;
    }
    if (stop_signal != 0) break;
    if (record_after_measurement_) {
      StartRecording(record_after_measurement_->text,
                     record_after_measurement_->subject);
      record_after_measurement_.reset();
    }
  }
  StopRecording();
  switch (outcome.reason) {
    case session::EndReason::kComplete:
    case session::EndReason::kPaused:
    case session::EndReason::kInterrupted:
      if (stop_signal != 0)
        console_.Note("stopped by " + session::StopSignalName(stop_signal));
      // A failed measurement keeps its state on the page.
      if (status == kExitSuccess) SetState("stopped", "the view has ended");
      break;
    case session::EndReason::kStalled:
    case session::EndReason::kUnplugged:
    case session::EndReason::kOutOfStep:
    case session::EndReason::kFailed:
      SetState(outcome.reason == session::EndReason::kStalled     ? "stalled"
               : outcome.reason == session::EndReason::kUnplugged ? "unplugged"
                                                                  : "failed",
               outcome.message);
      console_.Error(outcome.message);
      status = kExitFailure;
      break;
  }
  session_.Finish(nullptr);
  std::this_thread::sleep_for(kFarewell);
  server_->Stop();
  return status;
}

// The page's files: beside the installed program, else in the build tree.
std::string FindAssets() {
  std::error_code unknown;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", unknown);
  if (!unknown) {
    const auto installed =
        program.parent_path().parent_path() / "share/tervola/view";
    if (std::filesystem::exists(installed / "index.html", unknown))
      return installed.string();
  }
  return TERVOLA_VIEW_BUILD_ASSETS;
}

std::optional<ViewPlan> ReadViewPlan(const ParsedOptions& options,
                                     const Console& console) {
  int status = kExitUsage;
  auto record = ReadRecordPlan(options, console, false, &status,
                               ListedAmplifiers(options));
  if (!record) return std::nullopt;
  ViewPlan plan;
  plan.record = *record;
  plan.record.reads_per_second = kReadsPerSecond;
  plan.record.reads_in_flight = kReadsInFlight;
  plan.range_given = options.Has("range");
  if (auto text = options.Value("listen")) plan.listen = *text;
  if (auto text = options.Value("http-port")) {
    auto port = ParseInteger(*text, 0, 65535);
    if (!port) {
      console.Error("--http-port needs a port number 0-65535, not '" + *text +
                    "'");
      return std::nullopt;
    }
    plan.http_port = static_cast<uint16_t>(*port);
  }
  plan.open_browser = !options.Has("no-browser");
  if (auto text = options.Value("dir")) plan.folder = *text;
  std::error_code unknown;
  if (!std::filesystem::is_directory(plan.folder, unknown)) {
    console.Error("--dir needs a folder, and '" + plan.folder + "' is none");
    return std::nullopt;
  }
  plan.assets = FindAssets();
  int bids_status = kExitSuccess;
  plan.bids = ReadBidsTarget(options, console, &bids_status);
  if (bids_status != kExitSuccess ||
      !ReadImpedanceFirst(options, console, plan.bids.has_value(),
                          &plan.impedance_first, &plan.bad_above_kohm))
    return std::nullopt;
  return plan;
}

int RunView(const ParsedOptions& options, const Console& console) {
  auto plan = ReadViewPlan(options, console);
  if (!plan) return kExitUsage;
  const auto lsl = ReadLslRequest(options, console, false);
  if (!lsl) return LslBuilt() ? kExitUsage : kExitFailure;
  bool usage_error = false;
  const std::vector<Amplifier> amplifiers =
      OpenChosenAmplifiers(options, console, &usage_error);
  if (amplifiers.empty()) return usage_error ? kExitUsage : kExitFailure;
  std::vector<AmplifierInfo> listed;
  for (const Amplifier& amplifier : amplifiers)
    listed.push_back(amplifier.info());
  session::StopSignalGuard stop_signal_guard;
  session::Session session(SessionAmplifiers(amplifiers), plan->record);
  std::unique_ptr<LslPublisher> lsl_sinks;
  if (lsl->publish || !lsl->markers_predicate.empty())
    lsl_sinks = AddLslSinks(*lsl, plan->record, session, console);
  ViewSession view(*plan, std::move(listed), session, console);
  const int status = view.Run();
  if (lsl_sinks) lsl_sinks->Report();
  return status;
}

}  // namespace

Command ViewCommand() { return ViewCommandRunning(RunView); }

}  // namespace tervola::tool
