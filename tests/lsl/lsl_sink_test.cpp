// The LSL outlet and marker inlet against liblsl's own inlets and outlets,
// on loopback in a network namespace of the test's own.
#include <gtest/gtest.h>
#include <lsl_cpp.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lsl_sink/marker_inlet.h"
#include "lsl_sink/outlet_sink.h"
#include "lsl_sink/stream_description.h"

namespace tervola::lsl_sink {
namespace {

using namespace std::chrono_literals;

// Generous: a loaded CI machine; the events come within milliseconds.
constexpr double kWaitSeconds = 10;

// Feeds hand-timed blocks and markers to the outlet sink and the marker inlet and compares what
// liblsl's own inlets receive, or what the callbacks are given, with times worked out beforehand.
// Info describes a session, Scans fills in recognisable values, and Block adds the timing; block
// and marker times count from a start taken from LSL's clock. The serial number becomes the
// stream's source_id, so tests that open an outlet each use their own serial and find only their
// own streams. Tests that read from an outlet wait until it has a consumer before sending, because
// LSL does not deliver earlier samples to a late inlet.
session::SessionInfo Info(std::vector<std::string> labels, bool trigger,
                          std::string serial = "TV-0042") {
  session::SessionInfo info;
  info.amplifiers = {{1, serial, "HW 2.1", "virtual", true}};
  info.labels = std::move(labels);
  info.sample_rate = 1000;
  info.channels = info.labels.size();
  info.trigger = trigger;
  info.triggers = trigger ? 1 : 0;
  info.values_per_scan = info.channels + (trigger ? 1 : 0);
  return info;
}

// Waits up to kWaitSeconds for one match. The exception makes the test fail with the property's
// name and value, where front() on an empty result would be undefined.
lsl::stream_info Resolve(const std::string& property,
                         const std::string& value) {
  auto found = lsl::resolve_stream(property, value, 1, kWaitSeconds);
  if (found.empty())
    throw std::runtime_error("no stream with " + property + " " + value);
  return found.front();
}

// The condition runs again every 5 ms until it holds, and it may do work of its own, such as
// pulling samples or trying to open a sink. It is tried at least once.
template <typename Condition>
bool WaitFor(Condition condition) {
  // Multiplying by a double gives a deadline in floating-point seconds, which still compares
  // directly with the steady clock's time points.
  const auto deadline = std::chrono::steady_clock::now() + 1s * kWaitSeconds;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// The cases cover a label without a space (Cz counts as EEG), a kind in lower case, EKG as another
// spelling of ECG, and an unknown kind, which becomes MISC.
TEST(ChannelTypeTest, FollowsTheKindBeforeTheLabelsFirstSpace) {
  const std::pair<const char*, const char*> cases[] = {
      {"EEG Fp1", "EEG"},   {"Cz", "EEG"},
      {"EOG left", "EOG"},  {"eog right", "EOG"},
      {"EKG chest", "ECG"}, {"ECG lead II", "ECG"},
      {"EMG chin", "EMG"},  {"Pulse finger", "MISC"},
  };
  for (auto [label, type] : cases) EXPECT_EQ(ChannelType(label), type) << label;
}

TEST(StreamDescriptionTest, NamesEveryChannelWithUnitKindAndPosition) {
  OutletSettings settings;
  settings.labelscheme = "10-20";
  settings.filters = {{FilterInEffect::Kind::kBandpass, 0.5, 70, 4},
                      {FilterInEffect::Kind::kNotch, 48, 52, 2}};
  auto stream =
      DataStreamInfo(Info({"EEG C3", "EEG Fz", "ECG chest"}, true), settings);

  EXPECT_EQ(stream.name(), "tervola TV-0042");
  EXPECT_EQ(stream.type(), "EEG");
  EXPECT_EQ(stream.source_id(), "TV-0042");
  // Three labelled channels and the trigger channel.
  EXPECT_EQ(stream.channel_count(), 4);
  EXPECT_EQ(stream.channel_format(), lsl::cf_float32);
  EXPECT_EQ(stream.nominal_srate(), 1000);

  std::vector<std::string> labels, types;
  auto channel = stream.desc().child("channels").child("channel");
  // Stepping past the last channel gives an empty element, which ends the loop.
  for (; !channel.empty(); channel = channel.next_sibling("channel")) {
    labels.push_back(channel.child_value("label"));
    types.push_back(channel.child_value("type"));
    // child_value returns a C string; without the std::string the comparison would be between
    // pointers, not text.
    EXPECT_EQ(std::string(channel.child_value("unit")),
              labels.back() == "Trigger" ? "none" : "microvolts");
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"EEG C3", "EEG Fz", "ECG chest",
                                              "Trigger"}));
  EXPECT_EQ(types, (std::vector<std::string>{"EEG", "EEG", "ECG", "TRIG"}));

  // C3 over the left hemisphere, Fz to the front on the midline, both above
  // the ears; a chest lead has no place on the head.
  auto c3 = stream.desc().child("channels").child("channel").child("location");
  // Bounds instead of exact coordinates pin the direction of the axes and the rough scale, not one
  // particular head model: X grows to the right, Y to the front and Z upwards.
  EXPECT_LT(std::stod(c3.child_value("X")), -50);
  EXPECT_NEAR(std::stod(c3.child_value("Y")), 0, 1e-6);
  EXPECT_GT(std::stod(c3.child_value("Z")), 50);
  auto fz = stream.desc()
                .child("channels")
                .child("channel")
                .next_sibling()
                .child("location");
  EXPECT_NEAR(std::stod(fz.child_value("X")), 0, 1e-6);
  EXPECT_GT(std::stod(fz.child_value("Y")), 50);
  EXPECT_TRUE(stream.desc()
                  .child("channels")
                  .child("channel")
                  .next_sibling()
                  .next_sibling()
                  .child("location")
                  .empty());

  auto acquisition = stream.desc().child("acquisition");
  EXPECT_EQ(std::string(acquisition.child_value("serial_number")), "TV-0042");
  EXPECT_EQ(std::string(acquisition.child_value("model")), "HW 2.1");
  EXPECT_EQ(std::string(acquisition.child_value("virtual")), "true");
  EXPECT_EQ(std::string(stream.desc().child("cap").child_value("labelscheme")),
            "10-20");
  // The band-pass shows up as two entries, its lower edge as the highpass cutoff and its upper
  // edge as the lowpass cutoff. The notch is given by its centre, (48 + 52) / 2 = 50.
  auto filtering = stream.desc().child("filtering");
  EXPECT_EQ(std::string(filtering.child("highpass").child_value("cutoff")),
            "0.5");
  EXPECT_EQ(std::string(filtering.child("lowpass").child_value("cutoff")),
            "70");
  EXPECT_EQ(std::string(filtering.child("notch").child_value("center")), "50");
}

// A name from the settings replaces the one built from the serial number, and the marker stream
// adds " markers" to it. With no label scheme and no filters set, their elements are left out
// entirely, not written empty.
TEST(StreamDescriptionTest, TheUsersNameAndNoTriggerChannelWithoutTheTrigger) {
  OutletSettings settings;
  settings.name = "lab amplifier";
  auto info = Info({"EEG Fp1", "EEG Fp2"}, false);
  auto stream = DataStreamInfo(info, settings);
  EXPECT_EQ(stream.name(), "lab amplifier");
  EXPECT_EQ(stream.channel_count(), 2);
  EXPECT_TRUE(stream.desc().child("cap").empty());
  EXPECT_TRUE(stream.desc().child("filtering").empty());
  auto markers = MarkerStreamInfo(info, settings);
  EXPECT_EQ(markers.name(), "lab amplifier markers");
  EXPECT_EQ(markers.type(), "Markers");
  EXPECT_EQ(markers.channel_format(), lsl::cf_string);
  EXPECT_EQ(markers.nominal_srate(), lsl::IRREGULAR_RATE);
}

// Scans whose values tell their index and channel.
std::vector<float> Scans(uint64_t first, size_t scans, size_t values) {
  // Scan 180 of a three-value stream gives 1800, 1801 and 1802, so a received value tells which
  // scan and channel it came from. Floats hold whole numbers of this size exactly.
  std::vector<float> data;
  for (size_t s = 0; s < scans; ++s)
    for (size_t v = 0; v < values; ++v)
      data.push_back(static_cast<float>((first + s) * 10 + v));
  return data;
}

// A block as the read loop hands it on: it arrives 1 ms after its last
// scan, and `late` more when the loop's thread was woken late.
session::Block Block(const std::vector<float>& data, uint64_t first,
                     size_t scans, double start_time, double rate,
                     uint64_t lost_before = 0, double late = 0) {
  session::Block block;
  block.first_scan = first;
  block.scans = scans;
  // The block only points at the caller's values, so the vector must stay alive until Write has
  // returned.
  block.values = data.data();
  block.lost_before = lost_before;
  // With first 100, 50 scans and a rate of 1000, the first scan lies at start + 0.100 and the
  // block arrives at start + 0.151, plus any lateness.
  block.first_scan_time = start_time + static_cast<double>(first) / rate;
  block.arrival_time =
      start_time + static_cast<double>(first + scans) / rate + 1e-3 + late;
  return block;
}

TEST(OutletSinkTest,
     StampsScansByTheLeastLateArrivalAndLeavesAGapForLostScans) {
  auto info = Info({"EEG Cz", "EEG Pz"}, true);
  OutletSink sink({});
  std::string error;
  ASSERT_TRUE(sink.Open(info, &error)) << error;
  lsl::stream_inlet inlet(Resolve("source_id", "TV-0042"));
  // The description has to be fetched through the inlet, since the result of a resolve does not
  // carry it.
  EXPECT_EQ(inlet.info(kWaitSeconds)
                .desc()
                .child("channels")
                .child("channel")
                .child_value("label"),
            std::string("EEG Cz"));
  // Subscribes now instead of at the first pull; otherwise the wait below would never see a
  // consumer.
  inlet.open_stream(kWaitSeconds);
  // Samples pushed before the outlet counts the inlet among its consumers
  // are not for it.
  ASSERT_TRUE(WaitFor([&] { return sink.data_has_consumers(); }));

  const double start = lsl::local_clock();
  const double rate = info.sample_rate;
  // Two blocks, the second woken 30 ms late, then 30 scans lost, then one
  // more.
  const std::vector<std::tuple<uint64_t, size_t, uint64_t, double>> blocks = {
      {0, 100, 0, 0}, {100, 50, 0, 0.030}, {180, 70, 30, 0}};
  // The second block arrives at start + 0.181 instead of start + 0.151. Stamps taken from that
  // arrival alone would be 30 ms late, so the sink has to hold on to the timing of the first
  // block.
  for (auto [first, scans, lost, late] : blocks) {
    auto data = Scans(first, scans, 3);
    ASSERT_TRUE(
        sink.Write(Block(data, first, scans, start, rate, lost, late), &error))
        << error;
  }

  std::vector<float> values;
  std::vector<double> stamps;
  std::vector<float> chunk;
  std::vector<double> chunk_stamps;
  // A pull with a timeout of 0 returns only what has already come in and replaces the chunk's
  // content, so each round is appended to the totals. 100 + 50 + 70 scans make 220.
  ASSERT_TRUE(WaitFor([&] {
    inlet.pull_chunk_multiplexed(chunk, &chunk_stamps, 0.0);
    values.insert(values.end(), chunk.begin(), chunk.end());
    stamps.insert(stamps.end(), chunk_stamps.begin(), chunk_stamps.end());
    return stamps.size() >= 220;
  })) << stamps.size()
      << " samples";
  // The 30 lost scans must not be filled in with samples of any kind.
  ASSERT_EQ(stamps.size(), 220u);
  size_t sample = 0;
  for (auto [first, scans, lost, late] : blocks) {
    for (size_t s = 0; s < scans; ++s, ++sample) {
      const uint64_t scan = first + s;
      // 1 ms after the scan: the transfer's latency, never the late wake-up.
      EXPECT_NEAR(stamps[sample],
                  start + static_cast<double>(scan) / rate + 1e-3, 1e-6)
          << "scan " << scan;
      // Each scan has three values and index 2 is the trigger column. After the gap, sample 150
      // must hold 1802, which ties the values to the same scan as the stamp.
      EXPECT_EQ(values[sample * 3 + 2], static_cast<float>(scan * 10 + 2));
    }
  }
  // Sample 149 is scan 149 and sample 150 is scan 180, so their stamps lie 31 scan periods apart.
  EXPECT_NEAR(stamps[150] - stamps[149], 31 / rate, 1e-6);  // the gap
  ASSERT_TRUE(sink.Close({}, &error));
}

// The session states 1000 Hz while the blocks come at 1000.08 Hz. Over 6000 scans the nominal rate
// would drift by about 0.48 ms, far beyond the 10 µs allowed, so the sink must follow the real
// rate. Only the first stamp of each block is compared.
TEST(OutletSinkTest, StampsFollowTheAmplifiersOwnRateThroughLateWakeUps) {
  auto info = Info({"EEG Cz"}, false, "TV-0048");
  OutletSink sink({});
  std::string error;
  ASSERT_TRUE(sink.Open(info, &error)) << error;
  lsl::stream_inlet inlet(Resolve("source_id", "TV-0048"));
  inlet.open_stream(kWaitSeconds);
  ASSERT_TRUE(WaitFor([&] { return sink.data_has_consumers(); }));
  // The amplifier's clock runs 80 ppm fast against the host's; every third
  // block is woken up to 9 ms late.
  const double rate = 1000 * (1 + 80e-6);
  const double start = lsl::local_clock();
  const size_t blocks = 60, scans = 100;
  std::vector<float> data(scans, 0);
  for (size_t b = 0; b < blocks; ++b) {
    // Block 1 is 1 ms late, block 4 is 4 ms and block 19 is 9 ms; block 10 falls in the pattern
    // too but comes out at 0. Block 0 is on time, so the series begins with a good arrival.
    const double late = b % 3 == 1 ? 1e-3 * static_cast<double>(b % 10) : 0;
    ASSERT_TRUE(sink.Write(Block(data, b * scans, scans, start, rate, 0, late),
                           &error));
  }
  std::vector<float> chunk;
  std::vector<double> stamps, chunk_stamps;
  ASSERT_TRUE(WaitFor([&] {
    inlet.pull_chunk_multiplexed(chunk, &chunk_stamps, 0.0);
    stamps.insert(stamps.end(), chunk_stamps.begin(), chunk_stamps.end());
    return stamps.size() >= blocks * scans;
  }));
  // Within each block liblsl counts by the nominal rate: 8 µs of 80 ppm
  // over a block of 100 scans.
  for (size_t scan = 0; scan < stamps.size(); scan += scans)
    EXPECT_NEAR(stamps[scan], start + static_cast<double>(scan) / rate + 1e-3,
                10e-6)
        << "scan " << scan;
  sink.Close({}, &error);
}

TEST(OutletSinkTest, MarkersGoOutAtTheirTimeAndClosingEndsBothStreams) {
  auto info = Info({"EEG Cz"}, false, "TV-0043");
  OutletSink sink({});
  std::string error;
  ASSERT_TRUE(sink.Open(info, &error)) << error;
  // The last argument turns recovery off, so the inlet does not go looking for the stream again
  // once the sink closes it.
  lsl::stream_inlet data(Resolve("source_id", "TV-0043"), 360, 0, false);
  lsl::stream_inlet markers(Resolve("source_id", "TV-0043 markers"), 360, 0,
                            false);
  markers.open_stream(kWaitSeconds);
  data.open_stream(kWaitSeconds);
  ASSERT_TRUE(WaitFor([&] { return sink.markers_have_consumers(); }));

  // Before the first block a marker keeps its own time; afterwards it goes
  // out at its scan's time.
  const double start = lsl::local_clock() - 0.5;
  // No block has been written, so there is no scan timing to place this marker by. Its own time
  // must come through unchanged, which is why the check on it below is exact.
  sink.Mark({0, start - 0.1, "early", "stdin"});
  std::vector<float> scans(10, 0);
  ASSERT_TRUE(sink.Write(Block(scans, 0, 10, start, info.sample_rate), &error))
      << error;
  // Only scans 0 to 9 have been written, so the time of scan 250 is carried forward from them:
  // start + 0.250 + 0.001. The tolerance of 1e-9 tells that apart from the marker's own start +
  // 0.2501.
  sink.Mark({250, start + 0.2501, "cue", "stdin"});
  std::vector<std::string> text;
  EXPECT_EQ(markers.pull_sample(text, kWaitSeconds), start - 0.1);
  EXPECT_EQ(text, std::vector<std::string>{"early"});
  EXPECT_NEAR(markers.pull_sample(text, kWaitSeconds), start + 0.25 + 1e-3,
              1e-9);
  EXPECT_EQ(text, std::vector<std::string>{"cue"});

  ASSERT_TRUE(sink.Close({session::EndReason::kUnplugged, "", 0, 0}, &error));
  // Both are gone from the network.
  EXPECT_TRUE(lsl::resolve_stream("source_id", "TV-0043", 1, 1.0).empty());
  EXPECT_TRUE(
      lsl::resolve_stream("source_id", "TV-0043 markers", 1, 1.0).empty());
}

// An onset is a change to a value other than 0. The step from 4 straight to 2 counts as one, while
// a level that is held and a return to 0 do not.
TEST(OutletSinkTest, EveryTriggerOnsetGoesOutAsAMarkerAtItsScan) {
  auto info = Info({"EEG Cz"}, true, "TV-0047");
  OutletSink sink({});
  std::string error;
  ASSERT_TRUE(sink.Open(info, &error)) << error;
  lsl::stream_inlet markers(Resolve("source_id", "TV-0047 markers"));
  markers.open_stream(kWaitSeconds);
  ASSERT_TRUE(WaitFor([&] { return sink.markers_have_consumers(); }));
  // Trigger values across two blocks: onsets at scans 3 (4), 5 (2), and 12
  // (4 again, after a return to 0 at the block's edge).
  const float trigger[20] = {0, 0, 0, 4, 4, 2, 2, 2, 0, 0,
                             0, 0, 4, 4, 0, 0, 0, 0, 0, 0};
  std::vector<float> values;
  // Each scan is a constant EEG value followed by the trigger level, the order in which Info lays
  // out the channels.
  for (float level : trigger) values.insert(values.end(), {1.5f, level});
  const double start = lsl::local_clock();
  for (uint64_t first : {0, 10}) {
    // With two values per scan, the second block takes values 20 to 39, which are scans 10 to 19.
    std::vector<float> half(values.begin() + first * 2,
                            values.begin() + (first + 10) * 2);
    ASSERT_TRUE(
        sink.Write(Block(half, first, 10, start, info.sample_rate), &error));
  }
  const std::vector<std::pair<std::string, int>> expected = {
      {"trigger 4", 3}, {"trigger 2", 5}, {"trigger 4", 12}};
  for (const auto& [text, scan] : expected) {
    std::vector<std::string> marker;
    // Markers arrive in the order of their scans; the last one, at scan 12, is stamped start +
    // 0.012 + 0.001.
    EXPECT_NEAR(markers.pull_sample(marker, kWaitSeconds),
                start + scan / 1000.0 + 1e-3, 1e-9);
    EXPECT_EQ(marker, std::vector<std::string>{text});
  }
  std::vector<std::string> more;
  // pull_sample returns 0 when nothing arrives within the timeout, which shows that there is no
  // fourth marker.
  EXPECT_EQ(markers.pull_sample(more, 0.2), 0.0);
  sink.Close({}, &error);
}

// Both sinks describe the same serial number. After the first one closes, opening the second is
// retried for a while, because the old stream may take a moment to disappear.
TEST(OutletSinkTest, ASecondOutletOfOneAmplifierIsRefusedAsBusy) {
  auto info = Info({"EEG Cz"}, false, "TV-0044");
  OutletSink first({}), second({});
  std::string error;
  ASSERT_TRUE(first.Open(info, &error)) << error;
  EXPECT_FALSE(second.Open(info, &error));
  EXPECT_NE(error.find("TV-0044 is busy"), std::string::npos) << error;
  first.Close({}, &error);
  // Once the first has gone, the amplifier is free again.
  EXPECT_TRUE(WaitFor([&] { return second.Open(info, &error); })) << error;
  second.Close({}, &error);
}

// What the marker inlet hands the session, as the session would take it.
struct PlacedMarkers {
  // Guards both lists: reports arrive while the test is only waiting, so the callbacks can run on
  // another thread than the checks.
  std::mutex mutex;
  std::vector<session::Marker> markers;
  std::vector<std::string> reports;
  // The returned function keeps a pointer to this object, which must therefore outlive the inlet.
  // The tests declare it first, so it is destroyed last.
  MarkerInlet::Place place() {
    return [this](std::string text, std::string source, double time) {
      std::lock_guard lock(mutex);
      // The callback is given a time but no scan number, so the scan is left at 0 and the tests
      // look only at the other fields.
      markers.push_back({0, time, std::move(text), std::move(source)});
    };
  }
  MarkerInlet::Report report() {
    return [this](const std::string& message) {
      std::lock_guard lock(mutex);
      reports.push_back(message);
    };
  }
  // Takes the mutex itself, so it must not be called with the lock already held.
  bool Reported(const std::string& part) {
    std::lock_guard lock(mutex);
    for (const auto& report : reports)
      if (report.find(part) != std::string::npos) return true;
    return false;
  }
};

TEST(MarkerInletTest, PlacesMarkersWithinTheRecordingAndCountsTheOthers) {
  auto info = Info({"EEG Cz"}, false, "TV-0045");
  // The session's own markers outlet matches the predicate too, and must
  // be left out: its markers would come back for ever.
  OutletSink own({});
  std::string error;
  ASSERT_TRUE(own.Open(info, &error)) << error;
  lsl::stream_outlet stimulus(lsl::stream_info("Stimuli", "Markers", 1,
                                               lsl::IRREGULAR_RATE,
                                               lsl::cf_string, "stimulus-pc"));
  PlacedMarkers placed;
  // The predicate matches every marker stream on the network; the list names the source_id to
  // leave out, the serial number followed by " markers".
  MarkerInlet inlet("type='Markers'", {"TV-0045 markers"}, placed.place(),
                    placed.report());
  ASSERT_TRUE(inlet.Open(info, &error)) << error;
  ASSERT_TRUE(WaitFor([&] { return stimulus.have_consumers(); }));
  EXPECT_FALSE(placed.Reported("TV-0045 markers"));

  const double start = lsl::local_clock();
  const double rate = info.sample_rate;
  // If the inlet did listen to the session's own outlet, this marker would push the counts checked
  // below beyond the four from the stimulus.
  own.Mark({0, start + 0.01, "own marker", "stdin"});
  // The two blocks cover start to start + 0.1 and on to start + 0.2. The cue at 0.05 belongs to
  // the first and the response at 0.15 to the second; the other two lie outside the recording on
  // either side.
  stimulus.push_sample(std::vector<std::string>{"too early"}, start - 1);
  stimulus.push_sample(std::vector<std::string>{"cue"}, start + 0.05);
  stimulus.push_sample(std::vector<std::string>{"response"}, start + 0.15);
  stimulus.push_sample(std::vector<std::string>{"too late"}, start + 5);
  // Every marker has arrived before the first block; each is placed only
  // when the samples reach it.
  ASSERT_TRUE(WaitFor([&] { return inlet.waiting() == 4; })) << inlet.waiting();
  EXPECT_TRUE(placed.Reported("receiving 'Stimuli'"));
  EXPECT_EQ(inlet.counts().placed, 0u);
  auto first = Scans(0, 100, 1);
  ASSERT_TRUE(inlet.Write(Block(first, 0, 100, start, rate), &error));
  {
    // The braces release the lock before the next Write, whose callback takes the same mutex and
    // would otherwise wait for ever.
    std::lock_guard lock(placed.mutex);
    ASSERT_EQ(placed.markers.size(), 1u);
    EXPECT_EQ(placed.markers[0].text, "cue");
    EXPECT_EQ(placed.markers[0].source, "lsl:Stimuli");
    // Corrected by the inlet's clock offset: on one machine a fraction of
    // a millisecond.
    EXPECT_NEAR(placed.markers[0].time, start + 0.05, 1e-3);
  }
  auto second = Scans(100, 100, 1);
  ASSERT_TRUE(inlet.Write(Block(second, 100, 100, start, rate), &error));
  // Closing settles what is still waiting: no more samples will reach start + 5, so that marker
  // counts as after the end. The counts are read only afterwards, and 2 + 1 + 1 accounts for all
  // four.
  ASSERT_TRUE(inlet.Close({}, &error));
  const auto counts = inlet.counts();
  EXPECT_EQ(counts.placed, 2u);
  EXPECT_EQ(counts.before_start, 1u);
  EXPECT_EQ(counts.after_end, 1u);
  std::lock_guard lock(placed.mutex);
  ASSERT_EQ(placed.markers.size(), 2u);
  EXPECT_EQ(placed.markers[1].text, "response");
  own.Close({}, &error);
}

TEST(MarkerInletTest, AStreamThatVanishesIsReportedAndTheRecordingGoesOn) {
  auto info = Info({"EEG Cz"}, false, "TV-0046");
  // Held by pointer so that the test can destroy the outlet in the middle of the recording, as if
  // the presenting program had quit.
  auto stimulus = std::make_unique<lsl::stream_outlet>(
      lsl::stream_info("Presenter", "Markers", 1, lsl::IRREGULAR_RATE,
                       lsl::cf_string, "presenter-pc"));
  PlacedMarkers placed;
  MarkerInlet inlet("name='Presenter'", {}, placed.place(), placed.report());
  std::string error;
  ASSERT_TRUE(inlet.Open(info, &error)) << error;
  ASSERT_TRUE(
      WaitFor([&] { return placed.Reported("receiving 'Presenter'"); }));
  stimulus.reset();
  EXPECT_TRUE(WaitFor([&] { return placed.Reported("'Presenter' was lost"); }));
  // The lost stream must not turn into an error of the recording: both writing a block and closing
  // still have to succeed.
  auto data = Scans(0, 10, 1);
  EXPECT_TRUE(
      inlet.Write(Block(data, 0, 10, lsl::local_clock(), 1000), &error));
  EXPECT_TRUE(inlet.Close({}, &error));
}

// The predicate lacks its closing quote. Open itself must fail, and the message must name the
// option the user has to correct.
TEST(MarkerInletTest, APredicateLiblslCannotReadIsRefused) {
  PlacedMarkers placed;
  MarkerInlet inlet("type='Markers", {}, placed.place(), placed.report());
  std::string error;
  EXPECT_FALSE(inlet.Open(Info({"EEG Cz"}, false), &error));
  EXPECT_NE(error.find("--lsl-markers"), std::string::npos) << error;
}

}  // namespace
}  // namespace tervola::lsl_sink
