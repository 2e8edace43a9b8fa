#include "http/failure.h"

#include <array>
#include <cctype>
#include <chrono>
#include <utility>

#include "http/watchdog.h"

namespace utm_prune::http {
namespace {

struct SocketCode {
  long linux_code;    // errno
  long windows_code;  // WSAGetLastError
  SocketError error;
};

constexpr std::array<SocketCode, 11> kSocketCodes{{
    {111, 10061, SocketError::kRefused},             // ECONNREFUSED, WSAECONNREFUSED
    {110, 10060, SocketError::kTimedOut},            // ETIMEDOUT, WSAETIMEDOUT
    {104, 10054, SocketError::kReset},               // ECONNRESET, WSAECONNRESET
    {102, 10052, SocketError::kReset},               // ENETRESET, WSAENETRESET
    {103, 10053, SocketError::kAborted},             // ECONNABORTED, WSAECONNABORTED
    {32, 10058, SocketError::kBrokenPipe},           // EPIPE, WSAESHUTDOWN
    {113, 10065, SocketError::kHostUnreachable},     // EHOSTUNREACH, WSAEHOSTUNREACH
    {101, 10051, SocketError::kNetworkUnreachable},  // ENETUNREACH, WSAENETUNREACH
    {100, 10050, SocketError::kNetworkDown},         // ENETDOWN, WSAENETDOWN
    {13, 10013, SocketError::kNotPermitted},         // EACCES, WSAEACCES
    {1, 10013, SocketError::kNotPermitted},          // EPERM (a firewall rule's refusal)
}};

// ": connection refused", or nothing when the error says nothing more than the text.
std::string SocketReason(SocketError error) {
  switch (error) {
    case SocketError::kNone:
    case SocketError::kOther:
      return {};
    case SocketError::kRefused:
      return ": connection refused";
    case SocketError::kTimedOut:
      return ": no answer";
    case SocketError::kReset:
      return ": connection reset";
    case SocketError::kAborted:
      return ": connection aborted by the system";
    case SocketError::kBrokenPipe:
      return ": the connection was closed for sending";
    case SocketError::kHostUnreachable:
      return ": no route to the host";
    case SocketError::kNetworkUnreachable:
      return ": the network is unreachable";
    case SocketError::kNetworkDown:
      return ": the network is down";
    case SocketError::kNotPermitted:
      return ": not permitted by the system (a firewall rule?)";
  }
  return {};
}

std::string Named(const Peer& peer) { return peer.host + " port " + std::to_string(peer.port); }

std::string Seconds(std::chrono::seconds limit) { return std::to_string(limit.count()) + " s"; }

// The texts of one failure: the peers it may name, and the phases it tells apart.
class Wording {
 public:
  explicit Wording(const TransferFacts& facts) : f_(facts) {}

  std::string TheProxy() const { return f_.proxy ? "the proxy " + Named(*f_.proxy) : "the proxy"; }

  // The end of the TCP connection: the proxy's when there is one.
  std::string Connection() const { return f_.proxy ? TheProxy() : Named(f_.server); }
  // Whoever speaks HTTP to the tool: the server, unless a proxy forwards the request itself.
  std::string Http() const { return f_.proxy && !f_.tunnel ? TheProxy() : Named(f_.server); }
  // Whose TLS handshake it was: the proxy's own, until it has opened the tunnel.
  bool ProxyTls() const {
    return f_.proxy && f_.proxy_tls && (!f_.tunnel || f_.tunnel_status == 0);
  }
  std::string Tls() const { return ProxyTls() ? TheProxy() : Named(f_.server); }

  // "before the answer" / "while reading the answer".
  std::string When() const {
    return f_.answered ? "while reading the answer" : "before the answer";
  }

  std::string Lost() const {
    const SocketError error = SocketErrorOf(f_.os_error);
    if (!f_.sent) {
      if (f_.proxy && f_.tunnel) {
        return "the connection to " + TheProxy() + " was lost before the tunnel was open";
      }
      return "the connection to " + Connection() + " was lost before the request went out";
    }
    if (error == SocketError::kReset) {
      return "the connection to " + Connection() + " was reset " + When();
    }
    return "the connection to " + Connection() + " was lost " + When();
  }

  std::string Unacknowledged() const {
    static_assert(Watchdog::kUnacknowledgedLimit == std::chrono::seconds(60),
                  "the row's text says 60 s");
    const Peer& peer = f_.proxy ? *f_.proxy : f_.server;
    return "no acknowledgement from " + Named(peer) + " for " +
           Seconds(Watchdog::kUnacknowledgedLimit) + ": the connection is given up";
  }

  std::string HandshakeLimit() const {
    const std::string limit = " within " + Seconds(Watchdog::kHandshakeLimit);
    if (f_.proxy && f_.tunnel && f_.tunnel_status == 0) {
      return TheProxy() + " did not open the tunnel" + limit;
    }
    return Tls() + " did not answer the TLS handshake" + limit;
  }

  std::string Certificate() const {
    const bool proxy = ProxyTls();
    return "the certificate of " + (proxy ? TheProxy() : f_.server.host) + " is not trusted (" +
           CertificateProblem(proxy ? f_.proxy_verify_result : f_.verify_result) + ")";
  }

  std::string TunnelRefused() const {
    std::string status = std::to_string(f_.tunnel_status);
    if (!f_.tunnel_reason.empty()) {
      status += ' ' + f_.tunnel_reason;
    }
    return TheProxy() + " refused the tunnel: " + status;
  }

 private:
  const TransferFacts& f_;
};

// The results by which libcurl says that a connection was lost under a request.
bool LostOnTheWay(CURLcode code) {
  return code == CURLE_RECV_ERROR || code == CURLE_SEND_ERROR || code == CURLE_GOT_NOTHING ||
         code == CURLE_PARTIAL_FILE || code == CURLE_HTTP2 || code == CURLE_HTTP2_STREAM;
}

std::string StopText(const TransferFacts& facts, const Wording& say) {
  switch (facts.stop) {
    case Stop::kNone:
      break;
    case Stop::kOutOfMemory:
      return "out of memory";
    case Stop::kCallbackFault:
      return "unexpected failure in a transfer callback";
    case Stop::kConnectLimit:
      return "cannot connect to " + say.Connection() + " within " +
             Seconds(Watchdog::kConnectLimit);
    case Stop::kHandshakeLimit:
      return say.HandshakeLimit();
    case Stop::kSilenceLimit:
      static_assert(Watchdog::kSilenceLimit == std::chrono::minutes(5), "the text says 5 minutes");
      return "nothing received for 5 minutes";
    case Stop::kLostBeforeAnswer:
      // libcurl would have sent it again on a new connection after the system gave up on the
      // one it went out on.
      if (SocketErrorOf(facts.os_error) == SocketError::kTimedOut) {
        return say.Unacknowledged();
      }
      return "the connection to " + say.Connection() + " was lost before the answer";
    case Stop::kRefusedTwice:
      return say.Http() + " did not process the request, twice";
  }
  return {};
}

std::string CodeText(const TransferFacts& facts, const Wording& say) {
  const SocketError error = SocketErrorOf(facts.os_error);
  // The system gave up on a connection whose written bytes stayed unacknowledged, however
  // libcurl words the loss.
  if (facts.sent && error == SocketError::kTimedOut && LostOnTheWay(facts.code)) {
    return say.Unacknowledged();
  }
  switch (facts.code) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return "cannot resolve the host name " + facts.server.host;
    case CURLE_COULDNT_RESOLVE_PROXY:
      return facts.proxy ? "cannot resolve the proxy's host name " + facts.proxy->host
                         : "cannot resolve the proxy's host name";
    case CURLE_COULDNT_CONNECT:
      return "cannot connect to " + say.Connection() + SocketReason(error);
    case CURLE_OPERATION_TIMEDOUT:
      return "cannot set up the connection to " + say.Connection() + " in time";
    case CURLE_SSL_CONNECT_ERROR:
      return "the TLS handshake with " + say.Tls() + " failed" +
             (error == SocketError::kReset ? SocketReason(error) : "");
    case CURLE_PEER_FAILED_VERIFICATION:
      return say.Certificate();
    case CURLE_SSL_CACERT_BADFILE:
      return "the trusted roots cannot be loaded (SSL_CERT_FILE, SSL_CERT_DIR or the system's)";
    case CURLE_SSL_CLIENTCERT:
      return say.Tls() + " asks for a client certificate, which the tool does not send";
    case CURLE_RECV_ERROR:
      if (facts.proxy && facts.tunnel && facts.tunnel_status != 0 &&
          facts.tunnel_status / 100 != 2) {
        return say.TunnelRefused();
      }
      return say.Lost();
    case CURLE_SEND_ERROR:
      // Over HTTP/2 libcurl writes on the connection after the request too (its window
      // updates): a send that fails says only that the connection was lost.
      return say.Lost();
    case CURLE_GOT_NOTHING:
      return "the connection to " + say.Connection() + " was closed before the answer";
    case CURLE_PARTIAL_FILE:
      return "the connection to " + say.Connection() + " was closed before the whole answer came";
    case CURLE_HTTP2:
      return "the HTTP/2 connection to " + say.Connection() + " was lost " + say.When();
    case CURLE_HTTP2_STREAM:
      return say.Http() + " ended the request's HTTP/2 stream " + say.When();
    case CURLE_WEIRD_SERVER_REPLY:
      return "the answer from " + say.Http() + " is not HTTP";
    case CURLE_TOO_LARGE:
      return "the header section of the answer from " + say.Http() + " is too large";
    case CURLE_OUT_OF_MEMORY:
      return "out of memory";
    case CURLE_UNRECOVERABLE_POLL:
      return "waiting on the connection to " + say.Connection() + " failed";
    default:
      return "the transfer failed (libcurl error " + std::to_string(facts.code) + ")";
  }
}

}  // namespace

SocketError SocketErrorOf(long os_error) {
  if (os_error == 0) {
    return SocketError::kNone;
  }
  for (const SocketCode& code : kSocketCodes) {
    if (os_error == code.linux_code || os_error == code.windows_code) {
      return code.error;
    }
  }
  return SocketError::kOther;
}

Cause DescribeFailure(const TransferFacts& facts) {
  const Wording say(facts);
  std::string text;
  if (facts.multi_code == CURLM_OUT_OF_MEMORY) {
    text = "out of memory";
  } else if (facts.multi_code != CURLM_OK) {
    text = "the transfer could not be run (libcurl multi error " +
           std::to_string(facts.multi_code) + ")";
  } else {
    text = facts.stop != Stop::kNone ? StopText(facts, say) : CodeText(facts, say);
  }
  // A request refused twice was said, both times, never to have been processed.
  return {std::move(text), facts.sent && facts.stop != Stop::kRefusedTwice};
}

std::string FailureLine(const Request& request, const Cause& cause) {
  return MethodTitle(request.method) + " \"" + request.url + "\": " + cause.text +
         (cause.maybe_received ? request.note_if_sent : std::string());
}

std::string MethodTitle(const std::string& method) {
  std::string title = method;
  for (size_t i = 1; i < title.size(); ++i) {
    title[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(title[i])));
  }
  return title;
}

std::string CertificateProblem(long verify_result) {
  switch (verify_result) {
    case 0:   // verified, but libcurl's own check of the name failed
    case 1:   // X509_V_ERR_UNSPECIFIED: what libcurl holds until the chain is checked
    case 62:  // X509_V_ERR_HOSTNAME_MISMATCH
    case 64:  // X509_V_ERR_IP_ADDRESS_MISMATCH
      return "it names another host";
    case 9:  // X509_V_ERR_CERT_NOT_YET_VALID
      return "it is not valid yet";
    case 10:  // X509_V_ERR_CERT_HAS_EXPIRED
      return "it has expired";
    case 2:   // X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT
    case 20:  // X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY
    case 21:  // X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE
      return "its issuer is not among the trusted roots";
    case 18:  // X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT
      return "it is self-signed";
    case 19:  // X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN
      return "its chain ends in a root that is not trusted";
    case 7:  // X509_V_ERR_CERT_SIGNATURE_FAILURE
      return "its signature does not verify";
    case 23:  // X509_V_ERR_CERT_REVOKED
      return "it has been revoked";
    case 32:  // X509_V_ERR_KEYUSAGE_NO_CERTSIGN
    case 79:  // X509_V_ERR_INVALID_CA
      return "a certificate of its chain is not fit to be a CA";
    case 26:  // X509_V_ERR_INVALID_PURPOSE
      return "it is not meant for a TLS server";
    case 66:  // X509_V_ERR_EE_KEY_TOO_SMALL
    case 67:  // X509_V_ERR_CA_KEY_TOO_SMALL
    case 68:  // X509_V_ERR_CA_MD_TOO_WEAK
      return "its key or signature is too weak";
    default:
      return "verification error " + std::to_string(verify_result);
  }
}

}  // namespace utm_prune::http
