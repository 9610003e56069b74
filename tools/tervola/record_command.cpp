// tervola record: configures the amplifier as a recording needs it,
// streams, and writes a BDF+ or EDF+ file.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <tuple>
#include <vector>

#include "amplifier.h"
#include "bids/dataset.h"
#include "bids_sink.h"
#include "bids_target.h"
#include "biosignal_file.h"
#include "catalogue.h"
#include "channel_labels.h"
#include "command.h"
#include "file_sink.h"
#include "impedance.h"
#include "lsl_publisher.h"
#include "marker_input.h"
#include "record_plan.h"
#include "session/session.h"
#include "session/stop_signal.h"
#include "session_sinks.h"

namespace tervola::tool {
namespace {

using session::kMaximumRate;
using session::stop_signal;
using session::StopSignalName;
// One week, 604800 seconds; --seconds is refused above it.
constexpr double kMaximumSeconds = 7 * 24 * 3600.0;
// Each read brings an eighth of a second, and four are kept in flight.
constexpr int kReadsPerSecond = 8;
constexpr int kReadsInFlight = 4;
// No crystal is off by a percent: beyond, the clock is no real-time one.
constexpr double kPlausibleHostDriftPpm = 1e4;

// Operating modes as OM_SetMode numbers them.
struct ModeName {
  const char* name;
  uint8_t mode;
};
// Mode 3 has no name here but is accepted as a number by --mode, and ModeInWords then writes it as
// "mode 3".
constexpr ModeName kModes[] = {
    {"measure", 0}, {"impedance", 1}, {"calibration", 2}};

// The mode in words, as the file's recording field names it.
std::string ModeInWords(uint8_t mode) {
  for (const ModeName& entry : kModes)
    if (entry.mode == mode) return std::string(entry.name) + " mode";
  return "mode " + std::to_string(mode);
}

}  // namespace

namespace {

// The exit status of a recording a signal stopped, as a shell reports a
// program the signal ended.
int StoppedStatus(int number) { return 128 + number; }

// The groups of four channels that hold a recorded channel.
GroupFlags GroupsOf(const std::vector<uint8_t>& channels) {
  GroupFlags groups{};
  // Channel numbers start at 1, so 1 to 4 set group 0, 5 to 8 group 1, and 16 sets group 3.
  // Several channels of one group set the same switch again, which does no harm.
  for (uint8_t channel : channels) groups.group[(channel - 1) / 4] = TRUE;
  return groups;
}

// The channel labels: from --labels, or from the --montage positions of
// the recorded channels.
bool ReadLabels(const ParsedOptions& options, RecordPlan& plan,
                size_t amplifiers, const Console& console) {
  // Needs plan.channels filled and plan.labels empty. Either way the labels end up as the channels
  // of the first amplifier, then those of the second, and so on; RecordUnsynchronized later cuts
  // the list into equal pieces by that order.
  auto labels = options.Value("labels");
  auto montage = options.Value("montage");
  if (labels && montage) {
    console.Error("--labels and --montage both name the channels: give one");
    return false;
  }
  if (labels) {
    std::string error;
    // The label count must fit the channels of the listed amplifiers together: 8 channels on 2
    // amplifiers take 16 labels. RunRecording compares the count again once the amplifiers are
    // open.
    auto parsed =
        ParseLabels(*labels, plan.channels.size() * amplifiers, &error);
    if (!parsed) {
      console.Error("--labels: " + error);
      return false;
    }
    plan.labels = *parsed;
    return true;
  }
  // One montage for every amplifier, or one per amplifier; a label that
  // recurs on a later amplifier carries its place in the list.
  std::vector<std::string> names;
  std::string text = montage.value_or(std::string(kDefaultMontage));
  // Splits at commas. For the last name `comma` is npos, and substr clamps the huge length to the
  // rest of the text. An empty text or a trailing comma yields an empty name, which is then looked
  // up like the others.
  for (size_t at = 0;;) {
    const size_t comma = text.find(',', at);
    names.push_back(text.substr(at, comma - at));
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  if (names.size() != 1 && names.size() != amplifiers) {
    console.Error("--montage names one montage, or one per amplifier (" +
                  std::to_string(amplifiers) + ")");
    return false;
  }
  // A single name serves all amplifiers; otherwise the name at the amplifier's own place is taken,
  // which the count check above keeps in range.
  for (size_t k = 0; k < amplifiers; ++k) {
    const std::string& name = names[names.size() == 1 ? 0 : k];
    for (uint8_t channel : plan.channels) {
      auto label = MontageLabel(name, channel);
      if (!label) {
        std::string known;
        for (auto entry : MontageNames())
          known += (known.empty() ? "" : ", ") + std::string(entry);
        console.Error("--montage: no montage '" + name + "'; there are " +
                      known);
        return false;
      }
      // The search covers the labels of the amplifiers already done. With one montage on two
      // amplifiers, a position labelled Cz on the first becomes Cz-2 on the second.
      std::string unique = *label;
      if (std::find(plan.labels.begin(), plan.labels.end(), unique) !=
          plan.labels.end())
        unique += "-" + std::to_string(k + 1);
      plan.labels.push_back(unique);
    }
  }
  return true;
}

}  // namespace

// Counts the amplifiers from the options alone, before one is opened, because the labels have to
// be sized while the plan is read. "all" has to look at what is connected and counts at least 1;
// otherwise commas are counted, so "A,B" gives 2, and --serial goes before --port. Without these
// options the answer is 1.
size_t ListedAmplifiers(const ParsedOptions& options) {
  if (options.Value("amplifiers") == "all")
    return std::max<size_t>(1, DiscoverAmplifiers().amplifiers.size());
  for (const char* option : {"serial", "port"})
    if (auto text = options.Value(option))
      return 1 +
             static_cast<size_t>(std::count(text->begin(), text->end(), ','));
  return 1;
}

namespace {

// The subject and recording fields of the header.
bool ReadHeaderTexts(const ParsedOptions& options, RecordPlan& plan,
                     const Console& console) {
  // The plan's fields are written through these pointers, so an option that was not given leaves
  // its field as the plan set it up.
  const std::pair<const char*, std::string*> texts[] = {
      {"subject", &plan.subject.code},
      {"subject-name", &plan.subject.name},
      {"recording", &plan.recording},
      {"technician", &plan.technician},
      {"transducer", &plan.transducer}};
  for (auto [option, field] : texts) {
    auto text = options.Value(option);
    if (!text) continue;
    // Bytes of UTF-8 sequences are refused whether char is signed or not: as signed values they
    // are negative and fall below 0x20, as unsigned ones they lie above 0x7F.
    for (char c : *text)
      if (c < 0x20 || c >= 0x7F) {
        console.Error(std::string("--") + option +
                      " takes printable ASCII text, not '" + *text + "'");
        return false;
      }
    *field = *text;
  }
  if (auto sex = options.Value("sex")) {
    if (*sex != "M" && *sex != "F" && *sex != "m" && *sex != "f") {
      console.Error("--sex is M or F, not '" + *sex + "'");
      return false;
    }
    // Clearing bit 0x20 makes an ASCII letter upper case: 'm' (0x6D) becomes 'M' (0x4D). The check
    // above has left just the four letters this is meant for.
    plan.subject.sex = static_cast<char>((*sex)[0] & ~0x20);
  }
  if (auto date = options.Value("birthdate")) {
    if (!IsBirthdate(*date)) {
      console.Error("--birthdate needs a date as YYYY-MM-DD, not '" + *date +
                    "'");
      return false;
    }
    plan.subject.birthdate = *date;
  }
  return true;
}

}  // namespace

// Turns the options into a plan, stopping at the first mistake with a message. The order matters:
// the format comes before the default range, the channels before the labels and electrode groups,
// the mode before --ground and --reference, and the rate before the filters are chosen. `status`
// is set to the usage code at the start and means something to the caller when no plan is
// returned.
std::optional<RecordPlan> ReadRecordPlan(const ParsedOptions& options,
                                         const Console& console,
                                         bool file_required, int* status,
                                         size_t amplifiers) {
  RecordPlan plan;
  *status = kExitUsage;
  // Returns nullopt, so that `return fail(...)` prints the message and yields the empty plan in
  // one step. It leaves `status` alone, which lets a caller of it choose another exit code
  // beforehand.
  auto fail = [&](const std::string& message) {
    console.Error(message);
    return std::nullopt;
  };
  auto out = options.Value("out");
  if (out && options.Has("bids"))
    return fail("--out and --bids both name the file: give one");
  // An empty --out counts as none when a file is required. When it is not, an empty value passes
  // and plan.path stays unset.
  if (file_required && !options.Has("bids") && (!out || out->empty()))
    return fail("--out FILE is required (or --bids ROOT)");
  if (out && !out->empty()) {
    plan.path = *out;
    const auto named = FormatOfName(plan.path);
    if (!named)
      return fail("'" + plan.path +
                  "': the name chooses the format: end it in .bdf (BDF+, "
                  "24-bit) or .edf (EDF+, 16-bit)");
    if (options.Has("edf") && *named != FileFormat::kEdfPlus)
      return fail("--edf asks for EDF+, but '" + plan.path +
                  "' names a BDF+ file: name it .edf, or leave out --edf");
    plan.format = *named;
  }
  // With --out this repeats what the name already settled. With --bids there is no name to go by,
  // and this line is what selects EDF+.
  if (options.Has("edf")) plan.format = FileFormat::kEdfPlus;
  plan.replace = options.Has("force");
  if (auto text = options.Value("seconds")) {
    // ParseNumber includes its bounds, so a 0 gets through it and has to be refused separately.
    plan.seconds = ParseNumber(*text, 0, kMaximumSeconds);
    if (!plan.seconds || *plan.seconds <= 0)
      return fail("--seconds needs a duration above 0, not '" + *text + "'");
  }
  if (auto text = options.Value("rate")) {
    auto rate = ParseInteger(*text, 1, kMaximumRate);
    if (!rate)
      return fail("--rate needs a sampling rate from 1 to 38400 Hz, not '" +
                  *text + "'");
    plan.rate = static_cast<int>(*rate);
  }
  std::vector<int> channels;
  for (int c = 1; c <= 16; ++c) channels.push_back(c);
  if (auto text = options.Value("channels")) {
    auto list = ParseNumberList(*text, 1, 16);
    if (!list)
      return fail(
          "--channels needs channel numbers 1 to 16 such as '1-8,12',"
          " each once, not '" +
          *text + "'");
    channels = *list;
  }
  // The order given is kept: "9,1-4" records channel 9 first, and the labels follow that order as
  // well. The values lie between 1 and 16, so the narrowing loses nothing.
  for (int c : channels) plan.channels.push_back(static_cast<uint8_t>(c));
  plan.reads_per_second = kReadsPerSecond;
  plan.reads_in_flight = kReadsInFlight;
  if (!ReadLabels(options, plan, amplifiers, console)) return std::nullopt;
  if (!ReadHeaderTexts(options, plan, console)) return std::nullopt;
  // Naming a FIFO implies --markers. With --markers alone the FIFO name stays empty.
  plan.markers = options.Has("markers") || options.Has("markers-from");
  plan.marker_fifo = options.Value("markers-from").value_or("");
  if (auto text = options.Value("mode")) {
    bool known = false;
    // The names are tried first, then the numbers 0 to 3, so "calibration" and "2" give the same
    // mode. Text that is neither leaves `known` false.
    for (const ModeName& mode : kModes)
      if (*text == mode.name) plan.mode = mode.mode, known = true;
    if (auto number = ParseInteger(*text, 0, 3))
      plan.mode = static_cast<uint8_t>(*number), known = true;
    if (!known)
      return fail("--mode needs measure, impedance, calibration or 0-3, not '" +
                  *text + "'");
  }
  // Both default to the groups that hold a recorded channel: channels 1-8 switch on the first two
  // of the four. The loop below replaces a default when its option is given; the defaults are also
  // set in modes where the options are refused.
  plan.ground = plan.reference = GroupsOf(plan.channels);
  for (auto [option, groups] :
       {std::pair{"ground", &plan.ground}, {"reference", &plan.reference}}) {
    auto text = options.Value(option);
    if (!text) continue;
    if (plan.mode != kMeasureMode)
      return fail(std::string("--") + option + " is set in measure mode only");
    auto parsed = ParseGroups(*text);
    if (!parsed)
      return fail(std::string("--") + option +
                  " needs electrode groups A to D such as 'AB', or 'none', "
                  "not '" +
                  *text + "'");
    *groups = *parsed;
  }
  // --trigger-each implies --trigger, so code that tests plan.trigger need not ask for both.
  plan.trigger_of_each = options.Has("trigger-each");
  plan.trigger = options.Has("trigger") || plan.trigger_of_each;
  if (auto text = options.Value("generator")) {
    auto generator = ParseGenerator(*text);
    if (!generator)
      return fail(
          "--generator needs SHAPE,AMPLITUDE,HZ: waveshape 1-5, "
          "amplitude 0-2000, frequency 1-100, such as 3,500,10; not '" +
          *text + "'");
    plan.generator = generator;
  }
  // The default depends on the format, which is settled by now. --range replaces it; as with
  // --seconds, the parser lets 0 through and the test after it refuses it.
  plan.range_uv = DefaultRangeMicrovolts(plan.format);
  if (auto text = options.Value("range")) {
    auto range = ParseNumber(*text, 0, 1e7);
    if (!range || *range <= 0)
      return fail("--range needs a value in µV above 0, not '" + *text + "'");
    plan.range_uv = *range;
  }
  // Both filters are looked up for plan.rate, so the rate must have been read before. An option
  // not given leaves the plan's index untouched, and RunRecording takes a negative band-pass index
  // to mean that none was chosen.
  for (auto [option, kind, index] :
       {std::tuple{"bandpass", FilterKind::kBandpass, &plan.bandpass},
        {"notch", FilterKind::kNotch, &plan.notch}}) {
    auto text = options.Value(option);
    if (!text) continue;
    std::string error;
    bool catalogue_missing = false;
    auto chosen =
        ChooseFilter(kind, *text, plan.rate, &error, &catalogue_missing);
    // A catalogue that is not there is no fault of the options.
    if (catalogue_missing) *status = kExitFailure;
    if (!chosen) return fail(error);
    *index = *chosen;
  }
  return plan;
}

// Describes the file to be created from the plan and the amplifiers' identities. The first
// amplifier counts as the driving one, so extra trigger columns start at the second. The
// annotation space grows with them: three amplifiers with --trigger-each give 8 * (1 + 2) = 24
// annotation signals, markers alone give 8, and a recording with neither keeps 1.
FileLayout RecordingLayout(const RecordPlan& plan,
                           const std::vector<AmplifierInfo>& amplifiers) {
  FileLayout layout;
  layout.format = plan.format;
  layout.labels = plan.labels;
  layout.sample_rate = plan.rate;
  layout.range_uv = plan.range_uv;
  layout.transducer = plan.transducer;
  layout.prefilter = PrefilterText(plan.bandpass, plan.notch);
  layout.subject = plan.subject;
  layout.recording = ModeInWords(plan.mode);
  if (!plan.recording.empty()) layout.recording += ", " + plan.recording;
  layout.technician = plan.technician;
  layout.equipment = EquipmentName(amplifiers);
  layout.trigger = plan.trigger;
  // The session puts each amplifier's trigger value after the driving
  // one's; the driving one's is the recording's trigger.
  if (plan.trigger && plan.trigger_of_each)
    for (size_t k = 1; k < amplifiers.size(); ++k)
      layout.more_triggers.push_back(amplifiers[k].serial);
  // Room for several trigger annotations and markers per data record, for
  // each trigger value.
  layout.annotation_signals =
      plan.trigger || plan.markers
          ? 8 * static_cast<int>(1 + layout.more_triggers.size())
          : 1;
  return layout;
}

namespace {

// The header's identification fields hold 80 characters each: say what
// did not fit rather than drop it silently.
void NoteCutTexts(const BiosignalFile& file, const Console& console) {
  // The part that was lost is what follows the held text, so `held` has to be a beginning of
  // `given`; with a longer `held`, substr would throw.
  for (const BiosignalFile::CutText& cut : file.cut_texts())
    console.Note("the header had no room for all of the " + cut.field +
                 " text: it holds '" + cut.held + "', without '" +
                 cut.given.substr(cut.held.size()) + "'");
}

// The markers a second that the file has room for: the annotation space
// of a second's data records, shared with the trigger values recorded.
int MarkersPerSecond(const FileLayout& layout) {
  // The annotation space is divided evenly between the markers and the recorded trigger values. If
  // a layout has room for 48 a second and three trigger values are recorded, 48 / (1 + 3) leaves
  // 12 for markers. MarkerInput gets this number as its limit, and the message about dropped
  // markers quotes it.
  const int triggers =
      layout.trigger ? 1 + static_cast<int>(layout.more_triggers.size()) : 0;
  return AnnotationsPerSecond(layout) / (1 + triggers);
}

// Says which annotations were cut or lost; the exit status: a failure when
// markers or triggers were lost.
int ReportLostAnnotations(const BiosignalFile& file, const MarkerInput* markers,
                          const FileLayout& layout, const Console& console) {
  // Cut annotations are merely noted and leave the status at success, since their beginning is in
  // the file. `markers` may be null, as it is for recordings without marker input.
  int status = kExitSuccess;
  if (file.annotations_cut() > 0)
    console.Note(std::to_string(file.annotations_cut()) +
                 " annotations were longer than the file's " +
                 std::to_string(kLongestAnnotationBytes) +
                 " bytes and were cut");
  if (markers && markers->dropped() > 0) {
    console.Error(std::to_string(markers->dropped()) +
                  " markers were dropped: more than " +
                  std::to_string(MarkersPerSecond(layout)) +
                  " arrived within a second");
    status = kExitFailure;
  }
  if (file.annotations_dropped() > 0) {
    console.Error(std::to_string(file.annotations_dropped()) +
                  " annotations (triggers, markers) did not fit into the file");
    status = kExitFailure;
  }
  return status;
}

// A recording into a BIDS dataset, and the impedances measured before it.
struct BidsRecording {
  bids::Target target;
  bool impedance_first = false;
  // Carries the --bad-above threshold from the options and later the measured values, and is
  // handed to the BidsSink when the recording starts.
  MeasuredImpedances impedances;
};

// The dataset's options; the plan's file becomes the recording's data file
// there, whose folders are made and which the dataset must not hold yet
// (unless --force). None without --bids (`status` 0), or after saying why
// an option is wrong (`status` the exit code).
std::optional<BidsRecording> ReadBidsRecording(const ParsedOptions& options,
                                               const Console& console,
                                               RecordPlan& plan, int* status) {
  // The result and `status` have to be read together: a value means --bids was given and is ready,
  // none with success means it was not given, and none with another status means an error already
  // reported.
  auto target = ReadBidsTarget(options, console, status);
  if (!target && *status != kExitSuccess) return std::nullopt;
  BidsRecording recording{target.value_or(bids::Target{}), false, {}};
  // Called before the return for a missing --bids, and told whether there is a target, so that the
  // impedance options are examined in that case too.
  if (!ReadImpedanceFirst(options, console, target.has_value(),
                          &recording.impedance_first,
                          &recording.impedances.bad_above_kohm)) {
    *status = kExitUsage;
    return std::nullopt;
  }
  // `status` is still success here, because the first test has returned for other values when
  // there is no target.
  if (!target) return std::nullopt;
  // Takes the format from the plan, so the plan must have been read first. The same extension goes
  // to the preparation and to the final path, which keeps the check for an existing recording and
  // the file created later on the same name.
  const std::string extension =
      plan.format == FileFormat::kEdfPlus ? ".edf" : ".bdf";
  std::string error;
  if (!bids::PrepareRecording(target->root, target->entities, extension,
                              target->replace, &error)) {
    console.Error(error);
    *status = kExitFailure;
    return std::nullopt;
  }
  plan.path = bids::DataFile(target->root, target->entities, extension);
  return recording;
}

// Measures the recorded channels' electrodes and prints the table; false
// after saying why when a measurement failed or a signal stopped it.
bool MeasureBeforeRecording(session::Session& session, const RecordPlan& plan,
                            const Console& console,
                            MeasuredImpedances& impedances) {
  // The session is given just the highest channel number, whatever the order in the list. For
  // channels "9,1-4" that is 9, and the callback below drops results for electrodes that are not
  // recorded, such as 5 to 8.
  int last = 0;
  for (uint8_t channel : plan.channels) last = std::max<int>(last, channel);
  Thresholds thresholds;
  // Keeps the thresholds in rising order: fair is at least good, and open at least twice fair.
  // With --bad-above 50 and a good threshold below that, fair becomes 50 and open is raised to 100
  // if it was lower.
  if (impedances.bad_above_kohm) {
    // The verdicts follow the threshold the recording marks channels by.
    thresholds.fair_kohm =
        std::max(thresholds.good_kohm, *impedances.bad_above_kohm);
    thresholds.open_kohm =
        std::max(thresholds.open_kohm, thresholds.fair_kohm * 2);
  }
  PrintImpedanceHeader(console);
  std::string error;
  const bool measured = session.MeasureImpedances(
      last,
      [&](int electrode, double ohm) {
        if (std::find(plan.channels.begin(), plan.channels.end(), electrode) ==
            plan.channels.end())
          return;
        impedances.ohm[electrode] = ohm;
        PrintImpedance(console, electrode, ohm, thresholds);
      },
      &stop_signal, &error);
  if (!measured) {
    console.Error(error);
    return false;
  }
  // Tested apart from the result, because a measurement can return success although a signal came
  // in meanwhile. Such a measurement may be incomplete, so the recording must not start on it.
  if (stop_signal != 0) {
    console.Error("stopped by " + StopSignalName(stop_signal) +
                  " while measuring the impedances");
    return false;
  }
  return true;
}

// Says what a recording kept and how it ended; its exit status. The file
// is discarded when not one data record reached it. `after_file` adds
// lines after the file's.
int ReportRecording(const Console& console, const RecordPlan& plan,
                    FileSink& file_sink, size_t channels,
                    const session::SessionEnd& outcome, bool closed,
                    const std::string& close_error, int stopped_by,
                    const MarkerInput* markers, const FileLayout& layout,
                    const std::function<void()>& after_file) {
  // Expects the session to be finished, so that the counts read here are final. The file still
  // belongs to `file_sink`, and the pointer is valid as long as that lives.
  BiosignalFile* file = &file_sink.file();
  // What the file holds: after a failed write, the records that reached it.
  const uint64_t written = file->scans_written();
  if (written == 0) {
    // The first text that is there gives the reason: the session's message, then the error on
    // closing, then the write error. A signal is named as the cause just when these are empty, and
    // then the exit status is 128 plus its number instead of a plain failure.
    std::string reason = !outcome.message.empty() ? outcome.message
                         : !close_error.empty()   ? close_error
                                                  : file_sink.write_error();
    const bool stopped = reason.empty() && stopped_by != 0;
    if (reason.empty())
      reason = stopped ? "stopped by " + StopSignalName(stopped_by)
                       : std::string("the recording ended");
    file->Discard();
    console.Error(reason +
                  "; not one data record reached the file, so no file was "
                  "kept");
    return stopped ? StoppedStatus(stopped_by) : kExitFailure;
  }

  // Computed from the scans in the file rather than from the duration asked for: 5120 scans at 512
  // Hz are reported as 10 seconds.
  const double kept_s = static_cast<double>(written) / plan.rate;
  std::fprintf(console.out,
               "recorded %s: %zu channel%s at %d Hz, %llu scans, %llu lost\n",
               Seconds(kept_s).c_str(), channels, channels == 1 ? "" : "s",
               plan.rate, static_cast<unsigned long long>(written),
               static_cast<unsigned long long>(outcome.lost));
  // The overload with an error code does not throw for a failed lookup; the path is then printed
  // as the file has it.
  std::error_code unknown;
  const auto absolute = std::filesystem::absolute(file->path(), unknown);
  std::fprintf(console.out, "file: %s (%s)\n",
               (unknown ? file->path() : absolute.string()).c_str(),
               FormatName(plan.format));
  after_file();
  if (file->scans_left_out() > 0)
    console.Note(
        "the last " +
        Seconds(static_cast<double>(file->scans_left_out()) / plan.rate) +
        " did not fill a data record and were left out");
  if (file->clipped_values() > 0)
    console.Note(std::to_string(file->clipped_values()) +
                 " values lay outside the physical range and were clipped; "
                 "widen it with --range");
  NoteCutTexts(*file, console);
  int status = ReportLostAnnotations(*file, markers, layout, console);
  // A failed close still leaves readable data records. The file may then carry its temporary name
  // instead of the one asked for, so that name is told.
  if (!closed) {
    console.Error(close_error + "; the file holds the first " +
                  Seconds(kept_s) + " (" + std::to_string(written) +
                  " scans), which EDFlib reads back" +
                  (file->at_target() ? "" : "; it is '" + file->path() + "'"));
    status = kExitFailure;
  }
  // Earlier failures take precedence: an interrupted recording that also lost markers exits with
  // 1, not 130. Without --seconds an interruption is the normal way to end and keeps the status.
  // The stalled, unplugged, out-of-step and failed ends give a failure even though the data is
  // kept.
  switch (outcome.reason) {
    case session::EndReason::kComplete:
    case session::EndReason::kPaused:
      break;
    case session::EndReason::kInterrupted:
      console.Note("stopped by " + StopSignalName(stopped_by) +
                   (closed ? "; the file is complete" : ""));
      // Cut short of the duration asked for: tell a calling script.
      if (plan.seconds && status == kExitSuccess)
        status = StoppedStatus(stopped_by);
      break;
    case session::EndReason::kStalled:
    case session::EndReason::kUnplugged:
    case session::EndReason::kOutOfStep:
    case session::EndReason::kFailed:
      console.Error(outcome.message + "; the " + Seconds(kept_s) +
                    " recorded so far are kept in the file");
      status = kExitFailure;
      break;
  }
  return status;
}

// The scans a recording takes: its duration rounded up to whole data
// records, or no end.
uint64_t ScansWanted(const RecordPlan& plan, size_t scans_per_record) {
  // The largest count stands for "no end", so the file sink needs no separate flag for an open
  // recording.
  if (!plan.seconds) return UINT64_MAX;
  const auto per_record = static_cast<uint64_t>(scans_per_record);
  // The division is done in floating point and then rounded up to whole records. For 10.3 seconds
  // at 512 Hz with 512 scans per record, 10.3 becomes 11 records, which are 5632 scans. A partly
  // filled last record would otherwise be left out and the file would be shorter than asked for.
  return static_cast<uint64_t>(
             std::ceil(*plan.seconds * plan.rate / per_record)) *
         per_record;
}

// The file of one amplifier in a recording of several into a file each:
// its name (serial number) before the extension.
std::string PathOfEach(const std::string& path, const std::string& name) {
  // "out/night.bdf" with the name "A12" becomes "out/night-A12.bdf". The extension stays last
  // because the format was chosen by it.
  const std::filesystem::path whole(path);
  return (whole.parent_path() /
          (whole.stem().string() + "-" + name + whole.extension().string()))
      .string();
}

// When each block arrived: the end of its scans and the host time.
class ArrivalLog : public session::Sink {
 public:
  bool Write(const session::Block& block, std::string*) override {
    // The first number is one past the block's last scan, so blocks of different lengths that end
    // at the same scan can be matched between amplifiers.
    ends.emplace_back(block.first_scan + block.scans, block.arrival_time);
    return true;
  }
  // Grows by one pair per block until the recording ends. DriftBetween relies on the scan numbers
  // rising.
  std::vector<std::pair<uint64_t, double>> ends;
};

// How `other` ran against `reference`, from the same scans' arrivals.
std::optional<session::Drift> DriftBetween(const ArrivalLog& reference,
                                           const ArrivalLog& other) {
  session::StepMeter meter;
  size_t r = 0, o = 0;
  // Walks both logs like a merge and uses the scans at which both have a block end. With ends 64,
  // 128, 192 against 64, 192 it compares 64 and 192 and passes over 128. Whichever log is behind
  // moves on; when one runs out there is nothing left to compare.
  while (r < reference.ends.size() && o < other.ends.size()) {
    const auto& [reference_scan, reference_time] = reference.ends[r];
    const auto& [other_scan, other_time] = other.ends[o];
    if (reference_scan < other_scan) {
      ++r;
    } else if (other_scan < reference_scan) {
      ++o;
    } else {
      meter.Add(reference_scan, reference_time, other_time);
      ++r, ++o;
    }
  }
  return meter.Measure();
}

// Amplifiers that are not in step, each recorded into a file of its own on
// its own clock, all at once; one that fails ends them all. Each file's
// drift is told against the first amplifier's and against the host clock.
int RecordUnsynchronized(const Console& console, const RecordPlan& plan,
                         const std::vector<Amplifier>& amplifiers) {
  // One amplifier's share of the recording. Parts are held by pointer because the session keeps
  // the addresses of the file sink and the arrival log, the thread keeps a reference to the part,
  // and the atomic member cannot be moved.
  struct Part {
    std::string name;
    RecordPlan plan;
    std::unique_ptr<session::Session> session;
    std::unique_ptr<FileSink> file;
    ArrivalLog arrivals;
    FileLayout layout;
    session::SessionEnd outcome;
    // Set after `outcome` has been written. The watching thread reads `outcome` after it has seen
    // this flag, or after the join, so the two threads do not touch it at the same time.
    std::atomic<bool> done{false};
  };
  std::vector<std::unique_ptr<Part>> parts;
  // Discards the files of the parts that already own one. The part being set up still holds its
  // file in `created`, so a failure after that file's creation has to discard it separately.
  auto not_begun = [&] {
    for (auto& part : parts)
      if (part->file) part->file->file().Discard();
    console.Note("the recording did not begin; no file was kept");
    return kExitFailure;
  };
  const size_t channels = plan.channels.size();
  for (size_t k = 0; k < amplifiers.size(); ++k) {
    Part& part = *parts.emplace_back(std::make_unique<Part>());
    part.name = AmplifierName(amplifiers[k].info());
    part.plan = plan;
    // The serial number keeps the file names apart; an amplifier without one is named by its port,
    // such as "port3".
    part.plan.path = PathOfEach(
        plan.path, amplifiers[k].info().serial.empty()
                       ? "port" + std::to_string(amplifiers[k].info().port)
                       : amplifiers[k].info().serial);
    // Takes this amplifier's slice of the labels: with 8 channels the second amplifier gets
    // entries 8 to 15. RunRecording has checked that the list holds channels times amplifiers
    // entries, without which this would run past its end.
    part.plan.labels.assign(plan.labels.begin() + k * channels,
                            plan.labels.begin() + (k + 1) * channels);
    std::string error;
    const FileLayout layout =
        RecordingLayout(part.plan, {amplifiers[k].info()});
    auto created =
        BiosignalFile::Create(part.plan.path, layout, plan.replace, &error);
    if (!created) {
      console.Error(error + (error.ends_with("exists already")
                                 ? "; --force replaces it"
                                 : ""));
      return not_begun();
    }
    console.Note("recording " + part.name + " into '" + created->path() +
                 "', which becomes '" + part.plan.path + "' when complete");
    part.session = std::make_unique<session::Session>(
        std::vector<session::OpenAmplifier>{amplifiers[k].Session()},
        part.plan);
    // Each runs on a clock of its own: no slave switch on.
    if (!part.session->Configure(&error) ||
        !OM_SetSlave(amplifiers[k].handle(), 0)) {
      // An empty error text means that Configure succeeded and switching the slave mode off
      // failed, since the second call runs after the first has succeeded and has no text of its
      // own.
      console.Error(
          part.name + ": " +
          (error.empty() ? "the slave switch could not be set off" : error));
      created->Discard();
      return not_begun();
    }
    // Read from the file before it is moved into the sink on the next line, after which `created`
    // is empty.
    const uint64_t target = ScansWanted(plan, created->scans_per_record());
    part.file = std::make_unique<FileSink>(std::move(created), target);
    part.layout = layout;
    part.session->AddSink(part.file.get());
    part.session->AddSink(&part.arrivals);
  }
  // The last look before the threads start. Up to here no data has been written, so the files can
  // be dropped as a whole.
  if (stop_signal != 0) {
    for (auto& part : parts) part->file->file().Discard();
    console.Error("stopped by " + StopSignalName(stop_signal) +
                  " before the recording began; no file was kept");
    return StoppedStatus(stop_signal);
  }

  // This thread watches the stop signal and the sessions, and stops them
  // all through Stop, which is safe from any thread.
  static const volatile std::sig_atomic_t kNoSignal = 0;
  std::vector<std::thread> threads;
  for (auto& part : parts)
    threads.emplace_back([&part = *part] {
      // Run is given a flag that stays 0, so a signal does not reach the sessions directly. They
      // end through Stop, called by the watching loop.
      part.outcome = part.session->Run(&kNoSignal);
      part.done = true;
    });
  const Part* failed = nullptr;
  // Looks at the parts every 20 ms until they are done. The first part found with a bad ending is
  // kept as `failed`; those stopped because of it come back as interrupted and do not replace it.
  // Stop is called again on each round while the condition holds, on finished sessions too, so it
  // has to bear repetition.
  for (bool all_done = false; !all_done;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    all_done = true;
    for (const auto& part : parts) {
      if (!part->done) {
        all_done = false;
      } else if (!failed &&
                 part->outcome.reason != session::EndReason::kComplete &&
                 part->outcome.reason != session::EndReason::kInterrupted) {
        failed = part.get();
      }
    }
    // A stop signal ends them all, and so does one that fails.
    if (failed || stop_signal != 0)
      for (const auto& part : parts) part->session->Stop();
  }
  // After the joins the outcomes and arrival logs no longer change, and the reports below can read
  // those of several parts together.
  for (std::thread& thread : threads) thread.join();

  int status = kExitSuccess;
  for (size_t k = 0; k < parts.size(); ++k) {
    Part& part = *parts[k];
    // Works on a copy, so that the messages can be reworded. A session that was interrupted
    // because another one failed is turned into a failure naming that one; otherwise the report
    // would speak of a signal that may not have come.
    session::SessionEnd outcome = part.outcome;
    if (&part == failed) {
      outcome.message = part.name + ": " + outcome.message;
    } else if (failed && outcome.reason == session::EndReason::kInterrupted) {
      outcome.reason = session::EndReason::kFailed;
      outcome.message = "stopped with " + failed->name;
    }
    std::string close_error;
    // Must come before the report, which reads the counts and the name the file has after closing.
    const bool closed = part.session->Finish(&close_error);
    const int stopped_by =
        outcome.reason == session::EndReason::kInterrupted ? stop_signal : 0;
    const int part_status = ReportRecording(
        console, part.plan, *part.file, channels, outcome, closed, close_error,
        stopped_by, nullptr, part.layout, [&] {
          // The first amplifier is the reference and has nothing to be compared with. No line
          // appears either when the two logs yield no measurement.
          if (k > 0)
            if (auto drift = DriftBetween(parts[0]->arrivals, part.arrivals))
              std::fprintf(console.out,
                           "drift: %s runs %+.1f ppm (+- %.1f) against %s\n",
                           part.name.c_str(), drift->ppm,
                           drift->ppm_uncertainty, parts[0]->name.c_str());
          // Given in parts per million and turned into a factor for implausible values: a drift of
          // 1000000 ppm is printed as 2 times the rate.
          const double host =
              session::HostDriftPpm(part.session->clock(), plan.rate);
          // A virtual amplifier on a time scale runs faster than real
          // time by far more than any crystal is off.
          if (std::fabs(host) < kPlausibleHostDriftPpm)
            std::fprintf(console.out,
                         "drift: %s runs %+.1f ppm against the host clock\n",
                         part.name.c_str(), host);
          else
            std::fprintf(console.out,
                         "drift: %s runs at %.4g times its rate against the "
                         "host clock (not in real time)\n",
                         part.name.c_str(), 1 + host * 1e-6);
        });
    // Keeps the first status that is not success, so a later good file does not hide an earlier
    // failure.
    if (status == kExitSuccess) status = part_status;
  }
  return status;
}

int RunRecord(const ParsedOptions& options, const Console& console) {
  return RunRecording(options, console, false);
}
}  // namespace

// Runs a whole recording. The options are read before an amplifier is opened, the amplifiers are
// opened before the file is created, and the session is configured before sinks are added. After
// the run, pending markers are forwarded, the session is finished, and then the result is
// reported. An early return after the file exists has to discard it.
int RunRecording(const ParsedOptions& options, const Console& console,
                 bool publish) {
  int plan_status = kExitUsage;
  auto planned = ReadRecordPlan(options, console, true, &plan_status,
                                ListedAmplifiers(options));
  if (!planned) return plan_status;
  RecordPlan& plan = *planned;
  auto bids_recording = ReadBidsRecording(options, console, plan, &plan_status);
  // No value with a success status just means that --bids was not given, and the recording goes on
  // with the path from --out.
  if (!bids_recording && plan_status != kExitSuccess) return plan_status;
  const auto lsl = ReadLslRequest(options, console, publish);
  // A missing request is a mistake in the options when LSL support is built in. Without that
  // support no option could have worked, so it counts as a failure.
  if (!lsl) return LslBuilt() ? kExitUsage : kExitFailure;
  if (options.Has("unsynchronized") &&
      (bids_recording || plan.markers || lsl->publish ||
       !lsl->markers_predicate.empty())) {
    console.Error(
        "--unsynchronized records a file per amplifier, without --bids, "
        "markers or LSL");
    return kExitUsage;
  }

  // An empty list alone does not tell why nothing was opened. This flag separates wrong options,
  // exit status 2, from amplifiers that could not be had, exit status 1.
  bool usage_error = false;
  std::vector<Amplifier> amplifiers =
      OpenChosenAmplifiers(options, console, &usage_error);
  if (amplifiers.empty()) return usage_error ? kExitUsage : kExitFailure;
  std::vector<AmplifierInfo> listed;
  for (const Amplifier& amplifier : amplifiers)
    listed.push_back(amplifier.info());
  // The labels were sized from the number of amplifiers the options listed, while this is the
  // number opened. The two can differ, for instance when "all" finds another number the second
  // time, and the code from here on assumes that they agree.
  if (plan.labels.size() != plan.channels.size() * amplifiers.size()) {
    console.Error("--labels names " + std::to_string(plan.labels.size()) +
                  " channels, but the " + std::to_string(amplifiers.size()) +
                  " amplifiers record " +
                  std::to_string(plan.channels.size() * amplifiers.size()));
    return kExitUsage;
  }
  if (options.Has("unsynchronized")) {
    // Held until the return, so it covers the setup, the run and the reports of the separate
    // recordings.
    session::StopSignalGuard stop_signal_guard;
    return RecordUnsynchronized(console, plan, amplifiers);
  }

  const FileLayout layout = RecordingLayout(plan, listed);
  std::string error;
  std::unique_ptr<MarkerInput> markers;
  // Opened before the file is created, so a failure here leaves no file to discard. The limit per
  // second comes from the layout, which is why the layout has to be made first.
  if (plan.markers &&
      !(markers = MarkerInput::Open(plan.marker_fifo, MarkersPerSecond(layout),
                                    &error))) {
    console.Error(error);
    return kExitFailure;
  }
  // Taken before the file is created and held until the return. The later checks of stop_signal
  // then decide whether the file is discarded or completed.
  session::StopSignalGuard stop_signal_guard;
  auto created = BiosignalFile::Create(plan.path, layout, plan.replace, &error);
  if (!created) {
    console.Error(error + (error.ends_with("exists already")
                               ? "; --force replaces it"
                               : ""));
    return kExitFailure;
  }
  // Kept because `created` is moved into the file sink further down. The pointer stays valid
  // through that move, since the ownership changes and not the object.
  BiosignalFile* file = created.get();
  console.Note("recording into '" + file->path() + "', which becomes '" +
               plan.path + "' when complete");
  // Said when no filter was chosen and the catalogue could not have offered one at this rate. If a
  // filter does exist for the rate, leaving it out was the user's choice and needs no note.
  if (plan.bandpass < 0 && !HasFilterFor(FilterKind::kBandpass, plan.rate))
    console.Note("the catalogue has no band-pass filter for " +
                 std::to_string(plan.rate) +
                 " Hz: the channels are recorded unfiltered");
  // Discards the file and returns the words for it, so the messages that use it cannot claim the
  // removal without doing it.
  auto no_file = [&] {
    file->Discard();
    return std::string("no file was kept");
  };
  session::Session session(SessionAmplifiers(amplifiers), plan);
  if (!session.Configure(&error)) {
    console.Error(error);
    console.Note("the recording did not begin; " + no_file());
    return kExitFailure;
  }
  if (stop_signal != 0) {
    // Copied once, because another signal could change the variable between the message and the
    // exit status.
    const int stopped_by = stop_signal;
    console.Error("stopped by " + StopSignalName(stopped_by) +
                  " before the recording began; " + no_file());
    return StoppedStatus(stopped_by);
  }

  const uint64_t target = ScansWanted(plan, file->scans_per_record());
  // Runs on the configured session while no sink has been added, so nothing of the measurement can
  // reach the file. The exit status is taken from stop_signal, as a signal and a failed
  // measurement both return false.
  if (bids_recording && bids_recording->impedance_first &&
      !MeasureBeforeRecording(session, plan, console,
                              bids_recording->impedances)) {
    console.Note("the recording did not begin; " + no_file());
    return stop_signal != 0 ? StoppedStatus(stop_signal) : kExitFailure;
  }
  // The session holds the addresses of the sinks from here on. They are declared at this level,
  // and not inside the branches that fill them, so that they outlive Run and Finish.
  std::optional<MarkerFeed> marker_feed;
  // Added first, so that waiting markers are passed on before the file sink receives the block.
  if (markers) session.AddSink(&marker_feed.emplace(*markers, session));
  // Ahead of the file, so that the markers of other programs it places
  // reach the file with the next block.
  std::unique_ptr<LslPublisher> lsl_sinks;
  if (lsl->publish || !lsl->markers_predicate.empty())
    lsl_sinks = AddLslSinks(*lsl, plan, session, console);
  // From here the sink owns the file, and `target` tells it how many scans to take.
  FileSink file_sink(std::move(created), target);
  session.AddSink(&file_sink);
  // Closed after the file, whose header and annotations it reads.
  std::optional<BidsSink> bids_sink;
  if (bids_recording)
    session.AddSink(&bids_sink.emplace(bids_recording->target, file_sink,
                                       bids_recording->impedances));
  std::optional<ProgressLine> progress;
  // Added last, after the sinks that store data. Without a terminal no progress is shown, and the
  // newline after the run is left out as well.
  if (console.err_is_terminal)
    session.AddSink(&progress.emplace("recording", plan.rate, console.err));

  // Blocks this thread until the recording ends, whether by its target, a signal or a failure; the
  // sinks added above get their blocks during this call.
  const session::SessionEnd outcome = session.Run(&stop_signal);
  if (console.err_is_terminal) std::fputs("\n", console.err);

  // Passes on markers that came in after the last block. This has to happen before Finish, which
  // closes the file they go into.
  if (marker_feed) marker_feed->Forward();
  std::string close_error;
  const bool closed = session.Finish(&close_error);
  if (lsl_sinks) lsl_sinks->Report();
  // Zero unless the session says it was interrupted, so a signal that arrives just after a
  // complete recording is not named as its end.
  const int stopped_by =
      outcome.reason == session::EndReason::kInterrupted ? stop_signal : 0;
  return ReportRecording(
      console, plan, file_sink, session.info().channels, outcome, closed,
      close_error, stopped_by, markers.get(), layout, [&] {
        // The dataset is mentioned after its sink confirms that it was written, not merely because
        // --bids was given.
        if (bids_sink && bids_sink->written())
          std::fprintf(
              console.out, "dataset: %s (%s)\n",
              bids_recording->target.root.c_str(),
              bids::RecordingStem(bids_recording->target.entities).c_str());
      });
}

// The readers above look options up by these long names as plain strings, so a name changed here
// has to be changed there too. The entries hold string views; the literals they point to live as
// long as the program, which lets the vector be copied and returned freely. An empty value name
// makes the option a flag.
std::vector<OptionSpec> RecordOptions() {
  std::vector<OptionSpec> options = {
      {"out", 'o', "FILE",
       "the file to write: FILE.bdf is BDF+ (24-bit), FILE.edf EDF+ "
       "(16-bit)"},
      {"force", 0, "", "replace FILE when it exists"},
      {"unsynchronized", 0, "",
       "several amplifiers that are not in step: each into a file of its own, "
       "FILE with its serial number, and their drift told"},
      {"seconds", 't', "N", "record N seconds (default: until Ctrl-C)"},
      {"rate", 'r', "HZ", "sampling rate, 1 to 38400 (default 512)"},
      {"channels", 'c', "LIST",
       "channels to record, such as 1-8,12 "
       "(default 1-16)"},
      {"bandpass", 'b', "FILTER",
       "band-pass filter of every channel: an index from 'tervola filters', "
       "or LOW-HIGH in Hz such as 0.5-70 (default none)"},
      {"notch", 'n', "FILTER",
       "notch filter of every channel: an index, or the centre frequency "
       "such as 50Hz (default none)"},
      {"mode", 'm', "MODE",
       "measure (default), impedance, calibration, or a "
       "mode number 0-3"},
      {"ground", 0, "GROUPS",
       "ground switches on for these electrode groups, "
       "such as AB, or none (measure mode; default: "
       "the groups of the recorded channels)"},
      {"reference", 0, "GROUPS",
       "reference switches on for these groups "
       "(default as --ground)"},
      {"generator", 'g', "W,A,F",
       "run the signal generator, which the calibration mode records: "
       "waveshape (1-5, 3 a sine),amplitude (0-2000),frequency (1-100 Hz), "
       "such as 3,500,10"},
      {"trigger", 0, "", "record the trigger line as annotations"},
      {"trigger-each", 0, "",
       "with several amplifiers: each one's trigger line as well, as "
       "annotations \"trigger N (SERIAL)\" (implies --trigger)"},
      {"edf", 0, "", "insist on EDF+: FILE must end in .edf"},
      {"labels", 'l', "LIST",
       "channel labels in channel order, such as Fp1,Fp2,ECG chest; a "
       "label without a space is an EEG position (\"EEG Fp1\")"},
      {"montage", 0, "NAME",
       "label the channels by the positions of a montage: 10-20 (default) "
       "or numbered"},
      {"subject", 0, "CODE", "the subject's code (default X, unknown)"},
      {"subject-name", 0, "NAME", "the subject's name (default X)"},
      {"sex", 0, "M|F", "the subject's sex (default X)"},
      {"birthdate", 0, "DATE", "the subject's birth date, YYYY-MM-DD"},
      {"recording", 0, "TEXT",
       "a short description of the recording, after the mode in the "
       "header's recording field (which cuts a long one)"},
      {"technician", 0, "NAME", "who made the recording"},
      {"transducer", 0, "TEXT",
       "the electrodes, for every channel (default \"AgAgCl electrode\")"},
      {"markers", 0, "",
       "read markers from standard input: each line becomes an annotation "
       "at the time it arrives"},
      {"markers-from", 0, "FIFO", "read the marker lines from a named FIFO"},
      {"range", 0, "UV",
       "physical range +-UV (default 262144 for BDF+, "
       "3276.8 for EDF+)"},
  };
  // The shared groups are appended after the command's own options, and the two impedance options
  // are placed next to the BIDS ones they depend on.
  for (const OptionSpec& entry : BidsOptions()) options.push_back(entry);
  options.push_back({"impedance-first", 0, "",
                     "with --bids: measure the recorded electrodes' "
                     "impedances just before, into the dataset"});
  options.push_back({"bad-above", 0, "KOHM",
                     "with --impedance-first: mark channels whose "
                     "impedance is higher as bad"});
  for (const OptionSpec& entry : LslOptions()) options.push_back(entry);
  for (const OptionSpec& entry : AmplifierOptions()) options.push_back(entry);
  return options;
}

// The exit statuses in the text have to match the code: StoppedStatus gives 128 + 2 = 130 for
// Ctrl-C, 143 for signal 15 and 129 for signal 1, and ReportRecording decides when they replace 0.
Command RecordCommand() {
  return {
      "record",
      "--out FILE | --bids ROOT --subject LABEL --task LABEL "
      "[--seconds N] [options]",
      "record to a BDF+ or EDF+ file",
      "Configures the amplifier (channel list, sampling rate, trigger\n"
      "line, transfer buffer, filters, operating mode, ground and\n"
      "reference), starts it, and writes one signal per channel in uV.\n"
      "Progress shows on a terminal. Ctrl-C, SIGTERM or SIGHUP stop the\n"
      "recording and leave a complete file; an amplifier that stops\n"
      "delivering is reported, and what was recorded until then is kept.\n"
      "The file is written as FILE.part and renamed to FILE when it is\n"
      "complete; an existing FILE is replaced only with --force, and\n"
      "must be a regular file (a symbolic link is not followed). When\n"
      "the disk fills up, the recording ends and the file keeps the data\n"
      "records that reached it whole.\n"
      "Exit status: 0 done, 1 failed (file kept if anything was\n"
      "recorded), 2 wrong options. Stopped by a signal: 128 + signal\n"
      "(130 Ctrl-C, 143 SIGTERM, 129 SIGHUP) when it cut --seconds short\n"
      "or came before the first data record (then no file is kept),\n"
      "else 0.\n"
      "With --bids ROOT the recording goes into the BIDS dataset under\n"
      "ROOT (sub-S[/ses-N]/eeg/sub-S[_ses-N]_task-T[_acq-A][_run-R]_eeg.bdf,\n"
      ".edf with --edf) with its sidecars: the settings, channels,\n"
      "electrodes, events and the dataset's tables (see docs/bids.md).\n",
      RecordOptions(),
      RunRecord};
}

}  // namespace tervola::tool
