// The conversion of a recorded file into a BIDS dataset as a call of the
// file writer's C interface (libtervola_file.so), for Python and any other
// program: the same dataset as the tool's.
#include <cmath>

#include "bids/convert.h"
#include "c_boundary.h"
#include "tervola_file.h"

namespace {

using tervola::tool::CopyText;
using tervola::tool::Guarded;
using tervola::tool::Text;
namespace bids = tervola::bids;

// The highest channel number accepted, and the number of entries read from the caller's impedance
// array.
constexpr int kElectrodes = 16;

// Bit g stands for group g: 5 (binary 0101) sets groups 0 and 2. Higher bits are ignored.
std::array<bool, 4> GroupsOf(int bits) {
  std::array<bool, 4> groups{};
  for (int g = 0; g < 4; ++g) groups[g] = (bits >> g & 1) != 0;
  return groups;
}

// The target and the facts from the caller's fields; false with the
// reason when a field is wrong.
bool Read(const tervola_file_bids_target& in, bids::Target& target,
          bids::SessionFacts& facts, std::string* error) {
  target.root = Text(in.root);
  // Filled by position, so the order must stay that of the fields in Entities.
  target.entities = {Text(in.subject), Text(in.session), Text(in.task),
                     Text(in.acquisition), Text(in.run)};
  target.replace = in.replace != 0;
  target.software_version = TERVOLA_VERSION;
  // Only the first reason is kept. The test after this chain takes any text in `error` as a
  // failure, so the caller must pass it in empty.
  if (target.root.empty())
    *error = "the dataset needs a folder";
  else if (target.entities.subject.empty())
    *error = "a subject is required";
  else if (target.entities.task.empty())
    *error = "a task is required";
  else
    *error = bids::EntitiesError(target.entities);
  if (!error->empty()) return false;
  // 0 means not given and leaves the target's frequency as it was.
  if (in.line_frequency_hz != 0) {
    // Written as a negated range so that NaN, which fails every comparison, is refused too.
    if (!(in.line_frequency_hz >= 1 && in.line_frequency_hz <= 1000)) {
      *error = "the power line's frequency lies between 1 and 1000 Hz";
      return false;
    }
    target.line_frequency_hz = in.line_frequency_hz;
  }
  if (in.age_years > 150) {
    *error = "an age is up to 150 years";
    return false;
  }
  // A negative age means unknown; 0 is a real age.
  if (in.age_years >= 0) target.age_years = in.age_years;
  if (in.sex != 0 && in.sex != 'M' && in.sex != 'F') {
    *error = "the subject's sex is 'M' or 'F'";
    return false;
  }
  if (in.sex != 0) target.sex = std::string(1, in.sex);

  if (in.amplifiers < 0 || (in.amplifiers > 0 && in.serials == nullptr)) {
    *error = "the amplifiers need their serials";
    return false;
  }
  // The caller gives one hardware version, which goes to the first amplifier; the others get an
  // empty one.
  for (int a = 0; a < in.amplifiers; ++a)
    facts.amplifiers.push_back({Text(in.serials[a]), in.is_virtual != 0,
                                a == 0 ? Text(in.hardware_version) : ""});
  // Negative means not told, while 0 is an answer: none of the four groups.
  if (in.reference_groups >= 0) facts.reference = GroupsOf(in.reference_groups);
  if (in.ground_groups >= 0) facts.ground = GroupsOf(in.ground_groups);
  if (in.channels < 0 || (in.channels > 0 && in.channel_numbers == nullptr)) {
    *error = "the channels need their numbers";
    return false;
  }
  for (int c = 0; c < in.channels; ++c) {
    if (in.channel_numbers[c] < 1 || in.channel_numbers[c] > kElectrodes) {
      *error = "a channel is numbered 1 to 16, not " +
               std::to_string(in.channel_numbers[c]);
      return false;
    }
    facts.channels.push_back(in.channel_numbers[c]);
  }
  // The array must hold 16 values. It counts from 0 and the facts from 1, so entry 0 is electrode
  // 1. A negative value means not measured and gets no entry.
  if (in.impedance_ohm != nullptr)
    for (int e = 0; e < kElectrodes; ++e)
      if (in.impedance_ohm[e] >= 0)
        facts.impedance_ohm[e + 1] = in.impedance_ohm[e];
  if (in.bad_above_kohm >= 0) facts.bad_above_kohm = in.bad_above_kohm;
  return true;
}

}  // namespace

// Returns 1 with the data file's path in `data_file`, or 0 with the reason in `error`. The
// conversion starts only once Read has accepted every field, so facts left half filled by a
// refusal are never used.
extern "C" int tervola_file_to_bids(const char* path,
                                    const tervola_file_bids_target* target,
                                    char* data_file, size_t data_file_size,
                                    char* error, size_t error_size) {
  return Guarded(0, error, error_size, [&] {
    std::string reason, written;
    bids::Target where;
    bids::SessionFacts facts;
    if (path == nullptr || target == nullptr)
      reason = "a conversion needs a file and a target";
    else if (Read(*target, where, facts, &reason) &&
             bids::ConvertFile(path, where, facts, &written, &reason)) {
      CopyText(written, data_file, data_file_size);
      return 1;
    }
    CopyText(reason, error, error_size);
    return 0;
  });
}
