// tervola view: streams from the amplifier and shows it live on a local web
// page: traces, spectrum, impedance map, events; records from the page.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <deque>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "amplifier.h"
#include "biosignal_file.h"
#include "command.h"
#include "file_sink.h"
#include "impedance.h"
#include "record_plan.h"
#include "lsl_publisher.h"
#include "session/session.h"
#include "session/stop_signal.h"
#include "view/display_feed.h"
#include "view/view_server.h"

extern char** environ;

namespace tervola::tool {
namespace {

using nlohmann::json;
using session::stop_signal;

// Reads of about 30 ms, so that a sample reaches the page soon after it
// was measured; eight in flight.
constexpr int kReadsPerSecond = 32;
constexpr int kReadsInFlight = 8;
constexpr int kElectrodes = 20;
constexpr size_t kEventsKept = 500;
constexpr size_t kMarkerBytes = 40;
constexpr double kSpectrumEverySeconds = 1.0;
constexpr double kDefaultSpectrumLimitHz = 100;
// A page's display is at most this many columns wide.
constexpr int kMaximumColumns = 8192;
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

// Why a file name from the page is not a name in the recording folder, or
// empty when it is one.
std::string RecordingNameProblem(const std::string& name) {
  if (name.empty()) return "the recording needs a file name";
  if (name.size() > 200) return "the file name is too long";
  if (name.find('/') != std::string::npos ||
      name.find('\\') != std::string::npos)
    return "a file name, not a path: the file goes into the recording folder";
  if (name.front() == '.') return "the file name may not begin with '.'";
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f) return "the file name has a control character";
  auto ends_with = [&](std::string_view ending) {
    if (name.size() <= ending.size()) return false;
    for (size_t i = 0; i < ending.size(); ++i)
      if ((name[name.size() - ending.size() + i] | 0x20) != ending[i])
        return false;
    return true;
  };
  if (!ends_with(".bdf") && !ends_with(".edf"))
    return "the file name must end in .bdf (BDF+) or .edf (EDF+)";
  return "";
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
};

// Requests from the pages, carried out on the stream's thread.
struct Request {
  enum Kind { kMarker, kStartRecording, kStopRecording, kImpedance } kind;
  std::string text;
};

// A recording started from the page.
struct PageRecording {
  std::unique_ptr<FileSink> sink;
  std::string name;
  FileFormat format;
};

// The view's display feed: a sink of the session that carries the pages'
// requests and sends them the traces, levels, spectra and events.
class ViewSession : public session::Sink {
 public:
  ViewSession(const ViewPlan& plan, const Amplifier& amplifier,
              session::Session& session, const Console& console)
      : plan_(plan),
        amplifier_(amplifier),
        session_(session),
        console_(console),
        channels_(plan.record.channels.size()),
        values_per_scan_(channels_ + (plan.record.trigger ? 1 : 0)),
        reducer_(channels_, values_per_scan_),
        levels_(channels_, values_per_scan_, plan.record.range_uv),
        spectrum_(channels_, values_per_scan_, plan.record.rate) {
    reducer_.SetScansPerColumn(
        static_cast<size_t>(std::max(1, plan.record.rate / 100)));
  }

  int Run();

 private:
  // On the server's thread.
  std::vector<std::string> Greet();
  std::string Handle(const std::string& text);

  // On the session's thread.
  bool Write(const session::Block& block, std::string* error) override;
  void Report(const session::Progress& progress) override;
  void Carry(const Request& request);
  void StartRecording(const std::string& name);
  void StopRecording();
  bool MeasureImpedances();
  void AddEvent(json event);
  void SetState(const std::string& state, const std::string& message = "");
  void Send(const json& message) { server_->Broadcast(Text(message), false); }
  json RecordingState() const;

  const ViewPlan& plan_;
  const Amplifier& amplifier_;
  session::Session& session_;
  const Console& console_;
  const size_t channels_;
  const size_t values_per_scan_;
  std::unique_ptr<view::ViewServer> server_;

  view::TraceReducer reducer_;
  view::LevelMeter levels_;
  view::SpectrumEstimator spectrum_;
  view::TriggerOnsets onsets_;
  uint64_t scans_ = 0;  // since the view began, over every stream
  uint64_t next_spectrum_ = 0;
  std::optional<PageRecording> recording_;

  // Shared with the server's thread.
  std::mutex mutex_;
  std::deque<Request> requests_;
  std::deque<json> events_;
  json impedances_ = json::array();
  json state_ = {{"type", "state"}, {"state", "starting"}, {"message", ""}};
  json recording_state_ = {{"type", "recording"}, {"state", "idle"}};
  std::atomic<size_t> scans_per_column_{0};
  std::atomic<double> spectrum_limit_hz_{kDefaultSpectrumLimitHz};
};

std::vector<std::string> ViewSession::Greet() {
  json hello = {{"type", "hello"},
                {"rate", plan_.record.rate},
                {"trigger", plan_.record.trigger},
                {"serial", amplifier_.info().serial},
                {"folder", plan_.folder},
                {"range_uv", plan_.record.range_uv},
                {"spectrum_limit_hz", spectrum_limit_hz_.load()},
                {"thresholds",
                 {{"good_kohm", plan_.thresholds.good_kohm},
                  {"fair_kohm", plan_.thresholds.fair_kohm},
                  {"open_kohm", plan_.thresholds.open_kohm}}}};
  const FileLayout layout =
      RecordingLayout(plan_.record, amplifier_.info().serial);
  hello["labels"] = layout.labels;
  hello["channels"] = plan_.record.channels;
  std::lock_guard lock(mutex_);
  std::vector<std::string> texts = {Text(hello), Text(state_),
                                    Text(recording_state_)};
  for (const json& event : events_) texts.push_back(Text(event));
  for (const json& electrode : impedances_) texts.push_back(Text(electrode));
  return texts;
}

std::string ViewSession::Handle(const std::string& text) {
  auto reply = [](bool ok, const std::string& message) {
    return Text({{"type", "reply"}, {"ok", ok}, {"message", message}});
  };
  const json command = json::parse(text, nullptr, false);
  if (!command.is_object() || !command.contains("cmd") ||
      !command["cmd"].is_string())
    return reply(false, "not a command");
  const std::string name = command["cmd"];
  auto text_of = [&](const char* key) {
    return command.contains(key) && command[key].is_string()
               ? command[key].get<std::string>()
               : std::string();
  };
  auto number_of = [&](const char* key) {
    return command.contains(key) && command[key].is_number()
               ? command[key].get<double>()
               : std::nan("");
  };
  std::lock_guard lock(mutex_);
  if (name == "display") {
    const double seconds = number_of("seconds");
    const double width = number_of("width");
    if (!(seconds > 0 && seconds <= 600 && width >= 1 &&
          width <= kMaximumColumns))
      return reply(false, "display needs seconds and a width in pixels");
    scans_per_column_ = static_cast<size_t>(
        std::max(1.0, std::round(plan_.record.rate * seconds / width)));
    return "";
  }
  if (name == "spectrum") {
    const double limit = number_of("limit_hz");
    if (!(limit > 0)) return reply(false, "spectrum needs limit_hz above 0");
    spectrum_limit_hz_ = std::min(limit, plan_.record.rate / 2.0);
    return "";
  }
  if (name == "marker") {
    std::string marker = text_of("text");
    if (marker.empty()) return reply(false, "a marker needs a text");
    // At most kMarkerBytes, cut between characters.
    size_t cut = std::min(marker.size(), kMarkerBytes);
    while (cut > 0 && cut < marker.size() && (marker[cut] & 0xC0) == 0x80)
      --cut;
    marker.resize(cut);
    requests_.push_back({Request::kMarker, marker});
    return "";
  }
  if (name == "record") {
    const std::string file = text_of("name");
    if (std::string problem = RecordingNameProblem(file); !problem.empty())
      return reply(false, problem);
    requests_.push_back({Request::kStartRecording, file});
    return "";
  }
  if (name == "stop") {
    requests_.push_back({Request::kStopRecording, ""});
    return "";
  }
  if (name == "impedance") {
    requests_.push_back({Request::kImpedance, ""});
    return "";
  }
  return reply(false, "unknown command '" + name + "'");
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

void ViewSession::StartRecording(const std::string& name) {
  auto refuse = [&](const std::string& message) {
    Send({{"type", "reply"}, {"ok", false}, {"message", message}});
  };
  if (recording_) return refuse("a recording is running already");
  const std::string path =
      (std::filesystem::path(plan_.folder) / name).string();
  RecordPlan record = plan_.record;
  const auto format = FormatOfName(name);
  if (!format) return refuse("'" + name + "': name it .bdf or .edf");
  record.format = *format;
  if (!plan_.range_given)
    record.range_uv = DefaultRangeMicrovolts(record.format);
  std::string error;
  // Never replaces a file: one of that name is refused.
  auto file = BiosignalFile::Create(
      path, RecordingLayout(record, amplifier_.info().serial), false, &error);
  if (!file) return refuse(error);
  auto sink = std::make_unique<FileSink>(std::move(file));
  if (!session_.StartRecording(sink.get(), &error)) {
    sink->file().Discard();
    return refuse(error);
  }
  recording_.emplace(PageRecording{std::move(sink), name, record.format});
  console_.Note("recording to '" + path + "'");
  const json state = RecordingState();
  {
    std::lock_guard lock(mutex_);
    recording_state_ = state;
  }
  Send(state);
}

void ViewSession::StopRecording() {
  if (!recording_) return;
  PageRecording& recording = *recording_;
  std::string error = recording.sink->write_error();
  const bool closed =
      session_.StopRecording(recording.sink.get(), &error) && error.empty();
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
    case Request::kStartRecording:
      StartRecording(request.text);
      break;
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
  // A file that fell behind has left the session: tell the page.
  if (recording_ && !recording_->sink->write_error().empty()) StopRecording();
  std::deque<Request> requests;
  {
    std::lock_guard lock(mutex_);
    requests.swap(requests_);
  }
  // A recording started here joins the session after this sink, and takes
  // this block too.
  for (const Request& request : requests) Carry(request);
  if (plan_.record.trigger)
    for (const auto& onset :
         onsets_.Add(values, scans, values_per_scan_, channels_, scans_)) {
      char text[40];
      std::snprintf(text, sizeof text, "trigger %g",
                    static_cast<double>(onset.value));
      AddEvent({{"type", "event"},
                {"kind", "trigger"},
                {"time_s", static_cast<double>(onset.scan) / plan_.record.rate},
                {"text", text}});
    }

  if (const size_t wanted = scans_per_column_.exchange(0); wanted != 0)
    reducer_.SetScansPerColumn(wanted);
  std::string traces =
      reducer_.Add(values, scans, plan_.record.rate, completed_ms);
  if (!traces.empty()) server_->Broadcast(std::move(traces), true);
  levels_.Add(values, scans);
  spectrum_.Add(values, scans);
  scans_ += scans;
  if (scans_ >= next_spectrum_ && spectrum_.segments() > 0) {
    next_spectrum_ = scans_ + static_cast<uint64_t>(kSpectrumEverySeconds *
                                                    plan_.record.rate);
    json message = {{"type", "spectrum"}, {"step_hz", spectrum_.step_hz()}};
    json decibels = json::array();
    for (size_t c = 0; c < channels_; ++c)
      decibels.push_back(spectrum_.Decibels(c, spectrum_limit_hz_));
    message["db"] = std::move(decibels);
    Send(message);
  }
  return true;
}

void ViewSession::Report(const session::Progress& progress) {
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
  Send({{"type", "impedance"}, {"state", "measuring"}});
  std::string error;
  const bool measured = session_.MeasureImpedances(
      kElectrodes,
      [&](int electrode, double ohm) {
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
      },
      &stop_signal, &error);
  if (!measured) {
    console_.Error(error);
    return false;
  }
  Send({{"type", "impedance"}, {"state", "done"}});
  return true;
}

void OpenBrowser(const std::string& address) {
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string program = "xdg-open";
  char* arguments[] = {program.data(), const_cast<char*>(address.c_str()),
                       nullptr};
  pid_t child = 0;
  posix_spawnp(&child, program.c_str(), &actions, nullptr, arguments, environ);
  posix_spawn_file_actions_destroy(&actions);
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
  if (plan_.open_browser) OpenBrowser(server_->Address());

  session_.AddSink(this);
  session::SessionEnd outcome;
  int status = kExitSuccess;
  while (true) {
    SetState("streaming");
    outcome = session_.Run(&stop_signal);
    if (outcome.reason != session::EndReason::kPaused) break;
    if (!MeasureImpedances()) {
      SetState("failed", "the amplifier failed during the measurement");
      status = kExitFailure;
      break;
    }
    if (stop_signal != 0) break;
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
  auto record = ReadRecordPlan(options, console, false, &status);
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
  return plan;
}

int RunView(const ParsedOptions& options, const Console& console) {
  auto plan = ReadViewPlan(options, console);
  if (!plan) return kExitUsage;
  const auto lsl = ReadLslRequest(options, console, false);
  if (!lsl) return LslBuilt() ? kExitUsage : kExitFailure;
  bool usage_error = false;
  Amplifier amplifier = OpenChosenAmplifier(options, console, &usage_error);
  if (!amplifier) return usage_error ? kExitUsage : kExitFailure;
  session::StopSignalGuard stop_signal_guard;
  session::Session session({amplifier.Session()}, plan->record);
  std::unique_ptr<LslPublisher> lsl_sinks;
  if (lsl->publish || !lsl->markers_predicate.empty())
    lsl_sinks = AddLslSinks(*lsl, plan->record, session, console);
  ViewSession view(*plan, amplifier, session, console);
  const int status = view.Run();
  if (lsl_sinks) lsl_sinks->Report();
  return status;
}

}  // namespace

Command ViewCommand() {
  // Those of record but --out and --seconds.
  std::vector<OptionSpec> options = {
      {"dir", 'd', "FOLDER",
       "where recordings started on the page go (default: here)"},
      {"listen", 0, "ADDRESS",
       "serve on this IP address (default 127.0.0.1, this computer only)"},
      {"http-port", 0, "PORT", "serve on this port (default: a free one)"},
      {"no-browser", 0, "", "do not open a browser"},
  };
  // The page's file name tells the format: --edf has no place here.
  for (const OptionSpec& entry : RecordOptions())
    if (entry.name != "out" && entry.name != "force" &&
        entry.name != "seconds" && entry.name != "edf")
      options.push_back(entry);
  return {"view",
          "[options]",
          "show the signals live in a web browser, and record from there",
          "Configures the amplifier as 'tervola record' does and serves a\n"
          "page on this computer: live traces with RMS and flags for flat,\n"
          "railing or noisy channels, the spectrum, the impedance map\n"
          "(measured on request; the stream pauses meanwhile), trigger and\n"
          "marker events, and recordings to BDF+ or EDF+ files named on the\n"
          "page, in --dir, never overwriting a file. The printed address\n"
          "carries a token that every request needs. Ctrl-C ends the view.\n"
          "Exit status: 0 ended by Ctrl-C, 1 the amplifier or the server\n"
          "failed (unplugged, stalled), 2 wrong options.\n",
          options,
          RunView};
}

}  // namespace tervola::tool
