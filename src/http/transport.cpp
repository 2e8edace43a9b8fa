#include "http/transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "http/url.h"
#include "http/watchdog.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <poll.h>
#endif

namespace utm_prune::http {
namespace {

using Clock = std::chrono::steady_clock;

constexpr long kMaxRedirects = 10;

// libcurl 7.88 resets every HTTP/2 stream once it is done, answered or not. Servers count
// resets against a burst (nghttp2's default: 1,000) and end a connection that goes over it,
// refusing the request in flight after they may have carried it out. A connection is retired
// well before that.
constexpr int kRequestsPerHttp2Connection = 500;

// Some peers (tinyproxy) close each HTTP/1.1 connection right after its answer, unannounced; a
// request sent before that close arrives is lost. So a connection is reused for the first time
// only once its peer has had this long after the answer to close it, and a peer seen closing
// one within it gets a new connection for each request from then on.
constexpr auto kCloseGrace = std::chrono::milliseconds(20);

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};

struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
using Multi = std::unique_ptr<CURLM, MultiDeleter>;

// Where the request handles' connections live between requests, one at most. Null when
// memory is short.
Multi NewMulti() {
  Multi multi(curl_multi_init());
  if (multi && curl_multi_setopt(multi.get(), CURLMOPT_MAXCONNECTS, 1L) != CURLM_OK) {
    return nullptr;
  }
  return multi;
}

// The first non-empty of the two variables, upper case first.
std::string Environment(const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') {
      return value;
    }
  }
  return {};
}

// `Get "https://host:4444/path": <cause>`.
std::string Failure(const Request& request, std::string_view cause) {
  return MethodTitle(request.method) + " \"" + request.url + "\": " + std::string(cause);
}

// The reason phrase of a status line (what follows its version), as received: the text after
// the code and the space that ends it. None when the code is not where it belongs.
std::string ReasonPhrase(std::string_view line, long status) {
  const std::string code = std::to_string(status);
  if (!line.starts_with(code)) {
    return {};
  }
  line.remove_prefix(code.size());
  if (line.starts_with(' ')) {
    line.remove_prefix(1);
  }
  return std::string(line);
}

// libcurl is C: an exception must not unwind through it. One thrown in a callback of ours
// (out of memory, in practice) stops the transfer instead, with `failure` as its cause.
template <typename Result, typename Step>
Result Guarded(const char*& failure, Result stop, Step&& step) noexcept {
  try {
    return step();
  } catch (const std::bad_alloc&) {
    failure = "out of memory";
  } catch (...) {
    failure = "unexpected failure in a transfer callback";
  }
  return stop;
}

// What an idle connection's peer has sent since the last answer.
enum class Idle {
  kQuiet,
  kData,    // bytes: on HTTP/1.1 nothing is due, so a close_notify; on HTTP/2 maybe frames
  kClosed,  // its FIN, a reset or an error: the peer has closed, or begun to
};

// Waits up to `wait` for the peer to send something.
Idle IdleState(curl_socket_t socket, std::chrono::milliseconds wait) {
  const auto timeout = static_cast<int>(wait.count());
#ifdef _WIN32
  WSAPOLLFD entry{socket, POLLRDNORM, 0};
  if (WSAPoll(&entry, 1, timeout) <= 0) {
    return Idle::kQuiet;
  }
  return (entry.revents & (POLLHUP | POLLERR)) != 0 ? Idle::kClosed : Idle::kData;
#else
  pollfd entry{socket, POLLIN | POLLPRI | POLLRDHUP, 0};
  if (poll(&entry, 1, timeout) <= 0) {
    return Idle::kQuiet;
  }
  return (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0 ? Idle::kClosed : Idle::kData;
#endif
}

}  // namespace

struct Transport::Handle {
  // Each request has a handle of its own, copied from the model: libcurl 7.88 keeps a pointer to
  // the last header of a handle's previous answer, frees that header when the next transfer
  // starts, and appends a folded first header line of the next answer to it. The connection
  // lives on in the multi handle between requests.
  std::unique_ptr<CURL, EasyDeleter> model;
  Multi multi;
  std::unique_ptr<CURL, EasyDeleter> easy;  // the request's, out of the multi between requests
  std::array<char, CURL_ERROR_SIZE> error{};
  std::string https_proxy = Environment("HTTPS_PROXY", "https_proxy");
  std::string http_proxy = Environment("HTTP_PROXY", "http_proxy");
  std::string no_proxy = Environment("NO_PROXY", "no_proxy");

  // The last request's URL, parsed, and what precedes its path ("https://host:4444"): a run's
  // requests share their endpoint, so most only set a new path, and libcurl parses nothing.
  Url url;
  std::string origin;
  // The last request's header lines, and the list made of them for libcurl.
  std::vector<std::string> header_lines;
  HeaderList headers;

  // Filled while a request is under way.
  Response response;
  BodySink* sink = nullptr;       // the request's, for a 2xx body
  std::string status_line;        // the last status line, after its version
  bool body_begun = false;        // the answer under way has begun its body
  bool to_sink = false;           // ... and that body goes to the sink
  bool after_3xx = false;         // an answer of the request was a redirect, perhaps followed
  const char* failure = nullptr;  // why a callback of ours stopped the request
  long hop = 0;                   // the redirect count, as the callbacks last saw it
  long hop_sent = -1;             // the hop whose request last went out
  long request_bytes = 0;         // what libcurl had written of requests by then
  bool sent_again = false;        // this request already went out a second time
  HandshakeWatchdog watchdog{Clock::now, HasPeer};

  // The connection kept between requests.
  curl_socket_t kept = CURL_SOCKET_BAD;
  int requests_on_connection = 0;
  bool http2 = false;
  Clock::time_point answered;  // when its last request ended

  static size_t OnHeader(char* data, size_t size, size_t count, void* self);
  static size_t OnBody(char* data, size_t size, size_t count, void* self);
  static int OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
  static int OnSocket(void* self, curl_socket_t socket, curlsocktype purpose);
  static int OnRequestReady(void* self, char*, char*, int, int);

  const char* SetUrl(const std::string& text);
  bool SetHeaders(const std::vector<std::string>& lines);
  void Header(std::string_view line);
  void AppendBody(std::string_view bytes);
  bool Progress();
  void Socket(curl_socket_t socket);
  bool RequestReady();
  void FollowHop();
  bool NewRequestHandle();
  CURLcode Perform();
};

// Makes `easy` a new handle for the next request. The kept connection is looked at before it
// carries a request: libcurl's own check takes a TLS close_notify waiting unread for live data,
// and the request would be lost on a connection the appliance has closed. Frames waiting on an
// HTTP/2 connection are left to libcurl, which reads them first and retires the connection on a
// GOAWAY. A connection that will not do is closed with the multi handle that keeps it: libcurl
// would keep offering it otherwise. False when memory is short.
bool Transport::Handle::NewRequestHandle() {
  bool retire = false;
  if (kept != CURL_SOCKET_BAD) {
    using std::chrono::milliseconds;
    const bool first_reuse = !http2 && requests_on_connection == 1;
    const auto grace_left = answered + kCloseGrace - Clock::now();
    const bool in_grace = grace_left > Clock::duration::zero();
    const milliseconds wait =
        first_reuse && in_grace ? std::chrono::ceil<milliseconds>(grace_left) : milliseconds(0);
    const Idle idle = IdleState(kept, wait);
    if (first_reuse && in_grace && idle != Idle::kQuiet) {
      curl_easy_setopt(model.get(), CURLOPT_FORBID_REUSE, 1L);
    }
    retire = idle == Idle::kClosed || (idle == Idle::kData && !http2) ||
             (http2 && requests_on_connection >= kRequestsPerHttp2Connection);
  }
  kept = CURL_SOCKET_BAD;
  if (retire) {
    multi.reset();  // closes the connection
    multi = NewMulti();
    if (!multi) {
      return false;
    }
  }
  easy.reset(curl_easy_duphandle(model.get()));
  return static_cast<bool>(easy);
}

// curl_easy_perform, on the multi handle that keeps the connection. Notes the connection kept
// for the next request while the handle can still name it.
CURLcode Transport::Handle::Perform() {
  CURLMcode code = curl_multi_add_handle(multi.get(), easy.get());
  for (int running = 1; code == CURLM_OK && running > 0;) {
    code = curl_multi_perform(multi.get(), &running);
    if (code == CURLM_OK && running > 0) {
      code = curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
    }
  }
  CURLcode result = CURLE_OK;
  if (code != CURLM_OK) {
    failure = curl_multi_strerror(code);
    result = CURLE_ABORTED_BY_CALLBACK;
  }
  int queued = 0;
  while (const CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
    if (message->msg == CURLMSG_DONE && result == CURLE_OK) {
      result = message->data.result;
    }
  }
  curl_easy_getinfo(easy.get(), CURLINFO_ACTIVESOCKET, &kept);
  curl_multi_remove_handle(multi.get(), easy.get());
  return result;
}

// A new hop starts when libcurl follows a redirect: the connection for it is opened from now on,
// unless a kept one serves.
void Transport::Handle::FollowHop() {
  long redirects = 0;
  curl_easy_getinfo(easy.get(), CURLINFO_REDIRECT_COUNT, &redirects);
  if (redirects == hop) {
    return;
  }
  hop = redirects;
  watchdog.Begin();
}

// libcurl quietly sends a request again on a fresh connection when a reused one dies before
// the answer. A deletion may have been carried out all the same, so that is allowed only when
// none of the request was written (the write itself failed), and only once.
bool Transport::Handle::RequestReady() {
  FollowHop();
  watchdog.End();  // the connection is up, TLS included
  long written = 0;
  curl_easy_getinfo(easy.get(), CURLINFO_REQUEST_SIZE, &written);
  if (hop == hop_sent) {
    if (written != request_bytes || sent_again) {
      failure = "connection lost before the answer";
      return false;
    }
    sent_again = true;
  }
  hop_sent = hop;
  request_bytes = written;
  return true;
}

void Transport::Handle::Socket(curl_socket_t socket) {
  FollowHop();
  watchdog.AddSocket(socket);
}

// libcurl's connect timeout covers the TCP connection and the TLS handshake together, and its
// handshake time adds up over a request's redirects, so neither tells when a given
// connection's handshake began: the watchdog times each phase of each new connection.
bool Transport::Handle::Progress() {
  // Only a redirect starts a new hop; the redirect count is not worth reading on every call.
  if (after_3xx) {
    FollowHop();
  }
  const char* cause = watchdog.Check();
  if (cause == nullptr) {
    return true;
  }
  failure = cause;
  return false;
}

namespace {

// Whether `path` is a plain path: '/' first, then segments of characters that stand as they
// are. Setting such a path on a parsed URL gives what parsing the whole URL would (a percent
// escape would be written in lower case).
bool IsPlainPath(std::string_view path) {
  return path.starts_with('/') &&
         std::ranges::all_of(path, [](char c) { return c == '/' || IsSegmentChar(c); });
}

}  // namespace

// Sets `text` as the URL of the next request; null when done, else the parser's reason. A URL
// of the last one's origin with a plain path only has its path set; any other is parsed whole,
// with the flags libcurl would parse it with itself.
const char* Transport::Handle::SetUrl(const std::string& text) {
  if (!origin.empty() && text.starts_with(origin) &&
      IsPlainPath(std::string_view(text).substr(origin.size()))) {
    const CURLUcode code = curl_url_set(url.get(), CURLUPART_PATH, text.c_str() + origin.size(), 0);
    return code == CURLUE_OK ? nullptr : curl_url_strerror(code);
  }
  origin.clear();
  if (!url) {
    url.reset(curl_url());
    if (!url) {
      return "out of memory";
    }
  }
  const CURLUcode code =
      curl_url_set(url.get(), CURLUPART_URL, text.c_str(),
                   CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS);
  if (code != CURLUE_OK) {
    return curl_url_strerror(code);
  }
  // The origin is what precedes the first '/' after "://", when the parser found the rest to be
  // the path and nothing else (no query, no fragment): then only the path changes between the
  // URLs that share it.
  const std::size_t scheme_end = text.find("://");
  const std::size_t slash =
      scheme_end == std::string::npos ? std::string::npos : text.find('/', scheme_end + 3);
  if (slash == std::string::npos || !IsPlainPath(std::string_view(text).substr(slash))) {
    return nullptr;
  }
  char* path = nullptr;
  if (curl_url_get(url.get(), CURLUPART_PATH, &path, 0) == CURLUE_OK && path != nullptr &&
      std::string_view(path) == std::string_view(text).substr(slash)) {
    origin = text.substr(0, slash);
  }
  curl_free(path);
  return nullptr;
}

// Makes the header list for `lines`, unless the last request had the same. False when memory
// is short.
bool Transport::Handle::SetHeaders(const std::vector<std::string>& lines) {
  if (headers && lines == header_lines) {
    return true;
  }
  headers.reset();
  header_lines.clear();
  HeaderList list;
  for (const std::string& line : lines) {
    // Appending returns the list's head, which is new only for the first header.
    curl_slist* head = curl_slist_append(list.get(), line.c_str());
    if (head == nullptr) {
      return false;
    }
    if (!list) {
      list.reset(head);
    }
  }
  header_lines = lines;
  headers = std::move(list);
  return true;
}

// Every status line (a redirect's, a proxy's CONNECT answer, the final one) starts the answer
// afresh, so the line left is the final answer's.
void Transport::Handle::Header(std::string_view line) {
  if (!line.starts_with("HTTP/")) {
    return;
  }
  std::string_view rest = line.substr(std::min(line.find(' '), line.size()));
  while (!rest.empty() && (rest.back() == '\r' || rest.back() == '\n' || rest.back() == ' ')) {
    rest.remove_suffix(1);
  }
  while (!rest.empty() && rest.front() == ' ') {
    rest.remove_prefix(1);
  }
  status_line.assign(rest);
  response.body.clear();
  after_3xx = after_3xx || rest.starts_with('3');
  body_begun = false;
}

// A 2xx body goes to the request's sink as it arrives. Any other is kept, and grows with what
// arrives, never with the length the peer announces. The status is libcurl's reading of the
// status line, the one the response will carry, however odd the line.
void Transport::Handle::AppendBody(std::string_view bytes) {
  if (!body_begun) {
    body_begun = true;
    long status = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
    to_sink = sink != nullptr && status >= 200 && status <= 299;
  }
  if (to_sink) {
    (void)sink->Take(bytes);
  } else {
    response.body.append(bytes);
  }
}

size_t Transport::Handle::OnHeader(char* data, size_t size, size_t count, void* self) {
  auto& handle = *static_cast<Handle*>(self);
  return Guarded(handle.failure, size_t{0}, [&] {
    handle.Header(std::string_view(data, size * count));
    return size * count;
  });
}

size_t Transport::Handle::OnBody(char* data, size_t size, size_t count, void* self) {
  auto& handle = *static_cast<Handle*>(self);
  return Guarded(handle.failure, size_t{0}, [&] {
    handle.AppendBody(std::string_view(data, size * count));
    return size * count;
  });
}

int Transport::Handle::OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& handle = *static_cast<Handle*>(self);
  return Guarded(handle.failure, 1, [&] { return handle.Progress() ? 0 : 1; });
}

int Transport::Handle::OnSocket(void* self, curl_socket_t socket, curlsocktype /*purpose*/) {
  auto& handle = *static_cast<Handle*>(self);
  return Guarded(handle.failure, static_cast<int>(CURL_SOCKOPT_ERROR), [&] {
    handle.Socket(socket);
    return static_cast<int>(CURL_SOCKOPT_OK);
  });
}

int Transport::Handle::OnRequestReady(void* self, char*, char*, int, int) {
  auto& handle = *static_cast<Handle*>(self);
  return Guarded(handle.failure, static_cast<int>(CURL_PREREQFUNC_ABORT), [&] {
    return static_cast<int>(handle.RequestReady() ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT);
  });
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
  handle->model.reset(curl_easy_init());
  handle->multi = NewMulti();
  CURL* easy = handle->model.get();
  if (easy == nullptr || !handle->multi) {
    return std::unexpected(std::string("libcurl: cannot create a handle"));
  }

  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, handle->error.data());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, "utm-prune");
  curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);  // no dot segment resolved on the way out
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
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::chrono::milliseconds(HandshakeWatchdog::kConnectLimit +
                                                               HandshakeWatchdog::kHandshakeLimit)
                                         .count()));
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
  if (!handle.NewRequestHandle()) {
    return std::unexpected(Failure(request, "out of memory"));
  }
  CURL* easy = handle.easy.get();
  const bool https = request.url.starts_with("https:");

  if (const char* fault = handle.SetUrl(request.url); fault != nullptr) {
    return std::unexpected(Failure(request, fault));
  }
  if (!handle.SetHeaders(request.headers)) {
    return std::unexpected(Failure(request, "out of memory"));
  }

  curl_easy_setopt(easy, CURLOPT_CURLU, handle.url.get());
  if (request.method == "GET") {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, nullptr);
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, handle.headers.get());
  curl_easy_setopt(easy, CURLOPT_PROXY, (https ? handle.https_proxy : handle.http_proxy).c_str());
  // A redirect never downgrades an https endpoint to plain http.
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https");

  handle.response = Response{};
  handle.sink = request.body_sink;
  handle.body_begun = false;
  handle.to_sink = false;
  handle.after_3xx = false;
  handle.status_line.clear();
  handle.error[0] = '\0';
  handle.failure = nullptr;
  handle.hop = 0;
  handle.hop_sent = -1;
  handle.request_bytes = 0;
  handle.sent_again = false;
  handle.watchdog.Begin();

  const CURLcode result = handle.Perform();
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
  // Taken whatever the outcome, so that a failed request's body is not kept until the next.
  Response response = std::move(handle.response);
  handle.watchdog.End();
  long connects = 0;
  long version = 0;
  curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &connects);
  curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &version);
  handle.requests_on_connection = connects > 0 ? 1 : handle.requests_on_connection + 1;
  handle.http2 = version == CURL_HTTP_VERSION_2_0;
  handle.answered = Clock::now();
  if (result != CURLE_OK) {
    std::string cause;
    long redirects = 0;
    curl_easy_getinfo(easy, CURLINFO_REDIRECT_COUNT, &redirects);
    if (handle.failure != nullptr) {
      cause = handle.failure;
    } else if (result == CURLE_TOO_MANY_REDIRECTS) {
      cause = "stopped after " + std::to_string(kMaxRedirects) + " redirects";
    } else if (result == CURLE_UNSUPPORTED_PROTOCOL && redirects > 0) {
      cause = "redirect to another protocol than https refused";
    } else if (handle.error[0] != '\0') {
      cause = handle.error.data();
    } else {
      cause = curl_easy_strerror(result);
    }
    return std::unexpected(Failure(request, cause));
  }

  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.status);
  response.reason = ReasonPhrase(handle.status_line, response.status);
  return response;
}

std::string MethodTitle(const std::string& method) {
  std::string title = method;
  for (size_t i = 1; i < title.size(); ++i) {
    title[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(title[i])));
  }
  return title;
}

}  // namespace utm_prune::http
