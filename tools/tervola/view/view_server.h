// The local web server of `tervola view`: serves the page's files and one
// WebSocket per page, on a thread of its own. Every request needs the
// run's token (in the address, or in the cookie the page gets with it);
// the Host header must name this server and an Origin header this page, so
// that neither another web page nor a DNS name rebound to 127.0.0.1 can
// drive the amplifier.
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

enum class Refusal { kNone, kHost, kOrigin, kToken };

// Whether a request may go on. `resource` is the request target with its
// query; `origin` and `cookie` are empty when the request has none. A
// WebSocket handshake needs an Origin; other requests need one only when
// they carry it.
Refusal CheckRequest(const Access& access, std::string_view host,
                     std::string_view origin, std::string_view resource,
                     std::string_view cookie, bool websocket);

// The cookie that carries the token for the page's later requests.
constexpr std::string_view kTokenCookie = "tervola_token";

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
  // The page's address, token included.
  std::string Address() const;

  // Sends to every page; from any thread. A page that falls behind by more
  // than a few megabytes misses binary (display) messages until it catches
  // up; text messages always go.
  void Broadcast(std::string message, bool binary);
  size_t pages() const;

  // Closes every page's connection and stops serving.
  void Stop();

 private:
  struct Impl;
  explicit ViewServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tervola::tool::view
