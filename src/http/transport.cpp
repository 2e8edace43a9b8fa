#include "http/transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "http/failure.h"
#include "http/fields.h"
#include "http/proxy.h"
#include "http/redirect.h"
#include "http/resend.h"
#include "http/reuse.h"
#include "http/socket.h"
#include "http/url.h"
#include "http/watchdog.h"

#ifdef UTM_PRUNE_OPENSSL
#include <openssl/ssl.h>
#endif

namespace utm_prune::http {
namespace {

using Clock = std::chrono::steady_clock;

// TCP keep-alive: the first probe after this long without a byte either way, then one every
// kKeepAliveInterval until the system gives up on the peer.
constexpr std::chrono::seconds kKeepAliveIdle(60);
constexpr std::chrono::seconds kKeepAliveInterval(15);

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

// Where the handle's connection lives between requests, one at most. Null when memory is
// short.
Multi NewMulti() {
  Multi multi(curl_multi_init());
  if (multi && curl_multi_setopt(multi.get(), CURLMOPT_MAXCONNECTS, 1L) != CURLM_OK) {
    return nullptr;
  }
  return multi;
}

// The first non-empty of two environment variables, upper case first.
struct Variable {
  const char* name = nullptr;
  std::string value;  // empty when neither is set
};

Variable Environment(const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') {
      return {name, value};
    }
  }
  return {upper, {}};
}

// A proxy variable, read once: what libcurl is given, or why it is not usable.
struct ProxyVariable {
  explicit ProxyVariable(const Variable& variable)
      : name(variable.name), set(!variable.value.empty()), proxy(ReadProxy(variable.value)) {}
  const char* name;
  bool set;
  std::expected<Proxy, std::string> proxy;
};

// `Get "https://host:4444/path": <cause>`, and the request's note when it may have reached the
// server.
std::string Failure(const Request& request, const Cause& cause) {
  return MethodTitle(request.method) + " \"" + request.url + "\": " + cause.text +
         (cause.maybe_received ? request.note_if_sent : std::string());
}

// Why libcurl could not be made ready to carry requests.
std::string StartFailure(CURLcode code) {
  return code == CURLE_OUT_OF_MEMORY
             ? "the HTTPS transport cannot start: out of memory"
             : "the HTTPS transport cannot start (libcurl error " + std::to_string(code) + ")";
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
// (out of memory, in practice) stops the transfer instead, with `cause` as its cause.
template <typename Result, typename Step>
Result Guarded(Stop& cause, Result stop, Step&& step) noexcept {
  try {
    return step();
  } catch (const std::bad_alloc&) {
    cause = Stop::kOutOfMemory;
  } catch (...) {
    cause = Stop::kCallbackFault;
  }
  return stop;
}

// Why a request cannot be sent a second time: what the peer said about the first, if anything.
Stop NotSentAgain(ResendCause cause) {
  return cause == ResendCause::kNone ? Stop::kLostBeforeAnswer : Stop::kRefusedTwice;
}

}  // namespace

struct Transport::Handle {
  // Configured once. Each transfer runs on a copy of it, out of the multi handle between
  // transfers, where its connection lives on: libcurl keeps state on a handle from one transfer
  // to the next (its count of resends, which fails the sixth of a handle's life), and a copy
  // starts with none.
  std::unique_ptr<CURL, EasyDeleter> model;
  std::unique_ptr<CURL, EasyDeleter> easy;  // the last transfer's copy
  Multi multi;
  ProxyVariable https_proxy{Environment("HTTPS_PROXY", "https_proxy")};
  ProxyVariable http_proxy{Environment("HTTP_PROXY", "http_proxy")};
  std::string no_proxy = Environment("NO_PROXY", "no_proxy").value;

  // The last request's URL, parsed, and its header lines as libcurl takes them.
  Url url;
  HeaderList headers;

  // Filled while a transfer is under way, and made afresh for each. Each is one request and
  // one answer: redirects are followed by Send, a transfer each.
  struct TransferState {
    Response response;
    BodySink* sink = nullptr;              // the request's, for a 2xx body
    std::string status_line;               // the last status line, after its version
    std::string location;                  // the answer's Location, as received
    bool body_begun = false;               // the answer under way has begun its body
    bool to_sink = false;                  // ... and that body goes to the sink
    curl_off_t body_bytes = 0;             // ... and so many of its bytes have come
    bool ended_early = false;              // the transfer was ended once the body had given enough
    Stop stop = Stop::kNone;               // why a callback of ours stopped the transfer
    CURLMcode multi_code = CURLM_OK;       // why the multi handle did, if it did
    curl_socket_t kept = CURL_SOCKET_BAD;  // the connection kept for it, if any
    bool declined = false;                 // ... and libcurl opened another instead, or
                                           // its peer has closed: a new one is due
    bool look_again = false;               // ... its peer talks: libcurl is to look again
    int looks = 0;                         // ... as it did this many times for this request
    bool sent = false;                     // the request went out
    bool answered = false;                 // ... and a status line came after it
    long request_bytes = 0;                // what libcurl had written of requests by then
    bool sent_again = false;               // the request already went out a second time
    ResendCause resend_cause = ResendCause::kNone;  // what libcurl said since it last went out
    std::optional<KeepAlive> keep_alive;            // the answer's Keep-Alive header
  };
  TransferState transfer;
  Watchdog watchdog{Clock::now, HasPeer};

  // The connection kept between requests.
  curl_socket_t kept = CURL_SOCKET_BAD;
  int closes_after_answer = 0;  // connections seen closing soon after an answer
  int requests_on_connection = 0;
  bool http2 = false;
  std::optional<KeepAlive> said;  // its last answer's Keep-Alive, when it came straight from
                                  // the server
  Clock::time_point answered;     // when its last request ended

  static size_t OnHeader(char* data, size_t size, size_t count, void* self);
  static size_t OnBody(char* data, size_t size, size_t count, void* self);
  static int OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
  static int OnSocket(void* self, curl_socket_t socket, curlsocktype purpose);
  static int OnRequestReady(void* self, char*, char*, int, int);
  static int OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* self);

  std::expected<Response, Cause> Transfer(const Request& request);
  TransferFacts Facts(const Request& request, CURLcode result) const;
  std::string SetUrl(const std::string& text);
  bool SetHeaders(const std::vector<std::string>& lines);
  std::string Configure(const Request& request);
  void Header(std::string_view line);
  bool AppendBody(std::string_view bytes);
  bool BodyComplete() const;
  bool Progress();
  bool Socket(curl_socket_t socket);
  bool RequestReady();
  bool MayGoAgain();
  KeptPeer LookAtKept() const;
  bool StraightFromServer() const;
  bool CheckKeptConnection();
  CURLcode Perform();
};

// Looks at the kept connection before it carries the next request: what the last answer said
// of it decides over HTTP/1.1 (reuse.h), and a FIN, a reset or an error retires it, whatever
// waits before them; over HTTP/1.1, where nothing is due, so do any bytes (a close_notify).
// Over HTTP/2 frames may wait too (the end of a long answer's stream, a GOAWAY): libcurl reads
// them, and TLS with them, when it checks the connection, and RequestReady then asks TLS
// whether the peer has closed (see Socket for a GOAWAY). A connection that will not do is closed
// with the multi handle that keeps it: libcurl would keep offering it otherwise. False when memory
// is short.
bool Transport::Handle::CheckKeptConnection() {
  bool retire = false;
  if (kept != CURL_SOCKET_BAD) {
    const auto since_answer =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - answered);
    const Http11Reuse reuse =
        http2 ? Http11Reuse::kNow : JudgeHttp11(said, since_answer, requests_on_connection == 1);
    const bool grace = reuse == Http11Reuse::kAfterGrace;
    const PeerSent sent = WaitForPeer(kept, grace ? kCloseGrace : std::chrono::milliseconds(0));
    if (grace && since_answer < kCloseGrace && sent != PeerSent::kNothing &&
        ReuseAbandoned(++closes_after_answer)) {
      curl_easy_setopt(model.get(), CURLOPT_FORBID_REUSE, 1L);
    }
    // Bytes: on HTTP/1.1 nothing is due, so a close_notify; on HTTP/2 maybe frames.
    retire = reuse == Http11Reuse::kRetire || sent == PeerSent::kClose ||
             (sent == PeerSent::kBytes && !http2);
  }
  transfer.kept = retire ? CURL_SOCKET_BAD : kept;
  kept = CURL_SOCKET_BAD;
  if (retire) {
    multi.reset();  // closes the connection
    multi = NewMulti();
    return static_cast<bool>(multi);
  }
  return true;
}

// Whether the last answer came over a connection of its server's own, no proxy between.
bool Transport::Handle::StraightFromServer() const {
  long proxied = 1;
  return curl_easy_getinfo(easy.get(), CURLINFO_USED_PROXY, &proxied) == CURLE_OK && proxied == 0;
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
    transfer.multi_code = code;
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

// The request is about to go. On a kept connection whose peer has closed its TLS, it would
// go to a peer that has said it will read nothing more, and wait for ever: the transfer stops
// before anything is sent, as in Socket. libcurl also quietly sends a request again on a fresh
// connection, when a reused one dies before the answer or when HTTP/2 says the request was
// never processed. A deletion may have been carried out in the first case, so a request goes
// again only as resend.h allows.
bool Transport::Handle::RequestReady() {
  watchdog.End();  // the connection is up, TLS included
  if (transfer.kept != CURL_SOCKET_BAD && !transfer.sent) {
    switch (JudgeKept(LookAtKept(), transfer.looks)) {
      case KeptVerdict::kSend:
        break;
      case KeptVerdict::kLookAgain:
        transfer.look_again = true;
        return false;
      case KeptVerdict::kRetire:
        transfer.declined = true;
        return false;
    }
  }
  if (transfer.sent) {
    if (!MayGoAgain()) {
      return false;
    }
    transfer.sent_again = true;
  }
  transfer.resend_cause = ResendCause::kNone;
  transfer.sent = true;
  curl_easy_getinfo(easy.get(), CURLINFO_REQUEST_SIZE, &transfer.request_bytes);
  return true;
}

// The request went out, and libcurl is about to send it again: whether it may (resend.h). When
// not, the transfer stops with why.
bool Transport::Handle::MayGoAgain() {
  long written = 0;
  curl_easy_getinfo(easy.get(), CURLINFO_REQUEST_SIZE, &written);
  if (MaySendAgain(transfer.resend_cause, written != transfer.request_bytes, transfer.sent_again)) {
    return true;
  }
  transfer.stop = NotSentAgain(transfer.resend_cause);
  return false;
}

// What the peer of the kept connection that the request is about to use has shown (reuse.h).
// libcurl has just checked the connection, and over HTTP/2 read what waited on it (frames, and
// TLS's own records with them), but it stops at the first short record and reuses the
// connection whatever TLS read. So the peer has closed when TLS itself has read its
// close_notify (however many records came before, whatever their padding or TLS version, and
// inside a proxy's tunnel too: the first TLS layer from the top is the appliance's); and it
// talks when anything still waits, on the socket or in TLS, after that check. Only OpenSSL is
// asked about TLS; with another TLS library, only the socket.
KeptPeer Transport::Handle::LookAtKept() const {
  bool waiting = WaitForPeer(transfer.kept, std::chrono::milliseconds(0)) != PeerSent::kNothing;
#ifdef UTM_PRUNE_OPENSSL
  curl_tlssessioninfo* info = nullptr;
  if (curl_easy_getinfo(easy.get(), CURLINFO_TLS_SSL_PTR, &info) == CURLE_OK && info != nullptr &&
      info->backend == CURLSSLBACKEND_OPENSSL && info->internals != nullptr) {
    SSL* tls = static_cast<SSL*>(info->internals);
    if ((SSL_get_shutdown(tls) & SSL_RECEIVED_SHUTDOWN) != 0) {
      return KeptPeer::kClosed;
    }
    waiting = waiting || SSL_has_pending(tls) == 1;
  }
#endif
  return waiting ? KeptPeer::kTalking : KeptPeer::kQuiet;
}

// A connection is being opened. When one was kept for this request and nothing has gone out
// yet, libcurl found the kept one unusable. It may have closed it; but an HTTP/2 connection it
// has only marked as closing (after a GOAWAY, or a close_notify that came after
// CheckKeptConnection looked) stays in its cache, where it is never reused nor evicted, and
// every request after would open a connection of its own. So the transfer stops here, before
// anything is sent, and Transfer starts it again on a new multi handle, which the old
// connection does not follow. A connection for a request that went out and may not go again is
// not opened either: a peer that has vanished would hold the run until the connect limit. False
// to stop.
bool Transport::Handle::Socket(curl_socket_t socket) {
  if (transfer.kept != CURL_SOCKET_BAD && !transfer.sent) {
    transfer.declined = true;
    return false;
  }
  if (transfer.sent && !MayGoAgain()) {
    return false;
  }
  LimitUnacknowledged(socket, Watchdog::kUnacknowledgedLimit);
  watchdog.AddSocket(socket);
  return true;
}

// libcurl's connect timeout covers the TCP connection and the TLS handshake together, so it
// does not tell when a connection's handshake began: the watchdog times each phase of each new
// connection, then the answer's silences. A transfer it stops is over: libcurl does not send
// it again.
bool Transport::Handle::Progress() {
  const Stop limit = watchdog.Check();
  if (limit == Stop::kNone) {
    return true;
  }
  transfer.stop = limit;
  return false;
}

// Parses `text` as the URL of the next request, with the flags libcurl would parse it with
// itself; empty when done, else why it cannot be.
std::string Transport::Handle::SetUrl(const std::string& text) {
  url.reset(curl_url());
  if (!url) {
    return "out of memory";
  }
  const CURLUcode code =
      curl_url_set(url.get(), CURLUPART_URL, text.c_str(),
                   CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS);
  return code == CURLUE_OK ? std::string() : "the URL cannot be used: " + UrlProblem(code);
}

// Makes the header list for `lines`, with one of the transport's own: `Connection: keep-alive`
// asks an HTTP/1.1 server to say how long it keeps the connection and for how many requests
// (Apache httpd says so only when asked), which CheckKeptConnection then believes. libcurl
// leaves it out over HTTP/2. False when memory is short.
bool Transport::Handle::SetHeaders(const std::vector<std::string>& lines) {
  headers.reset();
  std::vector<std::string> all = lines;
  all.emplace_back("Connection: keep-alive");
  for (const std::string& line : all) {
    // Appending returns the list's head, which is new only for the first header.
    curl_slist* head = curl_slist_append(headers.get(), line.c_str());
    if (head == nullptr) {
      return false;
    }
    if (!headers) {
      headers.reset(head);
    }
  }
  return true;
}

// Every status line (a proxy's CONNECT answer, an interim answer, the final one) starts the
// answer afresh, so what is left is the final answer's.
void Transport::Handle::Header(std::string_view line) {
  watchdog.Heard();
  if (line.starts_with("HTTP/")) {
    transfer.answered = transfer.sent;  // not a proxy's answer to CONNECT, which comes before
    std::string_view rest = line.substr(std::min(line.find(' '), line.size()));
    while (!rest.empty() && (rest.back() == '\r' || rest.back() == '\n' || rest.back() == ' ')) {
      rest.remove_suffix(1);
    }
    while (!rest.empty() && rest.front() == ' ') {
      rest.remove_prefix(1);
    }
    transfer.status_line.assign(rest);
    transfer.keep_alive.reset();
    transfer.location.clear();
    transfer.response.body.clear();
    transfer.body_begun = false;
    transfer.body_bytes = 0;
    return;
  }
  if (const auto value = FieldValue(line, "keep-alive:")) {
    transfer.keep_alive = ReadKeepAlive(*value);
    return;
  }
  // The first one counts, as libcurl would have it.
  if (const auto value = FieldValue(line, "location:");
      value && !value->empty() && transfer.location.empty()) {
    transfer.location.assign(*value);
  }
}

// Whether the answer's whole body has come, by its Content-Length.
bool Transport::Handle::BodyComplete() const {
  curl_off_t length = -1;
  curl_easy_getinfo(easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  return length >= 0 && transfer.body_bytes >= length;
}

// A 2xx body goes to the request's sink as it arrives, until the sink wants no more. Any other
// is held up to kMaxBodyBytes, and grows with what arrives, never with the length the peer
// announces. Once no more is wanted the transfer ends (false), unless the body is complete
// anyway: its connection then stays fit to reuse. The status is libcurl's reading of the status
// line, the one the response will carry, however odd the line.
bool Transport::Handle::AppendBody(std::string_view bytes) {
  watchdog.Heard();
  if (!transfer.body_begun) {
    transfer.body_begun = true;
    long status = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
    transfer.to_sink = transfer.sink != nullptr && status >= 200 && status <= 299;
  }
  transfer.body_bytes += static_cast<curl_off_t>(bytes.size());
  bool wanted = false;
  if (transfer.to_sink) {
    wanted = transfer.sink->Take(bytes);
  } else {
    transfer.response.body.append(bytes.substr(0, kMaxBodyBytes - transfer.response.body.size()));
    wanted = transfer.response.body.size() < kMaxBodyBytes;
  }
  if (wanted || BodyComplete()) {
    return true;
  }
  transfer.ended_early = true;
  return false;
}

size_t Transport::Handle::OnHeader(char* data, size_t size, size_t count, void* self) {
  auto& handle = *static_cast<Handle*>(self);
  return Guarded(handle.transfer.stop, size_t{0}, [&] {
    handle.Header(std::string_view(data, size * count));
    return size * count;
  });
}

size_t Transport::Handle::OnBody(char* data, size_t size, size_t count, void* self) {
  auto& handle = *static_cast<Handle*>(self);
  return Guarded(handle.transfer.stop, size_t{0}, [&] {
    return handle.AppendBody(std::string_view(data, size * count)) ? size * count : 0;
  });
}

int Transport::Handle::OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& handle = *static_cast<Handle*>(self);
  return Guarded(handle.transfer.stop, 1, [&] { return handle.Progress() ? 0 : 1; });
}

int Transport::Handle::OnSocket(void* self, curl_socket_t socket, curlsocktype /*purpose*/) {
  auto& handle = *static_cast<Handle*>(self);
  return Guarded(handle.transfer.stop, static_cast<int>(CURL_SOCKOPT_ERROR), [&] {
    return static_cast<int>(handle.Socket(socket) ? CURL_SOCKOPT_OK : CURL_SOCKOPT_ERROR);
  });
}

// libcurl's informational lines (with verbose off, only why it sends a request again), read
// only for that.
int Transport::Handle::OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* self) {
  if (type == CURLINFO_TEXT) {
    const ResendCause cause = ResendCauseOf(std::string_view(data, size));
    if (cause != ResendCause::kNone) {
      static_cast<Handle*>(self)->transfer.resend_cause = cause;
    }
  }
  return 0;
}

int Transport::Handle::OnRequestReady(void* self, char*, char*, int, int) {
  auto& handle = *static_cast<Handle*>(self);
  return Guarded(handle.transfer.stop, static_cast<int>(CURL_PREREQFUNC_ABORT), [&] {
    return static_cast<int>(handle.RequestReady() ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT);
  });
}

// Makes the transfer's handle, a copy of the model, with what this request needs; empty when
// done, else why it cannot be, nothing sent. A malformed proxy variable is refused here, never
// given to libcurl, which would read it its own way (proxy.h): the first request that would go
// through it fails, before anything is sent, whether NO_PROXY names the server or not.
std::string Transport::Handle::Configure(const Request& request) {
  const bool https = request.url.starts_with("https:");
  const ProxyVariable& proxy = https ? https_proxy : http_proxy;
  if (proxy.set && !proxy.proxy) {
    return std::string(proxy.name) + " is not a usable proxy URL: " + proxy.proxy.error();
  }
  if (!CheckKeptConnection()) {
    return "out of memory";
  }
  easy.reset(curl_easy_duphandle(model.get()));
  if (!easy) {
    return "out of memory";
  }
  if (std::string fault = SetUrl(request.url); !fault.empty()) {
    return fault;
  }
  if (!SetHeaders(request.headers)) {
    return "out of memory";
  }
  CURL* handle = easy.get();
  curl_easy_setopt(handle, CURLOPT_CURLU, url.get());
  if (request.method != "GET") {
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(handle, CURLOPT_PROXY, proxy.set ? proxy.proxy->url.c_str() : "");
  return {};
}

// What the failed transfer of `request` shows, libcurl's `result` first.
TransferFacts Transport::Handle::Facts(const Request& request, CURLcode result) const {
  CURL* handle = easy.get();
  TransferFacts facts;
  facts.code = result;
  facts.stop = transfer.stop;
  facts.multi_code = transfer.multi_code;
  facts.server.host = PartOf(url, CURLUPART_HOST);
  facts.server.port = std::atol(PartOf(url, CURLUPART_PORT, CURLU_DEFAULT_PORT).c_str());
  facts.tunnel = request.url.starts_with("https:");
  const ProxyVariable& proxy = facts.tunnel ? https_proxy : http_proxy;
  long used_proxy = 0;
  curl_easy_getinfo(handle, CURLINFO_USED_PROXY, &used_proxy);
  if (proxy.set && proxy.proxy && (used_proxy != 0 || result == CURLE_COULDNT_RESOLVE_PROXY)) {
    facts.proxy = proxy.proxy->peer;
    facts.proxy_tls = proxy.proxy->https;
  }
  curl_easy_getinfo(handle, CURLINFO_HTTP_CONNECTCODE, &facts.tunnel_status);
  if (facts.tunnel_status != 0 && !transfer.answered) {
    facts.tunnel_reason = ReasonPhrase(transfer.status_line, facts.tunnel_status);
  }
  facts.sent = transfer.sent;
  facts.answered = transfer.answered;
  curl_easy_getinfo(handle, CURLINFO_OS_ERRNO, &facts.os_error);
  curl_easy_getinfo(handle, CURLINFO_SSL_VERIFYRESULT, &facts.verify_result);
  curl_easy_getinfo(handle, CURLINFO_PROXY_SSL_VERIFYRESULT, &facts.proxy_verify_result);
  return facts;
}

// One request and its answer, no redirect followed: the answer, or the cause of the failure.
std::expected<Response, Cause> Transport::Handle::Transfer(const Request& request) {
  for (int looks = 0;; ++looks) {
    transfer = TransferState{};
    transfer.sink = request.body_sink;
    transfer.looks = looks;
    if (std::string fault = Configure(request); !fault.empty()) {
      return std::unexpected(Cause{std::move(fault), false});
    }
    watchdog.Begin();
    const CURLcode result = Perform();
    curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, nullptr);
    watchdog.End();
    if (transfer.look_again) {
      // Nothing went out, and the connection stays with its multi handle: the same request
      // again, and libcurl reads what waits on the connection when it checks it.
      kept = transfer.kept;
      continue;
    }
    if (transfer.declined) {
      // Nothing went out: the same request again, on a new multi handle.
      multi.reset();
      multi = NewMulti();
      kept = CURL_SOCKET_BAD;
      requests_on_connection = 0;
      if (!multi) {
        return std::unexpected(Cause{"out of memory", false});
      }
      continue;
    }
    long connects = 0;
    long version = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_NUM_CONNECTS, &connects);
    curl_easy_getinfo(easy.get(), CURLINFO_HTTP_VERSION, &version);
    requests_on_connection = connects > 0 ? 1 : requests_on_connection + 1;
    http2 = version == CURL_HTTP_VERSION_2_0;
    said = StraightFromServer() ? transfer.keep_alive : std::nullopt;
    answered = Clock::now();
    // Taken whatever the outcome, so that a failed request's body is not kept until the next.
    Response answer = std::move(transfer.response);
    if (result != CURLE_OK && !(result == CURLE_WRITE_ERROR && transfer.ended_early)) {
      return std::unexpected(DescribeFailure(Facts(request, result)));
    }
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &answer.status);
    answer.reason = ReasonPhrase(transfer.status_line, answer.status);
    return answer;
  }
}

Transport::Transport(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
Transport::Transport(Transport&&) noexcept = default;
Transport& Transport::operator=(Transport&&) noexcept = default;
Transport::~Transport() = default;

std::expected<Transport, std::string> Transport::Create() {
  static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (init != CURLE_OK) {
    return std::unexpected(StartFailure(init));
  }
  auto handle = std::make_unique<Handle>();
  handle->model.reset(curl_easy_init());
  handle->multi = NewMulti();
  CURL* easy = handle->model.get();  // the model, configured here
  if (easy == nullptr || !handle->multi) {
    return std::unexpected(StartFailure(CURLE_OUT_OF_MEMORY));
  }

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
  // An https:// proxy is verified by the same roots as the appliance: libcurl keeps a set of
  // its own for the proxy, which would otherwise be the built-in bundle alone.
  if (has_file || has_dir) {
    curl_easy_setopt(easy, CURLOPT_CAINFO, has_file ? cert_file : nullptr);
    curl_easy_setopt(easy, CURLOPT_CAPATH, has_dir ? cert_dir : nullptr);
    curl_easy_setopt(easy, CURLOPT_PROXY_CAINFO, has_file ? cert_file : nullptr);
    curl_easy_setopt(easy, CURLOPT_PROXY_CAPATH, has_dir ? cert_dir : nullptr);
  } else {
#ifdef _WIN32
    // Windows keeps its roots in the certificate store, where administrators and group
    // policies put their own CAs; libcurl is built with no bundle of its own.
    curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
    curl_easy_setopt(easy, CURLOPT_PROXY_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
  }

  // An appliance, or a proxy, that vanishes without a reset while the tool waits on a slow
  // answer is found out by the system's probes. No probe goes while written bytes await their
  // acknowledgement: the limit on those (Socket) covers that.
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPIDLE, static_cast<long>(kKeepAliveIdle.count()));
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPINTVL, static_cast<long>(kKeepAliveInterval.count()));

  // Redirects are Send's to follow, by the tool's rules (redirect.h): libcurl would take a
  // DELETE wherever the appliance points.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);

  // The connect timeout is only the outer bound; OnProgress enforces each phase's own limit.
  curl_easy_setopt(
      easy, CURLOPT_CONNECTTIMEOUT_MS,
      static_cast<long>(
          std::chrono::milliseconds(Watchdog::kConnectLimit + Watchdog::kHandshakeLimit).count()));
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Handle::OnProgress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, handle.get());
  // Only for why libcurl sends a request again (RequestReady). Not verbose: that costs some
  // 14 us a request over HTTP/2 in lines no one reads, and the project's libcurl tells the
  // debug callback why it sends a request again all the same
  // (scripts/patches/curl-resend-said.patch).
  curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, &Handle::OnDebug);
  curl_easy_setopt(easy, CURLOPT_DEBUGDATA, handle.get());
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
  const Request* hop = &request;
  Request next;
  for (int redirects = 0;; ++redirects) {
    auto answer = handle_->Transfer(*hop);
    if (!answer) {
      return std::unexpected(Failure(request, answer.error()));
    }
    RedirectStep step =
        NextStep(request, hop->url, answer->status, handle_->transfer.location, redirects);
    switch (step.kind) {
      case RedirectStep::Kind::kAnswer:
        answer->location = std::move(step.location);
        return std::move(*answer);
      case RedirectStep::Kind::kFail:
        return std::unexpected(Failure(request, Cause{std::move(step.failure), false}));
      case RedirectStep::Kind::kFollow:
        next = std::move(step.next);
        hop = &next;
        break;
    }
  }
}

std::string MethodTitle(const std::string& method) {
  std::string title = method;
  for (size_t i = 1; i < title.size(); ++i) {
    title[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(title[i])));
  }
  return title;
}

}  // namespace utm_prune::http
