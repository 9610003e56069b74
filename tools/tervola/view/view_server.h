// The local web server of `tervola view`: serves the page's files and one
// WebSocket per page, on a thread of its own. The page's files hold nothing
// of the run and are served to any request; the WebSocket, which carries
// the signals and drives the amplifier, needs the run's token, offered as
// a WebSocket subprotocol so that it is in no address and no cookie. The
// Host header must name this server and an Origin header this page, so
// that neither another web page nor a DNS name rebound to 127.0.0.1 can
// reach it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tervola::tool::view {

// A fresh random token (hex), from the system's random source.
std::string NewToken();

// Who may use the server.
struct Access {
  std::string token;
  std::vector<std::string> hosts;  // accepted Host values, "name:port"
};

enum class Refusal { kNone, kHost, kOrigin, kToken, kResource };

// Whether a request may go on. `resource` is the request target with its
// query; `origin` and `protocols` (the Sec-WebSocket-Protocol header) are
// empty when the request has none. A WebSocket handshake is for
// kSocketPath only and needs an Origin and the token among its protocols;
// other requests need an Origin only when they carry one.
Refusal CheckRequest(const Access& access, std::string_view host,
                     std::string_view origin, std::string_view resource,
                     std::string_view protocols, bool websocket);

constexpr std::string_view kSocketPath = "/socket";
// The page offers both subprotocols; the server accepts the first, and the
// second carries the token: kTokenProtocolPrefix followed by it.
constexpr std::string_view kProtocol = "tervola";
constexpr std::string_view kTokenProtocolPrefix = "tervola.token.";

struct ServerSettings {
  std::string address = "127.0.0.1";
  uint16_t port = 0;  // 0: any free one
  std::string token;
  std::string assets_dir;  // the page's files
};

class ViewServer {
 public:
  // Texts a page that just connected is sent first.
  using Greeting = std::function<std::vector<std::string>()>;
  // A text message from a page; the returned text (if not empty) goes back
  // to that page only.
  using CommandHandler = std::function<std::string(const std::string& text)>;

  // Listens and serves; none (with the reason) when the address cannot be
  // used or the page's files cannot be read.
  static std::unique_ptr<ViewServer> Start(const ServerSettings& settings,
                                           Greeting greet,
                                           CommandHandler handle,
                                           std::string* error);
  ~ViewServer();
  ViewServer(const ViewServer&) = delete;
  ViewServer& operator=(const ViewServer&) = delete;

  uint16_t port() const;
  // The page's address, the token in its fragment (which no request
  // carries).
  std::string Address() const;

  // Sends to every page; from any thread. A page that falls behind misses
  // binary (display) messages, and texts that are `skippable` (each
  // superseded by the next), until it catches up; one that stays behind is
  // dropped, as it would only grow its queue.
  void Broadcast(std::string message, bool binary, bool skippable = false);
  size_t pages() const;

  // Closes every page's connection and stops serving.
  void Stop();

 private:
  struct Impl;
  explicit ViewServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tervola::tool::view
