#include "view/view_server.h"

#include <dirent.h>
#include <sys/random.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/server.hpp>

namespace tervola::tool::view {
namespace {

using Server = websocketpp::server<websocketpp::config::asio>;
using Handle = websocketpp::connection_hdl;

constexpr size_t kTokenBytes = 16;
// A page with more than this queued is behind: it misses the messages that
// the next one supersedes (display blocks, spectra) until it catches up,
// and is dropped when it stays behind for kMaxBehind or its queue grows
// beyond kMaxQueuedBytes all the same. A page that reads keeps its queue
// near empty on this computer, whatever the rate.
constexpr size_t kBehindBytes = 256 << 10;
constexpr auto kMaxBehind = std::chrono::seconds(5);
constexpr size_t kMaxQueuedBytes = 16 << 20;
// Pages at once, and connections of any kind, a page's file requests
// included. Fewer connections where the descriptor limit is low: these
// many descriptors stay free for the recordings' files.
constexpr size_t kMaxPages = 8;
constexpr size_t kMaxConnections = 32;
constexpr size_t kSpareDescriptors = 16;
// The wait before the next accept after one failed (out of descriptors,
// most likely) or while the connections are at their cap.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);
// Commands are small; anything larger is not from the page.
constexpr size_t kMaxCommandBytes = 64 << 10;
// The page's files are small; a larger file is not one of them.
constexpr uintmax_t kMaxAssetBytes = 4 << 20;

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;  // no early exit: the time tells nothing
  for (size_t i = 0; i < a.size(); ++i)
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

// The token among the offered subprotocols ("a, tervola.token.1f2e"), or
// empty.
std::string_view OfferedToken(std::string_view protocols) {
  while (!protocols.empty()) {
    const size_t end = protocols.find(',');
    std::string_view item = protocols.substr(0, end);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t'))
      item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t'))
      item.remove_suffix(1);
    if (item.substr(0, kTokenProtocolPrefix.size()) == kTokenProtocolPrefix)
      return item.substr(kTokenProtocolPrefix.size());
    if (end == std::string_view::npos) break;
    protocols.remove_prefix(end + 1);
  }
  return {};
}

std::string_view PathOf(std::string_view resource) {
  return resource.substr(0, resource.find('?'));
}

struct Asset {
  std::string type;
  std::string body;
};

std::string ContentType(const std::filesystem::path& path) {
  static const std::map<std::string, std::string> kTypes = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".svg", "image/svg+xml"},
  };
  auto found = kTypes.find(path.extension().string());
  return found == kTypes.end() ? "application/octet-stream" : found->second;
}

// The page's files: the regular files of the folder, read once.
bool LoadAssets(const std::string& folder, std::map<std::string, Asset>* assets,
                std::string* error) {
  std::error_code failure;
  for (const auto& entry :
       std::filesystem::directory_iterator(folder, failure)) {
    if (!entry.is_regular_file() || entry.file_size() > kMaxAssetBytes)
      continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream body;
    body << in.rdbuf();
    (*assets)["/" + entry.path().filename().string()] = {
        ContentType(entry.path()), body.str()};
  }
  if (failure || assets->count("/index.html") == 0) {
    *error = "the page's files are not in '" + folder + "'";
    return false;
  }
  return true;
}

// As many connections as the descriptor limit leaves room for beside those
// open now and the spare ones, within kMaxConnections; at least one.
size_t ConnectionsWithinLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
    return kMaxConnections;
  size_t open = 0;
  if (DIR* folder = opendir("/proc/self/fd")) {
    while (const dirent* entry = readdir(folder))
      open += entry->d_name[0] != '.';
    closedir(folder);
  }
  const size_t used = open + kSpareDescriptors;
  if (limit.rlim_cur <= used) return 1;
  return std::clamp<size_t>(limit.rlim_cur - used, 1, kMaxConnections);
}

}  // namespace

std::string NewToken() {
  unsigned char bytes[kTokenBytes];
  size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  static const char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char byte : bytes) {
    token += kHex[byte >> 4];
    token += kHex[byte & 15];
  }
  return token;
}

Refusal CheckRequest(const Access& access, std::string_view host,
                     std::string_view origin, std::string_view resource,
                     std::string_view protocols, bool websocket) {
  bool known_host = false;
  for (const std::string& name : access.hosts) known_host |= host == name;
  if (!known_host) return Refusal::kHost;
  if (websocket || !origin.empty()) {
    constexpr std::string_view kScheme = "http://";
    if (origin.substr(0, kScheme.size()) != kScheme ||
        origin.substr(kScheme.size()) != host)
      return Refusal::kOrigin;
  }
  if (!websocket) return Refusal::kNone;
  if (PathOf(resource) != kSocketPath) return Refusal::kResource;
  if (!SameText(OfferedToken(protocols), access.token)) return Refusal::kToken;
  return Refusal::kNone;
}

struct ViewServer::Impl {
  Server server;
  std::thread thread;
  Access access;
  std::string address;
  uint16_t port = 0;
  std::map<std::string, Asset> assets;
  Greeting greet;
  CommandHandler handle;
  struct Page {
    // When the page fell behind; none while it is not.
    std::optional<std::chrono::steady_clock::time_point> behind_since;
  };
  // On the server thread: the pages, and every connection accepted (a
  // connection has ended when its record has expired).
  std::map<Handle, Page, std::owner_less<Handle>> pages;
  std::vector<std::weak_ptr<Server::connection_type>> connections;
  size_t max_connections = kMaxConnections;
  std::unique_ptr<boost::asio::steady_timer> accept_pause;
  std::atomic<size_t> page_count{0};
  std::once_flag stopped;

  bool Allowed(Server::connection_ptr connection, bool websocket) {
    const Refusal refusal = CheckRequest(
        access, connection->get_request_header("Host"),
        connection->get_request_header("Origin"), connection->get_resource(),
        connection->get_request_header("Sec-WebSocket-Protocol"), websocket);
    if (refusal == Refusal::kNone) return true;
    connection->set_status(websocketpp::http::status_code::forbidden);
    connection->set_body("forbidden\n");
    return false;
  }

  void ServeFile(Handle handle) {
    Server::connection_ptr connection = server.get_con_from_hdl(handle);
    connection->append_header("Cache-Control", "no-store");
    connection->append_header("X-Content-Type-Options", "nosniff");
    if (!Allowed(connection, false)) return;
    if (connection->get_request().get_method() != "GET") {
      connection->set_status(
          websocketpp::http::status_code::method_not_allowed);
      return;
    }
    std::string path(PathOf(connection->get_resource()));
    if (path == "/") path = "/index.html";
    auto found = assets.find(path);
    if (found == assets.end()) {
      connection->set_status(websocketpp::http::status_code::not_found);
      connection->set_body("not found\n");
      return;
    }
    connection->set_status(websocketpp::http::status_code::ok);
    connection->append_header("Content-Type", found->second.type);
    connection->append_header(
        "Content-Security-Policy",
        "default-src 'self'; style-src 'self' 'unsafe-inline'; "
        "connect-src 'self' ws://" +
            std::string(connection->get_request_header("Host")));
    connection->set_body(found->second.body);
  }

  // False when the page has fallen so far behind that it is to be dropped.
  bool Send(Handle page, const std::string& message, bool binary,
            bool skippable) {
    std::error_code failure;
    auto connection = server.get_con_from_hdl(page, failure);
    auto known = pages.find(page);
    if (failure || known == pages.end()) return true;
    auto& behind_since = known->second.behind_since;
    const size_t queued = connection->get_buffered_amount();
    if (queued > kMaxQueuedBytes) return false;
    if (queued <= kBehindBytes) {
      behind_since.reset();
    } else {
      const auto now = std::chrono::steady_clock::now();
      if (!behind_since) behind_since = now;
      if (now - *behind_since > kMaxBehind) return false;
      if (binary || skippable) return true;
    }
    // A page whose connection is closing just misses the message.
    (void)connection->send(message, binary ? websocketpp::frame::opcode::binary
                                           : websocketpp::frame::opcode::text);
    return true;
  }

  // At once: a closing handshake would wait behind the queue. The close
  // handler forgets the page.
  void Drop(Handle page) {
    std::error_code failure;
    auto connection = server.get_con_from_hdl(page, failure);
    if (!failure)
      connection->terminate(
          websocketpp::error::make_error_code(websocketpp::error::general));
  }

  void SendOrDrop(Handle page, const std::string& message) {
    if (!Send(page, message, false, false)) Drop(page);
  }

  // Accepts one connection after another, within max_connections, and
  // pauses after a failure instead of trying again at once.
  void Accept() {
    connections.erase(
        std::remove_if(connections.begin(), connections.end(),
                       [](const auto& held) { return held.expired(); }),
        connections.end());
    if (connections.size() >= max_connections) return PauseAccepting();
    std::error_code failure;
    Server::connection_ptr connection = server.get_connection();
    if (!connection) return PauseAccepting();
    server.async_accept(
        connection,
        [this, connection](const std::error_code& failure) {
          if (failure) {
            connection->terminate(failure);
            if (server.is_listening()) PauseAccepting();
            return;
          }
          connections.push_back(connection);
          connection->start();
          Accept();
        },
        failure);
    // Not listening any more: the server stops.
    if (failure) connection->terminate(failure);
  }

  void PauseAccepting() {
    accept_pause->expires_after(kAcceptPause);
    accept_pause->async_wait([this](const boost::system::error_code& failure) {
      if (!failure && server.is_listening()) Accept();
    });
  }
};

ViewServer::ViewServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ViewServer::~ViewServer() { Stop(); }

std::unique_ptr<ViewServer> ViewServer::Start(const ServerSettings& settings,
                                              Greeting greet,
                                              CommandHandler handle,
                                              std::string* error) {
  auto impl = std::make_unique<Impl>();
  if (!LoadAssets(settings.assets_dir, &impl->assets, error)) return nullptr;
  impl->greet = std::move(greet);
  impl->handle = std::move(handle);
  impl->access.token = settings.token;
  impl->address = settings.address;
  Server& server = impl->server;
  server.clear_access_channels(websocketpp::log::alevel::all);
  server.clear_error_channels(websocketpp::log::elevel::all);
  std::error_code failure;
  server.init_asio(failure);
  if (failure) {
    *error = "the server could not start: " + failure.message();
    return nullptr;
  }
  server.set_reuse_addr(true);
  impl->accept_pause =
      std::make_unique<boost::asio::steady_timer>(server.get_io_service());
  Impl* self = impl.get();
  server.set_http_handler([self](Handle page) { self->ServeFile(page); });
  server.set_validate_handler([self](Handle page) {
    auto connection = self->server.get_con_from_hdl(page);
    if (!self->Allowed(connection, true)) return false;
    if (self->pages.size() >= kMaxPages) {
      connection->set_status(
          websocketpp::http::status_code::service_unavailable);
      connection->set_body("too many pages\n");
      return false;
    }
    std::error_code not_offered;  // a client without it needs none
    connection->select_subprotocol(std::string(kProtocol), not_offered);
    connection->set_max_message_size(kMaxCommandBytes);
    return true;
  });
  server.set_open_handler([self](Handle page) {
    self->pages.emplace(page, Impl::Page{});
    self->page_count = self->pages.size();
    for (const std::string& text : self->greet())
      if (!self->Send(page, text, false, false)) return self->Drop(page);
  });
  server.set_close_handler([self](Handle page) {
    self->pages.erase(page);
    self->page_count = self->pages.size();
  });
  server.set_fail_handler([](Handle) {});
  server.set_message_handler([self](Handle page, Server::message_ptr message) {
    if (message->get_opcode() != websocketpp::frame::opcode::text) return;
    const std::string reply = self->handle(message->get_payload());
    if (!reply.empty()) self->SendOrDrop(page, reply);
  });

  boost::system::error_code bad_address;
  const auto address =
      boost::asio::ip::make_address(settings.address, bad_address);
  if (bad_address) {
    *error = "'" + settings.address + "' is not an IP address";
    return nullptr;
  }
  server.listen(boost::asio::ip::tcp::endpoint(address, settings.port),
                failure);
  if (failure) {
    *error = "cannot listen on " + settings.address + " port " +
             std::to_string(settings.port) + ": " + failure.message();
    return nullptr;
  }
  boost::system::error_code unknown;
  impl->port = server.get_local_endpoint(unknown).port();
  const std::string port = ":" + std::to_string(impl->port);
  const std::string named =
      address.is_v6() ? "[" + settings.address + "]" : settings.address;
  impl->access.hosts = {named + port};
  if (address.is_loopback()) impl->access.hosts.push_back("localhost" + port);
  impl->max_connections = ConnectionsWithinLimit();
  self->Accept();
  impl->thread = std::thread([self] {
    try {
      self->server.run();
    } catch (const std::exception&) {
      // The server ends; the stream and the file go on without a page.
    }
  });
  return std::unique_ptr<ViewServer>(new ViewServer(std::move(impl)));
}

uint16_t ViewServer::port() const { return impl_->port; }

std::string ViewServer::Address() const {
  return "http://" + impl_->access.hosts.front() +
         "/#token=" + impl_->access.token;
}

void ViewServer::Broadcast(std::string message, bool binary, bool skippable) {
  Impl* self = impl_.get();
  boost::asio::post(self->server.get_io_service(),
                    [self, message = std::move(message), binary, skippable] {
                      std::vector<Handle> behind;
                      for (const auto& [page, state] : self->pages)
                        if (!self->Send(page, message, binary, skippable))
                          behind.push_back(page);
                      for (const Handle& page : behind) self->Drop(page);
                    });
}

size_t ViewServer::pages() const { return impl_->page_count; }

void ViewServer::Stop() {
  std::call_once(impl_->stopped, [this] {
    Impl* self = impl_.get();
    boost::asio::post(self->server.get_io_service(), [self] {
      std::error_code ignored;
      self->server.stop_listening(ignored);
      for (const auto& [page, state] : self->pages)
        self->server.close(page, websocketpp::close::status::going_away,
                           "the view ends", ignored);
    });
    // Closing handshakes take a moment; the server thread ends when the
    // last connection has gone, or is stopped after a grace period.
    for (int i = 0; i < 20 && self->page_count > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    self->server.stop();
    if (self->thread.joinable()) self->thread.join();
  });
}

}  // namespace tervola::tool::view
