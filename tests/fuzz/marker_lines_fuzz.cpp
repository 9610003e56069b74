// libFuzzer target: any bytes as marker input, handed over in pieces as
// reads would (the first byte sets the piece length), all within one
// second. The markers must be the input's lines as a plain splitter finds
// them: cut to the longest line, a carriage return at the end dropped, empty
// ones left out, the first `per_second` of them kept and the rest counted as
// dropped.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "marker_input.h"

namespace {

using tervola::tool::Marker;
using tervola::tool::MarkerLines;

void Check(bool condition, const char* what) {
  tervola::fuzz::Check(condition, "marker lines", what);
}

std::vector<std::string> PlainLines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string line(text.substr(0, end));
    text = end == std::string_view::npos ? "" : text.substr(end + 1);
    if (line.size() > MarkerLines::kLongestLine)
      line.resize(MarkerLines::kLongestLine);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  constexpr int kPerSecond = 16;
  const size_t piece = 1 + data[0] % 64;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1,
                              size - 1);
  MarkerLines lines(kPerSecond);
  std::vector<Marker> markers;
  const auto now = std::chrono::steady_clock::now();
  for (size_t at = 0; at < text.size(); at += piece)
    lines.Add(text.substr(at, piece), now, markers);
  lines.End(now, markers);

  const std::vector<std::string> expected = PlainLines(text);
  const size_t kept = std::min<size_t>(expected.size(), kPerSecond);
  Check(markers.size() == kept, "the markers kept");
  for (size_t i = 0; i < kept; ++i)
    Check(markers[i].text == expected[i], "a marker's text");
  Check(lines.dropped() == expected.size() - kept, "the count dropped");
  return 0;
}
