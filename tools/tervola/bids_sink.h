// A recording of the session into a BIDS dataset: the file sink writes the
// data file under its BIDS name, and this sink, closed after it, writes
// the sidecars from the finished file and from what the session knew (the
// amplifiers, the reference and ground, the impedances measured before).
#pragma once

#include <map>
#include <optional>
#include <string>

#include "bids/convert.h"
#include "file_sink.h"
#include "session/session.h"

namespace tervola::tool {

// Impedances measured just before the recording, by electrode (1 to 16 the
// channels' own), in ohms.
struct MeasuredImpedances {
  std::map<int, double> ohm;
  std::optional<double> bad_above_kohm;  // such channels are marked bad
};

// What the session knew beyond the file, with the impedances measured
// before.
bids::SessionFacts SessionFacts(const session::SessionInfo& info,
                                const MeasuredImpedances& impedances);

class BidsSink : public session::Sink {
 public:
  // `file` is the sink that writes the data file; it is closed first.
  BidsSink(bids::Target target, FileSink& file, MeasuredImpedances impedances)
      : target_(std::move(target)),
        file_(file),
        impedances_(std::move(impedances)) {}

  bool Open(const session::SessionInfo& info, std::string* error) override;
  bool Write(const session::Block&, std::string*) override { return true; }
  // Writes the sidecars once the data file has its name; nothing when the
  // recording kept no file.
  bool Close(const session::SessionEnd& end, std::string* error) override;

  bool written() const { return written_; }

 private:
  bids::Target target_;
  FileSink& file_;
  MeasuredImpedances impedances_;
  session::SessionInfo info_;
  bool written_ = false;
};

}  // namespace tervola::tool
