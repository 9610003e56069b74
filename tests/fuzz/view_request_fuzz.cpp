// libFuzzer target: any text as a request to the page's server: its lines
// are the Host header, the Origin header, the request target, and the
// WebSocket subprotocols offered; the first byte says whether it is a
// WebSocket handshake. A request let in must name a known host and come
// from the page's origin when it names one; a handshake must name the
// origin, go to the socket's path and offer the token whole as its
// subprotocol. The page's own files need no token: they hold nothing of the
// run.
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "view/view_server.h"

namespace {

using namespace tervola::tool::view;

void Check(bool condition, const char* what) {
  tervola::fuzz::Check(condition, "view request", what);
}

constexpr std::string_view kToken = "00112233445566778899aabbccddeeff";

std::vector<std::string> Fields(std::string_view text, size_t count) {
  std::vector<std::string> fields;
  while (fields.size() + 1 < count) {
    const size_t end = text.find('\n');
    fields.emplace_back(text.substr(0, end));
    text = end == std::string_view::npos ? "" : text.substr(end + 1);
  }
  fields.emplace_back(text);
  return fields;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool websocket = data[0] & 1;
  const auto fields = Fields(
      std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1), 4);
  const std::string &host = fields[0], &origin = fields[1],
                    &resource = fields[2], &protocols = fields[3];
  const Access access{std::string(kToken),
                      {"127.0.0.1:8642", "localhost:8642"}};
  const Refusal refusal =
      CheckRequest(access, host, origin, resource, protocols, websocket);
  if (refusal != Refusal::kNone) return 0;
  Check(host == access.hosts[0] || host == access.hosts[1], "the host");
  if (websocket || !origin.empty())
    Check(origin == "http://" + host, "the origin");
  if (websocket) {
    Check(resource.substr(0, resource.find('?')) == "/socket", "the path");
    Check(protocols.find("tervola.token." + std::string(kToken)) !=
              std::string::npos,
          "the token");
  }
  // The same request once more: the check keeps no state.
  Check(CheckRequest(access, host, origin, resource, protocols, websocket) ==
            Refusal::kNone,
        "the same answer twice");
  return 0;
}
