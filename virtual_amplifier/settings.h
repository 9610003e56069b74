// How a virtual amplifier is set up, and how the environment sets it up.
//
// TERVOLA_VIRTUAL holds `key=value` settings separated by ';' or line feeds,
// or `@FILE` to read them from a file. Amplifiers are numbered from 1 in
// interface member order. Settings:
//   amplifiers=N          number of amplifiers present (0 to 8; default 1)
//   ampK.port=P           port number reported by the port query (default K)
//   ampK.serial=S         13-character serial number (default TV16-0000000K,
//                         the number widened to fill 13 characters)
//   ampK.version=V        4-character hardware version (default V2.0)
//   ampK.info=HEX         the whole device information text, as hex bytes
//                         (overrides serial and version)
//   ampK.fail=R,R,...     vendor requests (codes, e.g. 0xC0) that fail
//   ampK.answer.R=HEX     fixed answer bytes of device-to-host request R
//   ampK.block=HEX        a block for the data pipe: it completes the next
//                         bulk read, from offset 38 (repeat the key for more
//                         blocks, delivered in order). Blocks stand for what
//                         the amplifier sends after its next start: a pipe
//                         reset while acquisition is stopped keeps them (so
//                         that a procedure, which stops and resets first,
//                         still captures them); one during a recording
//                         drops them
//   ampK.reset_leaves_reads=MS
//                         a pipe reset does not end the pending bulk reads;
//                         each completes on its own MS milliseconds later
//                         (library time: scaled by timescale), as aborted,
//                         its data area overwritten with 0xA5 bytes
//   ampK.reset_leaves_reads=never
//                         a pipe reset leaves the pending reads pending
//   ampK.no_scale_answer=1
//                         the scaling table read (controller sub-command
//                         0xB5) is accepted but nothing is sent on the pipe
//   ampK.cancel_leaves_reads=1
//                         a cancel does not end pending reads either; only
//                         closing the handle does (with no block queued and
//                         reset_leaves_reads=never: a read that never ends)
//   ampK.seed=N           seed of the amplifier's signals (default K)
//   ampK.noise=0|1        background and sensor noise on the inputs
//                         (default 1); 0 leaves only the periodic parts
//   ampK.impedance.E=OHMS impedance of electrode E (1 to 20); without .E,
//                         of every electrode (default 5000 + 250 E). On the
//                         electrodes' signal, more impedance is more mains
//                         and more noise; 1000000 or more is an open
//                         electrode, whose channel sits at the rail
//   ampK.position.C=NAME  the 10-20 position of channel C's electrode (Fp1
//                         Fpz Fp2 F7 F3 Fz F4 F8 T7 C3 Cz C4 T8 P7 P3 Pz P4
//                         P8 O1 Oz O2, or T3 T4 T5 T6); default, channels 1
//                         to 16: Fp1 Fp2 F7 F3 F4 F8 T7 C3 C4 T8 P7 P3 P4
//                         P8 O1 O2
//   ampK.blinks=N         eye blinks a minute, on average (default 4; 0 none)
//   ampK.muscle=N         bursts of muscle activity at the temporal sites a
//                         minute, on average (default 0: none)
//   ampK.drift=UV         RMS of each electrode's slow drift (default 0)
//   ampK.inputs=T:V,...   the digital lines during each recording: from T
//                         seconds after its start they show V (0 to 15, the
//                         four lines as the trigger value carries them);
//                         an item every:P:L:V adds pulses of V for L
//                         seconds every P seconds from P on, such as
//                         2.0:1,2.5:0,6.0:2 or every:1:0.1:4. The trigger
//                         value is the host's lines or'ed with these
//                         (input_schedule.h)
//   ampK.playback=FILE    the electrodes carry the BDF or EDF recording FILE,
//                         channel by channel, and its trigger annotations
//                         drive the lines (playback.h); host build only: the
//                         Windows DLL refuses it with a message on stderr,
//                         as it does a file it cannot read
//   ampK.playback_end=loop|stop
//                         at the file's end, play it again (default) or
//                         stay at 0
//   ampK.gain.C=F         gain of channel C's front end (1 to 16); without
//                         .C, of every channel (default within 1 +- 3 %)
//   ampK.offset.C=UV      offset of channel C's front end in microvolts;
//                         without .C, of every channel (default within
//                         +-40 uV)
//   ampK.silent_after=N   faults: from its N-th vendor request on (counting
//                         from 0 since power-up) the amplifier answers none;
//                         no more scans arrive
//   ampK.unplug_after=N   the amplifier is unplugged once N scans of a
//                         recording have been produced: waiting and later
//                         reads fail, every later I/O control fails, and it
//                         cannot be opened again
//   ampK.stall_after=N    the first N bulk reads complete, later ones stall
//                         (stay pending until a pipe reset or cancel)
//   ampK.clock_ppm=PPM    how far the amplifier's sample clock is off, in
//                         parts per million (-1000 to 1000; default 0): at
//                         +50 it makes 50 scans a million more than its
//                         rate says, and the script of its inputs, which
//                         runs in true time, lands on later scans
//   sync=K,K,...          the amplifiers joined by a sync cable, each once;
//                         the first drives it. One on the cable with its
//                         slave switch on (request 0xCD, nonzero) when it
//                         starts takes the driver's clock and waits for the
//                         driver's start, so that its scans stay with the
//                         driver's for good (sync_cable.h); without the
//                         cable or the switch an amplifier runs on its own
//                         clock from its own start. This is the virtual
//                         model of the cable, not a statement of what a
//                         real amplifier does. On the virtual clock every
//                         amplifier starts at the same virtual instant and
//                         reads are served at once, so clocks that differ
//                         show only in the scans (where the script of the
//                         inputs lands); on the real-time clock they show
//                         in time as well
//   clock=realtime|virtual
//                         scans at the sampling rate in real time (default),
//                         or on a virtual clock: at once, as fast as reads
//                         take them, with the same content; for every
//                         amplifier. The real-time clock keeps the time
//                         scale: at timescale=0.01 an amplifier second lasts
//                         10 ms
//   fail_ioctl=N          the N-th I/O control (counting from 0) fails
//   record=PATH           append every open, close and I/O control to PATH:
//                         a new file, or a regular file to append to (never
//                         through a symbolic link; at most 4 GiB, then the
//                         record stops)
//   timescale=F           run the library's sleeps and waits at F times
//                         their length (default 1, real time), F from 0.001
//                         to 1000
// A text with an unknown key, a malformed value, a setting for an amplifier
// that is not there, or a file (@FILE, record, playback) that cannot be used
// is refused as a whole: no virtual amplifier is present, and one line on
// standard error names the setting and the reason.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "virtual_amplifier/scan_stream.h"
#include "virtual_amplifier/signal_model.h"

namespace tervola::virtual_amplifier {

struct AmplifierConfig {
  uint8_t port = 1;
  std::string serial = "TV16-00000001";
  std::string hardware_version = "V2.0";
  // When set, the device information text as it stands (padded with zeros
  // or cut to 256 bytes); serial and hardware_version are then not used.
  std::optional<std::vector<uint8_t>> info_text;
  std::set<uint8_t> failing_requests;
  std::map<uint8_t, std::vector<uint8_t>> fixed_answers;
  // Blocks on the data pipe at power-up, oldest first.
  std::vector<std::vector<uint8_t>> bulk_blocks;
  // What a pipe reset does to pending bulk reads: unset, it ends them; set,
  // each completes that many milliseconds (library time) later, or never
  // for kNeverEnds.
  static constexpr uint32_t kNeverEnds = 0xFFFFFFFFu;
  std::optional<uint32_t> reset_leaves_reads_ms;
  bool cancel_leaves_reads = false;
  // The scaling table read is accepted but not answered.
  bool no_scale_answer = false;
  AnalogProperties analog = DefaultAnalogProperties();
  // Faults (see the keys above).
  std::optional<uint64_t> silent_after_requests;
  std::optional<uint64_t> unplug_after_scans;
  std::optional<uint64_t> stall_after_reads;
  StreamClock clock = StreamClock::kRealTime;
  double clock_ppm = 0;
  // The playback asked for, before its file is read into analog.playback.
  std::string playback_path;
  bool playback_loop = true;
};

struct DriverConfig {
  std::vector<AmplifierConfig> amplifiers;
  // Indexes of the amplifiers on the sync cable, the driving one first;
  // empty without a cable.
  std::vector<size_t> sync_cable;
  std::optional<uint64_t> failing_io_control;
  std::string record_path;
  double time_scale = 1.0;
  // Whether the driver keeps its I/O record in memory (Record()). The
  // environment's driver does not: nothing reads it there, and a long
  // recording would grow it without bound.
  bool keep_record = true;
};

// The default amplifier at interface member `number` - 1.
AmplifierConfig DefaultAmplifier(unsigned number);

// The range of ampK.clock_ppm.
constexpr double kMaxClockPpm = 1000;

// The range of timescale.
constexpr double kMinTimeScale = 0.001;
constexpr double kMaxTimeScale = 1000;

// Parses the settings text described above (without the '@' form). A text
// that is refused gives no amplifiers, and the reason in `error`.
DriverConfig ParseDriverConfig(const std::string& text,
                               std::string* error = nullptr);

// The configuration that TERVOLA_VIRTUAL gives (one default amplifier when
// it is unset or empty); refused as ParseDriverConfig refuses, also for an
// @FILE that is not a readable regular file of at most 1 MiB.
DriverConfig DriverConfigFromEnvironment(std::string* error = nullptr);

// The device information text of an amplifier: "V2.0" two bytes after the
// first line feed, the serial number five bytes after the second.
std::vector<uint8_t> InfoText(const AmplifierConfig& config);

}  // namespace tervola::virtual_amplifier
