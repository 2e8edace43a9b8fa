#include "utm/transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

namespace utm {
namespace {

using Clock = std::chrono::steady_clock;

constexpr long kMaxRedirects = 10;
constexpr auto kConnectLimit = std::chrono::seconds(30);
constexpr auto kHandshakeLimit = std::chrono::seconds(10);

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};

// The first non-empty of the two variables, upper case first.
std::string Environment(const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

// HTTP/2 carries no reason phrase, so the status text takes the standard one.
std::string_view ReasonPhrase(long status) {
  static constexpr std::array<std::pair<long, std::string_view>, 62> kPhrases{{
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Request Entity Too Large"},
      {414, "Request URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Requested Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  }};
  for (const auto& [code, phrase] : kPhrases) {
    if (code == status) return phrase;
  }
  return {};
}

}  // namespace

struct Transport::Handle {
  std::unique_ptr<CURL, EasyDeleter> easy;
  std::array<char, CURL_ERROR_SIZE> error{};
  std::string https_proxy = Environment("HTTPS_PROXY", "https_proxy");
  std::string http_proxy = Environment("HTTP_PROXY", "http_proxy");
  std::string no_proxy = Environment("NO_PROXY", "no_proxy");

  // Filled while a request is under way.
  Response response;
  bool in_pieces = false;  // the body goes to response.pieces
  // The sockets libcurl opened lately: a TCP connection is up when one of them has a peer.
  // libcurl's own connect time only appears once the TLS handshake is over as well.
  std::vector<curl_socket_t> sockets;
  int sockets_opened = 0;  // by the request under way
  Clock::time_point started;
  Clock::time_point handshake_started;
  bool handshaking = false;
  const char* watch_failure = nullptr;  // why a callback of ours stopped the request
  long attempts_at_redirect = -1;       // the redirect count when a request last went out

  static size_t OnHeader(char* data, size_t size, size_t count, void* self);
  static size_t OnBody(char* data, size_t size, size_t count, void* self);
  static int OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
  static int OnSocket(void* self, curl_socket_t socket, curlsocktype purpose);
  static int OnRequestReady(void* self, char*, char*, int, int);
  bool TcpConnected() const;
};

// libcurl quietly sends a request again on a fresh connection when a reused one dies before
// the answer. A deletion may have been carried out all the same, and nothing is retried: a
// second start for the same hop of a request stops it instead.
int Transport::Handle::OnRequestReady(void* self, char*, char*, int, int) {
  auto& handle = *static_cast<Handle*>(self);
  long redirects = 0;
  curl_easy_getinfo(handle.easy.get(), CURLINFO_REDIRECT_COUNT, &redirects);
  if (redirects == handle.attempts_at_redirect) {
    handle.watch_failure = "connection lost before the answer";
    return CURL_PREREQFUNC_ABORT;
  }
  handle.attempts_at_redirect = redirects;
  return CURL_PREREQFUNC_OK;
}

int Transport::Handle::OnSocket(void* self, curl_socket_t socket, curlsocktype /*purpose*/) {
  auto& sockets = static_cast<Handle*>(self)->sockets;
  ++static_cast<Handle*>(self)->sockets_opened;
  constexpr size_t kRemembered = 8;
  if (sockets.size() == kRemembered) sockets.erase(sockets.begin());
  sockets.push_back(socket);
  return CURL_SOCKOPT_OK;
}

bool Transport::Handle::TcpConnected() const {
  for (const curl_socket_t socket : sockets) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) == 0) return true;
  }
  return false;
}

// Every status line (a redirect's, a proxy's CONNECT answer, the final one) starts the status
// text afresh, so the text left is the final answer's.
size_t Transport::Handle::OnHeader(char* data, size_t size, size_t count, void* self) {
  auto& handle = *static_cast<Handle*>(self);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    std::string_view rest = line.substr(std::min(line.find(' '), line.size()));
    while (!rest.empty() && (rest.back() == '\r' || rest.back() == '\n' || rest.back() == ' ')) {
      rest.remove_suffix(1);
    }
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    handle.response.status_text.assign(rest);
    handle.response.body.clear();
    handle.response.pieces.clear();
  }
  return size * count;
}

size_t Transport::Handle::OnBody(char* data, size_t size, size_t count, void* self) {
  auto& handle = *static_cast<Handle*>(self);
  if (handle.in_pieces) {
    constexpr size_t kPiece = 1 << 20;
    std::deque<std::string>& pieces = handle.response.pieces;
    for (std::string_view rest(data, size * count); !rest.empty();) {
      if (pieces.empty() || pieces.back().size() == kPiece) pieces.emplace_back().reserve(kPiece);
      const size_t taken = std::min(rest.size(), kPiece - pieces.back().size());
      pieces.back().append(rest.substr(0, taken));
      rest.remove_prefix(taken);
    }
    return size * count;
  }
  std::string& body = handle.response.body;
  if (body.empty()) {
    // One allocation of the announced size keeps a large collection from being copied as the
    // buffer doubles.
    curl_off_t length = -1;
    if (curl_easy_getinfo(handle.easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) ==
            CURLE_OK &&
        length > 0) {
      body.reserve(static_cast<size_t>(length));
    }
  }
  body.append(data, size * count);
  return size * count;
}

// libcurl's connect timeout covers the TCP connection and the TLS handshake together; the
// handshake has its own, shorter limit, watched here.
int Transport::Handle::OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& handle = *static_cast<Handle*>(self);
  CURL* easy = handle.easy.get();
  const auto now = Clock::now();
  // A request that opened no socket is reusing a kept connection, or still resolving a name:
  // there is no handshake to watch, and no peer to ask about (which costs a system call a time,
  // and this is called several times a request). A reused connection never shows a connect or
  // TLS time, so the steps below would take its wait for the answer for a handshake.
  if (handle.sockets_opened == 0) {
    handle.handshaking = false;
    curl_off_t request_sent = 0;
    curl_easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &request_sent);
    if (request_sent == 0 && now - handle.started > kConnectLimit) {
      handle.watch_failure = "connection timed out";
      return 1;
    }
    return 0;
  }
  curl_off_t tls_done = 0;
  const char* scheme = nullptr;
  curl_easy_getinfo(easy, CURLINFO_APPCONNECT_TIME_T, &tls_done);
  curl_easy_getinfo(easy, CURLINFO_SCHEME, &scheme);
  const bool tls = scheme != nullptr &&
                   (std::string_view(scheme) == "HTTPS" || std::string_view(scheme) == "https");
  if (tls && tls_done != 0) {
    handle.handshaking = false;
    return 0;
  }
  if (!handle.TcpConnected()) {
    handle.handshaking = false;
    if (now - handle.started > kConnectLimit) {
      handle.watch_failure = "connection timed out";
      return 1;
    }
    return 0;
  }
  if (!tls) return 0;
  if (!handle.handshaking) {
    handle.handshaking = true;
    handle.handshake_started = now;
  } else if (now - handle.handshake_started > kHandshakeLimit) {
    handle.watch_failure = "TLS handshake timeout";
    return 1;
  }
  return 0;
}

Transport::Transport(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
Transport::Transport(Transport&&) noexcept = default;
Transport& Transport::operator=(Transport&&) noexcept = default;
Transport::~Transport() = default;

std::expected<Transport, std::string> Transport::Create() {
  static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (init != CURLE_OK) {
    return std::unexpected(std::string("libcurl: ") + curl_easy_strerror(init));
  }
  auto handle = std::make_unique<Handle>();
  handle->easy.reset(curl_easy_init());
  CURL* easy = handle->easy.get();
  if (easy == nullptr) return std::unexpected(std::string("libcurl: cannot create a handle"));

  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, handle->error.data());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, "utm-prune");
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);

  // The OpenSSL variables replace the built-in roots rather than add to them, so an
  // administrator who names a bundle knows exactly what is trusted.
  const char* cert_file = std::getenv("SSL_CERT_FILE");
  const char* cert_dir = std::getenv("SSL_CERT_DIR");
  const bool has_file = cert_file != nullptr && *cert_file != '\0';
  const bool has_dir = cert_dir != nullptr && *cert_dir != '\0';
  if (has_file || has_dir) {
    curl_easy_setopt(easy, CURLOPT_CAINFO, has_file ? cert_file : nullptr);
    curl_easy_setopt(easy, CURLOPT_CAPATH, has_dir ? cert_dir : nullptr);
  } else {
#ifdef _WIN32
    // Windows keeps its roots in the certificate store, where administrators and group
    // policies put their own CAs; libcurl is built with no bundle of its own.
    curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
  }

  // libcurl strips the Authorization header when a redirect leads to another host or port.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);

  // The connect timeout is only the outer bound; OnProgress enforces each phase's own limit.
  curl_easy_setopt(
      easy, CURLOPT_CONNECTTIMEOUT_MS,
      static_cast<long>(std::chrono::milliseconds(kConnectLimit + kHandshakeLimit).count()));
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Handle::OnProgress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, handle.get());
  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &Handle::OnRequestReady);
  curl_easy_setopt(easy, CURLOPT_PREREQDATA, handle.get());
  curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, &Handle::OnSocket);
  curl_easy_setopt(easy, CURLOPT_SOCKOPTDATA, handle.get());
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Handle::OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, handle.get());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Handle::OnBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, handle.get());

  // libcurl reads only some of the proxy variables itself (never upper-case HTTP_PROXY), so
  // they are read here and given explicitly; an empty NOPROXY also stops it reading its own.
  curl_easy_setopt(easy, CURLOPT_NOPROXY, handle->no_proxy.c_str());
  return Transport(std::move(handle));
}

std::expected<Response, std::string> Transport::Send(const Request& request) {
  Handle& handle = *handle_;
  CURL* easy = handle.easy.get();
  const bool https = request.url.starts_with("https:");

  HeaderList headers;
  for (const std::string& header : request.headers) {
    // Appending returns the list's head, which is new only for the first header.
    curl_slist* head = curl_slist_append(headers.get(), header.c_str());
    if (head == nullptr) {
      return std::unexpected(MethodTitle(request.method) + " \"" + request.url +
                             "\": out of memory");
    }
    if (!headers) headers.reset(head);
  }

  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  if (request.method == "GET") {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, nullptr);
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(easy, CURLOPT_PROXY, (https ? handle.https_proxy : handle.http_proxy).c_str());
  // A redirect never downgrades an https endpoint to plain http.
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https");

  handle.response = Response{};
  handle.in_pieces = request.body_in_pieces;
  handle.error[0] = '\0';
  handle.started = Clock::now();
  handle.sockets_opened = 0;
  handle.handshaking = false;
  handle.watch_failure = nullptr;
  handle.attempts_at_redirect = -1;

  const CURLcode result = curl_easy_perform(easy);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
  if (result != CURLE_OK) {
    std::string cause;
    long redirects = 0;
    curl_easy_getinfo(easy, CURLINFO_REDIRECT_COUNT, &redirects);
    if (handle.watch_failure != nullptr) {
      cause = handle.watch_failure;
    } else if (result == CURLE_TOO_MANY_REDIRECTS) {
      cause = "stopped after " + std::to_string(kMaxRedirects) + " redirects";
    } else if (result == CURLE_UNSUPPORTED_PROTOCOL && redirects > 0) {
      cause = "redirect to another protocol than https refused";
    } else if (handle.error[0] != '\0') {
      cause = handle.error.data();
    } else {
      cause = curl_easy_strerror(result);
    }
    return std::unexpected(MethodTitle(request.method) + " \"" + request.url + "\": " + cause);
  }

  Response response = std::move(handle.response);
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.status);
  const std::string code = std::to_string(response.status);
  if (!response.status_text.starts_with(code)) response.status_text = code;
  if (response.status_text == code) {
    const std::string_view phrase = ReasonPhrase(response.status);
    if (!phrase.empty()) response.status_text = code + " " + std::string(phrase);
  }
  return response;
}

std::string WholeBody(Response&& response) {
  if (response.pieces.empty()) return std::move(response.body);
  std::string body;
  for (const std::string& piece : response.pieces) body += piece;
  return body;
}

std::string MethodTitle(const std::string& method) {
  std::string title = method;
  for (size_t i = 1; i < title.size(); ++i) {
    title[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(title[i])));
  }
  return title;
}

}  // namespace utm
