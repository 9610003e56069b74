/*
 * Wraps an OutletSink in C functions around an opaque handle. Opening describes a session of one
 * amplifier and starts the outlets; each write turns the caller's buffer into a block, and marks
 * go straight to the sink. The handle must come from a successful open and is gone after close.
 * Failures return null or 0, with the reason copied to the caller's buffer.
 */
#include "tervola_lsl.h"

#include <cstdio>
#include <exception>
#include <new>
#include <string>

#include "lsl_sink/outlet_sink.h"

using tervola::lsl_sink::OutletSettings;
using tervola::lsl_sink::OutletSink;

struct tervola_lsl_outlet {
  explicit tervola_lsl_outlet(OutletSettings settings)
      : sink(std::move(settings)) {}
  OutletSink sink;
  // The scan just past the last block written, from which the next gap is counted.
  uint64_t scans = 0;
};

namespace {

void Say(const std::string& message, char* error, size_t error_size) {
  // A message too long for the buffer is cut and still null-terminated; without a buffer it is
  // dropped.
  if (error != nullptr && error_size > 0)
    std::snprintf(error, error_size, "%s", message.c_str());
}

}  // namespace

extern "C" tervola_lsl_outlet* tervola_lsl_open(
    const char* name, const char* serial, int rate, const char* const* labels,
    size_t channels, int trigger, int is_virtual, const char* labelscheme,
    char* error, size_t error_size) {
  try {
    if (serial == nullptr || rate <= 0 || (channels > 0 && labels == nullptr)) {
      Say("a serial number, a rate above 0 and a label per channel are needed",
          error, error_size);
      return nullptr;
    }
    tervola::session::SessionInfo info;
    info.amplifiers.push_back(
        {0, serial, "", is_virtual ? "virtual" : "usb", is_virtual != 0});
    for (size_t c = 0; c < channels; ++c) info.labels.emplace_back(labels[c]);
    info.sample_rate = rate;
    info.channels = channels;
    info.trigger = trigger != 0;
    info.triggers = trigger ? 1 : 0;
    // With 32 channels and a trigger, the caller passes 33 floats per scan, the trigger last,
    // where OutletSink::Write looks for it.
    info.values_per_scan = channels + (trigger ? 1 : 0);
    OutletSettings settings;
    if (name != nullptr) settings.name = name;
    if (labelscheme != nullptr) settings.labelscheme = labelscheme;
    auto* outlet = new tervola_lsl_outlet(std::move(settings));
    std::string reason;
    // This blocks for up to a second while the sink looks for another outlet of the same serial.
    if (!outlet->sink.Open(info, &reason)) {
      delete outlet;
      Say(reason, error, error_size);
      return nullptr;
    }
    return outlet;
  } catch (const std::exception& failure) {
    Say(failure.what(), error, error_size);
    return nullptr;
  }
}

extern "C" int tervola_lsl_write(tervola_lsl_outlet* outlet,
                                 const float* values, size_t scans,
                                 uint64_t first_scan, double arrival_time,
                                 char* error, size_t error_size) {
  if (outlet == nullptr || (scans > 0 && values == nullptr)) {
    Say("no outlet or no values", error, error_size);
    return 0;
  }
  tervola::session::Block block;
  block.first_scan = first_scan;
  block.scans = scans;
  block.values = values;
  // After scans 0 to 99, a block at 130 has lost 30. The test keeps a block at 90 from wrapping
  // the unsigned difference.
  block.lost_before =
      first_scan > outlet->scans ? first_scan - outlet->scans : 0;
  block.arrival_time = arrival_time;
  outlet->scans = first_scan + scans;
  std::string reason;
  if (outlet->sink.Write(block, &reason)) return 1;
  Say(reason, error, error_size);
  return 0;
}

extern "C" void tervola_lsl_mark(tervola_lsl_outlet* outlet, const char* text,
                                 uint64_t scan, double time) {
  if (outlet == nullptr || text == nullptr) return;
  try {
    // The sink uses `time` only until the first block has arrived; after that the stamp follows
    // `scan`.
    outlet->sink.Mark({scan, time, text, "program"});
  } catch (const std::exception&) {
    // A marker that cannot be made (no memory) is left out.
  }
}

extern "C" void tervola_lsl_close(tervola_lsl_outlet* outlet) {
  if (outlet == nullptr) return;
  std::string ignored;
  // With an inlet still connected, this waits 300 ms so that it can pull the last samples.
  outlet->sink.Close({}, &ignored);
  delete outlet;
}
