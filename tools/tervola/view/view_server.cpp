#include "view/view_server.h"

#include <sys/random.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/server.hpp>

namespace tervola::tool::view {
namespace {

using Server = websocketpp::server<websocketpp::config::asio>;
using Handle = websocketpp::connection_hdl;

constexpr size_t kTokenBytes = 16;
// A page further behind than this misses display blocks.
constexpr size_t kMaxQueuedBytes = 4 << 20;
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

// The value of `name` in "a=1&b=2" or "a=1; b=2" lists.
std::string_view ListValue(std::string_view list, std::string_view name,
                           char separator) {
  while (!list.empty()) {
    const size_t end = list.find(separator);
    std::string_view item = list.substr(0, end);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    if (item.size() > name.size() && item.substr(0, name.size()) == name &&
        item[name.size()] == '=')
      return item.substr(name.size() + 1);
    if (end == std::string_view::npos) break;
    list.remove_prefix(end + 1);
  }
  return {};
}

std::string_view QueryOf(std::string_view resource) {
  const size_t mark = resource.find('?');
  return mark == std::string_view::npos ? std::string_view()
                                        : resource.substr(mark + 1);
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
                     std::string_view cookie, bool websocket) {
  bool known_host = false;
  for (const std::string& name : access.hosts) known_host |= host == name;
  if (!known_host) return Refusal::kHost;
  if (websocket || !origin.empty()) {
    constexpr std::string_view kScheme = "http://";
    if (origin.substr(0, kScheme.size()) != kScheme ||
        origin.substr(kScheme.size()) != host)
      return Refusal::kOrigin;
  }
  const std::string_view in_query = ListValue(QueryOf(resource), "token", '&');
  const std::string_view in_cookie = ListValue(cookie, kTokenCookie, ';');
  if (!SameText(in_query, access.token) && !SameText(in_cookie, access.token))
    return Refusal::kToken;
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
  std::set<Handle, std::owner_less<Handle>> pages;  // on the server thread
  std::atomic<size_t> page_count{0};
  std::once_flag stopped;

  bool Allowed(Server::connection_ptr connection, bool websocket) {
    const Refusal refusal = CheckRequest(
        access, connection->get_request_header("Host"),
        connection->get_request_header("Origin"), connection->get_resource(),
        connection->get_request_header("Cookie"), websocket);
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
    connection->append_header("Set-Cookie", std::string(kTokenCookie) + "=" +
                                                access.token +
                                                "; Path=/; HttpOnly; "
                                                "SameSite=Strict");
    connection->set_body(found->second.body);
  }

  void Send(Handle page, const std::string& message, bool binary) {
    std::error_code failure;
    auto connection = server.get_con_from_hdl(page, failure);
    if (failure) return;
    if (binary && connection->get_buffered_amount() > kMaxQueuedBytes) return;
    // A page whose connection is closing just misses the message.
    (void)connection->send(message, binary ? websocketpp::frame::opcode::binary
                                           : websocketpp::frame::opcode::text);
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
  Impl* self = impl.get();
  server.set_http_handler([self](Handle page) { self->ServeFile(page); });
  server.set_validate_handler([self](Handle page) {
    auto connection = self->server.get_con_from_hdl(page);
    if (!self->Allowed(connection, true)) return false;
    connection->set_max_message_size(kMaxCommandBytes);
    return true;
  });
  server.set_open_handler([self](Handle page) {
    self->pages.insert(page);
    self->page_count = self->pages.size();
    for (const std::string& text : self->greet()) self->Send(page, text, false);
  });
  server.set_close_handler([self](Handle page) {
    self->pages.erase(page);
    self->page_count = self->pages.size();
  });
  server.set_fail_handler([](Handle) {});
  server.set_message_handler([self](Handle page, Server::message_ptr message) {
    if (message->get_opcode() != websocketpp::frame::opcode::text) return;
    const std::string reply = self->handle(message->get_payload());
    if (!reply.empty()) self->Send(page, reply, false);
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
  if (!failure) server.start_accept(failure);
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
         "/?token=" + impl_->access.token;
}

void ViewServer::Broadcast(std::string message, bool binary) {
  Impl* self = impl_.get();
  boost::asio::post(self->server.get_io_service(),
                    [self, message = std::move(message), binary] {
                      for (const Handle& page : self->pages)
                        self->Send(page, message, binary);
                    });
}

size_t ViewServer::pages() const { return impl_->page_count; }

void ViewServer::Stop() {
  std::call_once(impl_->stopped, [this] {
    Impl* self = impl_.get();
    boost::asio::post(self->server.get_io_service(), [self] {
      std::error_code ignored;
      self->server.stop_listening(ignored);
      for (const Handle& page : self->pages)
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
