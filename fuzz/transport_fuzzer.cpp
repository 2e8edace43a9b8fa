// The transport's header and body callbacks, driven by libcurl itself: each input is an
// HTTP/1.1 answer, which a loopback server plays to a real http::Transport. Whatever it holds,
// Send gives an answer or a failure line for that request, and nothing escapes libcurl's
// callbacks; the body grows with what arrives, never with a length the answer announces, and
// never past the bound on a held body; it holds no more bytes than were sent; and a sink that
// wants no more is given no more.
//
// Input: the first byte's lowest bit chooses the request, GET (set) or DELETE, and its other
// bits how many bytes the GET's sink takes before it wants no more (127: all); the rest is the
// answer. An answer naming a Location is skipped: a redirect could lead away from the loopback.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "fuzz_support.h"
#include "http/transport.h"

namespace {

using fuzz::Require;

// Serves every connection the same answer: reads the request's head, writes the answer, and
// closes.
class LoopbackServer {
 public:
  LoopbackServer() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    Require(listener_ >= 0 &&
                bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                listen(listener_, 16) == 0 &&
                getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0,
            "a loopback listener on a port of the system's choosing");
    port_ = ntohs(address.sin_port);
    std::thread([this] { Serve(); }).detach();
  }

  int port() const { return port_; }

  void SetAnswer(std::string_view answer) {
    const std::lock_guard lock(mutex_);
    answer_.assign(answer);
  }

 private:
  void Serve() {
    for (;;) {
      const int connection = accept(listener_, nullptr, nullptr);
      if (connection < 0) {
        continue;
      }
      timeval limit{1, 0};
      setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = recv(connection, buffer, sizeof buffer, 0);
        if (got <= 0) {
          break;
        }
        request.append(buffer, static_cast<size_t>(got));
      }
      std::string answer;
      {
        const std::lock_guard lock(mutex_);
        answer = answer_;
      }
      for (std::string_view rest = answer; !rest.empty();) {
        const ssize_t sent = send(connection, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (sent <= 0) {
          break;
        }
        rest.remove_prefix(static_cast<size_t>(sent));
      }
      shutdown(connection, SHUT_WR);
      close(connection);
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::mutex mutex_;
  std::string answer_;
};

bool NamesALocation(std::string_view answer) {
  return fuzz::LowerAscii(answer).find("location") != std::string::npos;
}

// The server, and one transport for the whole run, as the tool has.
struct Setup {
  Setup() {
    // Straight to the loopback server, whatever the environment says.
    for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY",
                             "all_proxy", "NO_PROXY", "no_proxy"}) {
      unsetenv(name);
    }
    auto created = utm_prune::http::Transport::Create();
    Require(created.has_value(), "the transport is created");
    transport.emplace(std::move(*created));
    url = "http://127.0.0.1:" + std::to_string(server.port()) + "/api/objects/aaa/user/REF_Fuzz";
  }

  LoopbackServer server;
  std::optional<utm_prune::http::Transport> transport;
  std::string url;
};

Setup& TheSetup() {
  static Setup setup;
  return setup;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return -1;
  }
  const bool get = (data[0] & 1) != 0;
  const std::string_view answer(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (NamesALocation(answer)) {
    return -1;
  }

  Setup& setup = TheSetup();
  setup.server.SetAnswer(answer);
  // The collection request hands a 2xx body to a sink, as the retrieval does; the deletion
  // keeps every body.
  struct CountingSink final : utm_prune::http::BodySink {
    size_t wanted = 0;
    size_t bytes = 0;
    bool enough = false;
    bool given_after_enough = false;
    bool Take(std::string_view piece) noexcept override {
      given_after_enough = given_after_enough || enough;
      bytes += piece.size();
      enough = bytes >= wanted;
      return !enough;
    }
  } sink;
  sink.wanted = data[0] >> 1 == 127 ? SIZE_MAX : data[0] >> 1;
  utm_prune::http::Request request{
      get ? "GET" : "DELETE", setup.url, {"Content-Type: application/json"}};
  if (get) {
    request.body_sink = &sink;
  }
  auto response = setup.transport->Send(request);
  if (!response) {
    const std::string prefix = (get ? "Get \"" : "Delete \"") + setup.url + "\": ";
    Require(response.error().starts_with(prefix) && response.error().size() > prefix.size(),
            "a failure names the request and gives a cause");
    return 0;
  }
  Require(response->reason.find('\n') == std::string::npos,
          "the reason phrase is what its status line holds, and no more");
  const bool success = response->status >= 200 && response->status <= 299;
  Require(!(get && success) || response->body.empty(), "a 2xx body with a sink is not held");
  Require(get || sink.bytes == 0, "a request without a sink feeds none");
  Require(success || sink.bytes == 0, "only a 2xx body goes to the sink");
  Require(response->body.capacity() <= std::max<size_t>(2 * response->body.size(), 32),
          "the body's memory follows what arrived");
  Require(response->body.size() + sink.bytes <= answer.size(),
          "the body holds no more than was sent");
  Require(response->body.size() <= utm_prune::http::kMaxBodyBytes, "a held body has a bound");
  Require(!sink.given_after_enough, "a sink that wants no more is given no more");
  return 0;
}
