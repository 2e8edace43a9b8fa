#include "http/transport.h"

#include <curl/curl.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "http/answer.h"
#include "http/connection.h"
#include "http/failure.h"
#include "http/fields.h"
#include "http/proxy.h"
#include "http/redirect.h"
#include "http/resend.h"
#include "http/socket.h"
#include "http/url.h"
#include "http/watchdog.h"

namespace utm_prune::http {
namespace {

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

// Why libcurl could not be made ready to carry requests.
std::string StartFailure(CURLcode code) {
  return code == CURLE_OUT_OF_MEMORY
             ? "the HTTPS transport cannot start: out of memory"
             : "the HTTPS transport cannot start (libcurl error " + std::to_string(code) + ")";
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

}  // namespace

struct Transport::Impl {
  // Configured once. Each transfer runs on a copy of it, out of the multi handle between
  // transfers, where its connection lives on: libcurl keeps state on a handle from one transfer
  // to the next (its count of resends, which fails the sixth of a handle's life), and a copy
  // starts with none.
  std::unique_ptr<CURL, EasyDeleter> model;
  std::unique_ptr<CURL, EasyDeleter> easy;  // the last transfer's copy
  IdleConnection idle;
  ProxyVariable https_proxy{Environment("HTTPS_PROXY", "https_proxy")};
  ProxyVariable http_proxy{Environment("HTTP_PROXY", "http_proxy")};
  std::string no_proxy = Environment("NO_PROXY", "no_proxy").value;

  // The last request's URL, parsed, and its header lines as libcurl takes them.
  Url url;
  HeaderList headers;

  // Filled while a transfer is under way, and made afresh for each. Each is one request and
  // one answer: redirects are followed by Send, a transfer each.
  struct TransferState {
    Answer answer{nullptr};
    bool ended_early = false;         // the transfer was ended once the body had given enough
    Stop stop = Stop::kNone;          // why a callback of ours stopped the transfer
    CURLMcode multi_code = CURLM_OK;  // why the multi handle did, if it did
    int looks = 0;  // how often libcurl has looked at the idle connection for this request
    ReuseVerdict reuse = ReuseVerdict::kSend;  // kSend, unless the idle connection would not do
    ResendGuard resend;                        // what has gone out
    bool answered = false;                     // a status line came after the request
  };
  TransferState transfer;
  Watchdog watchdog{Watchdog::Clock::now, HasPeer};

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
  bool Socket(curl_socket_t socket);
  bool RequestReady();
  long RequestBytes() const;
  bool GoesOn(Stop stop);
};

// The request is about to go. On an idle connection whose peer has closed its TLS, it would
// go to a peer that has said it will read nothing more, and wait for ever: the transfer stops
// before anything is sent, as in Socket. libcurl also quietly sends a request again on a fresh
// connection, when a reused one dies before the answer or when HTTP/2 says the request was
// never processed. A deletion may have been carried out in the first case, so a request goes
// again only as resend.h allows.
bool Transport::Impl::RequestReady() {
  watchdog.End();  // the connection is up, TLS included
  if (idle.offered() && !transfer.resend.sent()) {
    transfer.reuse = idle.Judge(easy.get(), transfer.looks);
    if (transfer.reuse != ReuseVerdict::kSend) {
      return false;
    }
  }
  return GoesOn(transfer.resend.Send(RequestBytes()));
}

// What libcurl has written of requests on the transfer's handle so far.
long Transport::Impl::RequestBytes() const {
  long written = 0;
  curl_easy_getinfo(easy.get(), CURLINFO_REQUEST_SIZE, &written);
  return written;
}

// Whether the transfer goes on: it stops, with `stop` as its cause, when that is one.
bool Transport::Impl::GoesOn(Stop stop) {
  if (stop == Stop::kNone) {
    return true;
  }
  transfer.stop = stop;
  return false;
}

// A connection is being opened. When the idle one was offered to this request and nothing has
// gone out yet, libcurl found it unusable. It may have closed it; but an HTTP/2 connection it
// has only marked as closing (after a GOAWAY, or a close_notify that came after
// IdleConnection::Offer looked) stays in its cache, where it is never reused nor evicted, and
// every request after would open a connection of its own. So the transfer stops here, before
// anything is sent, and Transfer starts it again on a new multi handle, which the old
// connection does not follow. A connection for a request that went out and may not go again is
// not opened either: a peer that has vanished would hold the run until the connect limit. False
// to stop.
bool Transport::Impl::Socket(curl_socket_t socket) {
  if (idle.offered() && !transfer.resend.sent()) {
    transfer.reuse = ReuseVerdict::kRetire;
    return false;
  }
  if (!GoesOn(transfer.resend.Again(RequestBytes()))) {
    return false;
  }
  LimitUnacknowledged(socket, Watchdog::kUnacknowledgedLimit);
  watchdog.AddSocket(socket);
  return true;
}

// Parses `text` as the URL of the next request, with the flags libcurl would parse it with
// itself; empty when done, else why it cannot be.
std::string Transport::Impl::SetUrl(const std::string& text) {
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
// (Apache httpd says so only when asked), which IdleConnection::Offer then believes. libcurl
// leaves it out over HTTP/2. False when memory is short.
bool Transport::Impl::SetHeaders(const std::vector<std::string>& lines) {
  headers.reset();
  const auto append = [this](const char* line) {
    // Appending returns the list's head, which is new only for the first header.
    curl_slist* head = curl_slist_append(headers.get(), line);
    if (head != nullptr && !headers) {
      headers.reset(head);
    }
    return head != nullptr;
  };
  for (const std::string& line : lines) {
    if (!append(line.c_str())) {
      return false;
    }
  }
  return append("Connection: keep-alive");
}

void Transport::Impl::Header(std::string_view line) {
  watchdog.Heard();
  if (transfer.answer.Head(line)) {
    idle.AnswerBegins();
    // Not a proxy's answer to CONNECT, which comes before.
    transfer.answered = transfer.resend.sent();
  } else if (const auto value = FieldValue(line, "keep-alive:")) {
    idle.KeepAliveSaid(*value);
  }
}

// Whether the answer's whole body has come, by its Content-Length.
bool Transport::Impl::BodyComplete() const {
  curl_off_t length = -1;
  curl_easy_getinfo(easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  return length >= 0 && transfer.answer.body_bytes() >= length;
}

// Once no more of the body is wanted the transfer ends (false), unless the body is complete
// anyway: its connection then stays fit to reuse.
bool Transport::Impl::AppendBody(std::string_view bytes) {
  watchdog.Heard();
  long status = 0;
  curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
  if (transfer.answer.Body(bytes, status) || BodyComplete()) {
    return true;
  }
  transfer.ended_early = true;
  return false;
}

size_t Transport::Impl::OnHeader(char* data, size_t size, size_t count, void* self) {
  auto& impl = *static_cast<Impl*>(self);
  return Guarded(impl.transfer.stop, size_t{0}, [&] {
    impl.Header(std::string_view(data, size * count));
    return size * count;
  });
}

size_t Transport::Impl::OnBody(char* data, size_t size, size_t count, void* self) {
  auto& impl = *static_cast<Impl*>(self);
  return Guarded(impl.transfer.stop, size_t{0}, [&] {
    return impl.AppendBody(std::string_view(data, size * count)) ? size * count : 0;
  });
}

// libcurl's connect timeout covers the TCP connection and the TLS handshake together, so it
// does not tell when a connection's handshake began: the watchdog times each phase of each new
// connection, then the answer's silences. A transfer it stops is over: libcurl does not send
// it again.
int Transport::Impl::OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& impl = *static_cast<Impl*>(self);
  return Guarded(impl.transfer.stop, 1, [&] { return impl.GoesOn(impl.watchdog.Check()) ? 0 : 1; });
}

int Transport::Impl::OnSocket(void* self, curl_socket_t socket, curlsocktype /*purpose*/) {
  auto& impl = *static_cast<Impl*>(self);
  return Guarded(impl.transfer.stop, static_cast<int>(CURL_SOCKOPT_ERROR), [&] {
    return static_cast<int>(impl.Socket(socket) ? CURL_SOCKOPT_OK : CURL_SOCKOPT_ERROR);
  });
}

// libcurl's informational lines (with verbose off, only why it sends a request again), read
// only for that.
int Transport::Impl::OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* self) {
  if (type == CURLINFO_TEXT) {
    static_cast<Impl*>(self)->transfer.resend.Read(std::string_view(data, size));
  }
  return 0;
}

int Transport::Impl::OnRequestReady(void* self, char*, char*, int, int) {
  auto& impl = *static_cast<Impl*>(self);
  return Guarded(impl.transfer.stop, static_cast<int>(CURL_PREREQFUNC_ABORT), [&] {
    return static_cast<int>(impl.RequestReady() ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT);
  });
}

// Makes the transfer's handle, a copy of the model, with what this request needs; empty when
// done, else why it cannot be, nothing sent. A malformed proxy variable is refused here, never
// given to libcurl, which would read it its own way (proxy.h): the first request that would go
// through it fails, before anything is sent, whether NO_PROXY names the server or not.
std::string Transport::Impl::Configure(const Request& request) {
  const bool https = request.url.starts_with("https:");
  const ProxyVariable& proxy = https ? https_proxy : http_proxy;
  if (proxy.set && !proxy.proxy) {
    return std::string(proxy.name) + " is not a usable proxy URL: " + proxy.proxy.error();
  }
  if (!idle.Offer(model.get())) {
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
TransferFacts Transport::Impl::Facts(const Request& request, CURLcode result) const {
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
    facts.tunnel_reason = transfer.answer.Reason(facts.tunnel_status);
  }
  facts.sent = transfer.resend.sent();
  facts.answered = transfer.answered;
  curl_easy_getinfo(handle, CURLINFO_OS_ERRNO, &facts.os_error);
  curl_easy_getinfo(handle, CURLINFO_SSL_VERIFYRESULT, &facts.verify_result);
  curl_easy_getinfo(handle, CURLINFO_PROXY_SSL_VERIFYRESULT, &facts.proxy_verify_result);
  return facts;
}

// One request and its answer, no redirect followed: the answer, or the cause of the failure.
std::expected<Response, Cause> Transport::Impl::Transfer(const Request& request) {
  for (int looks = 0;; ++looks) {
    transfer = TransferState{};
    transfer.answer = Answer(request.body_sink);
    transfer.looks = looks;
    if (std::string fault = Configure(request); !fault.empty()) {
      return std::unexpected(Cause{std::move(fault), false});
    }
    watchdog.Begin();
    const CURLcode result = idle.Carry(easy.get(), transfer.multi_code);
    curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, nullptr);
    watchdog.End();
    switch (transfer.reuse) {
      case ReuseVerdict::kSend:
        break;
      case ReuseVerdict::kLookAgain:
        idle.OfferAgain();
        continue;
      case ReuseVerdict::kRetire:
        if (!idle.Drop()) {
          return std::unexpected(Cause{"out of memory", false});
        }
        continue;
    }
    idle.Answered(easy.get());
    // Taken whatever the outcome, so that a failed request's body is not held until the next.
    Response answer;
    answer.body = transfer.answer.TakeBody();
    if (result != CURLE_OK && !(result == CURLE_WRITE_ERROR && transfer.ended_early)) {
      return std::unexpected(DescribeFailure(Facts(request, result)));
    }
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &answer.status);
    answer.reason = transfer.answer.Reason(answer.status);
    return answer;
  }
}

Transport::Transport(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Transport::Transport(Transport&&) noexcept = default;
Transport& Transport::operator=(Transport&&) noexcept = default;
Transport::~Transport() = default;

std::expected<Transport, std::string> Transport::Create() {
  static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (init != CURLE_OK) {
    return std::unexpected(StartFailure(init));
  }
  auto impl = std::make_unique<Impl>();
  impl->model.reset(curl_easy_init());
  CURL* easy = impl->model.get();  // the model, configured here
  if (easy == nullptr || !impl->idle.ready()) {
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
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Impl::OnProgress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, impl.get());
  // Only for why libcurl sends a request again (RequestReady). Not verbose: that costs some
  // 14 us a request over HTTP/2 in lines no one reads, and the project's libcurl tells the
  // debug callback why it sends a request again all the same
  // (scripts/patches/curl-resend-said.patch).
  curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, &Impl::OnDebug);
  curl_easy_setopt(easy, CURLOPT_DEBUGDATA, impl.get());
  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &Impl::OnRequestReady);
  curl_easy_setopt(easy, CURLOPT_PREREQDATA, impl.get());
  curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, &Impl::OnSocket);
  curl_easy_setopt(easy, CURLOPT_SOCKOPTDATA, impl.get());
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Impl::OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, impl.get());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Impl::OnBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, impl.get());

  // libcurl reads only some of the proxy variables itself (never upper-case HTTP_PROXY), so
  // they are read here and given explicitly; an empty NOPROXY also stops it reading its own.
  curl_easy_setopt(easy, CURLOPT_NOPROXY, impl->no_proxy.c_str());
  return Transport(std::move(impl));
}

std::expected<Response, std::string> Transport::Send(const Request& request) {
  const Request* hop = &request;
  Request next;
  for (int redirects = 0;; ++redirects) {
    auto answer = impl_->Transfer(*hop);
    if (!answer) {
      return std::unexpected(FailureLine(request, answer.error()));
    }
    RedirectStep step =
        NextStep(request, hop->url, answer->status, impl_->transfer.answer.location(), redirects);
    switch (step.kind) {
      case RedirectStep::Kind::kAnswer:
        answer->location = std::move(step.location);
        return std::move(*answer);
      case RedirectStep::Kind::kFail:
        return std::unexpected(FailureLine(request, Cause{std::move(step.failure), false}));
      case RedirectStep::Kind::kFollow:
        next = std::move(step.next);
        hop = &next;
        break;
    }
  }
}

}  // namespace utm_prune::http
