#include "http/connection.h"

#include "http/socket.h"

#ifdef UTM_PRUNE_OPENSSL
#include <openssl/ssl.h>
#endif

namespace utm_prune::http {
namespace {

using Clock = std::chrono::steady_clock;

// Whether the last answer on `easy` came over a connection of its server's own, no proxy
// between.
bool StraightFromServer(CURL* easy) {
  long proxied = 1;
  return curl_easy_getinfo(easy, CURLINFO_USED_PROXY, &proxied) == CURLE_OK && proxied == 0;
}

// What the peer of `socket`, the connection that a request is about to use on `easy`, has
// shown (reuse.h). libcurl has just checked the connection, and over HTTP/2 read what waited on
// it (frames, and TLS's own records with them), but it stops at the first short record and
// reuses the connection whatever TLS read. So the peer has closed when TLS itself has read its
// close_notify (however many records came before, whatever their padding or TLS version, and
// inside a proxy's tunnel too: the first TLS layer from the top is the appliance's); and it
// talks when anything still waits, on the socket or in TLS, after that check. Only OpenSSL is
// asked about TLS; with another TLS library, only the socket.
IdlePeer LookAt(curl_socket_t socket, [[maybe_unused]] CURL* easy) {
  bool waiting = WaitForPeer(socket, std::chrono::milliseconds(0)) != PeerSent::kNothing;
#ifdef UTM_PRUNE_OPENSSL
  curl_tlssessioninfo* info = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_TLS_SSL_PTR, &info) == CURLE_OK && info != nullptr &&
      info->backend == CURLSSLBACKEND_OPENSSL && info->internals != nullptr) {
    SSL* tls = static_cast<SSL*>(info->internals);
    if ((SSL_get_shutdown(tls) & SSL_RECEIVED_SHUTDOWN) != 0) {
      return IdlePeer::kClosed;
    }
    waiting = waiting || SSL_has_pending(tls) == 1;
  }
#endif
  return waiting ? IdlePeer::kTalking : IdlePeer::kQuiet;
}

}  // namespace

IdleConnection::IdleConnection() { Renew(); }

// A new multi handle, where the connection lives between requests, one at most; the old one
// goes first, closing its connection.
bool IdleConnection::Renew() {
  multi_.reset();
  multi_.reset(curl_multi_init());
  if (multi_ && curl_multi_setopt(multi_.get(), CURLMOPT_MAXCONNECTS, 1L) != CURLM_OK) {
    multi_.reset();
  }
  return static_cast<bool>(multi_);
}

// What the last answer said of the connection decides over HTTP/1.1 (reuse.h), and a FIN, a
// reset or an error retires it, whatever waits before them; over HTTP/1.1, where nothing is
// due, so do any bytes (a close_notify). Over HTTP/2 frames may wait too (the end of a long
// answer's stream, a GOAWAY): libcurl reads them, and TLS with them, when it checks the
// connection, and Judge then asks TLS whether the peer has closed (the transport's Socket
// callback sees a GOAWAY). A connection that will not do is closed with the multi handle that
// keeps it: libcurl would keep offering it otherwise.
bool IdleConnection::Offer(CURL* model) {
  heard_.reset();
  bool retire = false;
  if (socket_ != CURL_SOCKET_BAD) {
    const auto since_answer =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - answered_);
    const Http11Reuse reuse =
        http2_ ? Http11Reuse::kNow : JudgeHttp11(said_, since_answer, requests_ == 1);
    const bool grace = reuse == Http11Reuse::kAfterGrace;
    const PeerSent sent = WaitForPeer(socket_, grace ? kCloseGrace : std::chrono::milliseconds(0));
    if (grace && since_answer < kCloseGrace && sent != PeerSent::kNothing &&
        ReuseAbandoned(++closes_after_answer_)) {
      curl_easy_setopt(model, CURLOPT_FORBID_REUSE, 1L);
    }
    retire = reuse == Http11Reuse::kRetire || sent == PeerSent::kClose ||
             (sent == PeerSent::kBytes && !http2_);
  }
  offered_ = retire ? CURL_SOCKET_BAD : socket_;
  socket_ = CURL_SOCKET_BAD;
  return !retire || Renew();
}

ReuseVerdict IdleConnection::Judge(CURL* easy, int looks) const {
  return JudgeIdlePeer(LookAt(offered_, easy), looks);
}

// Notes the connection left for the next request while the handle can still name it.
CURLcode IdleConnection::Carry(CURL* easy, CURLMcode& multi_code) {
  CURLM* multi = multi_.get();
  CURLMcode code = curl_multi_add_handle(multi, easy);
  for (int running = 1; code == CURLM_OK && running > 0;) {
    code = curl_multi_perform(multi, &running);
    if (code == CURLM_OK && running > 0) {
      code = curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
  }
  CURLcode result = CURLE_OK;
  if (code != CURLM_OK) {
    multi_code = code;
    result = CURLE_ABORTED_BY_CALLBACK;
  }
  int queued = 0;
  while (const CURLMsg* message = curl_multi_info_read(multi, &queued)) {
    if (message->msg == CURLMSG_DONE && result == CURLE_OK) {
      result = message->data.result;
    }
  }
  curl_easy_getinfo(easy, CURLINFO_ACTIVESOCKET, &socket_);
  curl_multi_remove_handle(multi, easy);
  return result;
}

void IdleConnection::OfferAgain() { socket_ = offered_; }

bool IdleConnection::Drop() {
  socket_ = CURL_SOCKET_BAD;
  requests_ = 0;
  return Renew();
}

void IdleConnection::Answered(CURL* easy) {
  long connects = 0;
  long version = 0;
  curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &connects);
  curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &version);
  requests_ = connects > 0 ? 1 : requests_ + 1;
  http2_ = version == CURL_HTTP_VERSION_2_0;
  said_ = StraightFromServer(easy) ? heard_ : std::nullopt;
  answered_ = Clock::now();
}

}  // namespace utm_prune::http
