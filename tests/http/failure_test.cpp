#include "http/failure.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace utm_prune::http {
namespace {

const Peer kServer{"192.0.2.10", 4444};
const Peer kProxy{"192.0.2.99", 3128};

// The facts of a transfer to kServer, amended by `amend`.
TransferFacts Facts(CURLcode code, const std::function<void(TransferFacts&)>& amend = {}) {
  TransferFacts facts;
  facts.code = code;
  facts.server = kServer;
  facts.tunnel = true;
  if (amend) {
    amend(facts);
  }
  return facts;
}

void Proxied(TransferFacts& f) { f.proxy = kProxy; }
void ProxiedByTls(TransferFacts& f) {
  f.proxy = kProxy;
  f.proxy_tls = true;
}
void Sent(TransferFacts& f) { f.sent = true; }

TEST(DescribeFailure, SaysWhatFailedWhereAndWhetherTheRequestMayHaveArrived) {
  constexpr long kLinuxRefused = 111;
  constexpr long kLinuxReset = 104;
  constexpr long kLinuxTimedOut = 110;
  constexpr long kWindowsTimedOut = 10060;
  const struct {
    const char* what;
    TransferFacts facts;
    std::string text;
    bool maybe_received;
  } cases[] = {
      // Before the request goes: nothing can have reached the server.
      {"a name that does not resolve", Facts(CURLE_COULDNT_RESOLVE_HOST),
       "cannot resolve the host name 192.0.2.10", false},
      {"a proxy's name", Facts(CURLE_COULDNT_RESOLVE_PROXY, Proxied),
       "cannot resolve the proxy's host name 192.0.2.99", false},
      {"a refused connection",
       Facts(CURLE_COULDNT_CONNECT, [](TransferFacts& f) { f.os_error = kLinuxRefused; }),
       "cannot connect to 192.0.2.10 port 4444: connection refused", false},
      {"a refused connection to a proxy, as Windows numbers it",
       Facts(CURLE_COULDNT_CONNECT,
             [](TransferFacts& f) {
               Proxied(f);
               f.os_error = 10061;
             }),
       "cannot connect to the proxy 192.0.2.99 port 3128: connection refused", false},
      {"an unreachable network",
       Facts(CURLE_COULDNT_CONNECT, [](TransferFacts& f) { f.os_error = 101; }),
       "cannot connect to 192.0.2.10 port 4444: the network is unreachable", false},
      {"an OS error without words of its own",
       Facts(CURLE_COULDNT_CONNECT, [](TransferFacts& f) { f.os_error = 9999; }),
       "cannot connect to 192.0.2.10 port 4444", false},
      {"no TCP connection within the limit",
       Facts(CURLE_ABORTED_BY_CALLBACK, [](TransferFacts& f) { f.stop = Stop::kConnectLimit; }),
       "cannot connect to 192.0.2.10 port 4444 within 30 s", false},
      {"a TLS handshake that stalls",
       Facts(CURLE_ABORTED_BY_CALLBACK, [](TransferFacts& f) { f.stop = Stop::kHandshakeLimit; }),
       "192.0.2.10 port 4444 did not answer the TLS handshake within 10 s", false},
      {"a proxy that never opens the tunnel",
       Facts(CURLE_ABORTED_BY_CALLBACK,
             [](TransferFacts& f) {
               Proxied(f);
               f.stop = Stop::kHandshakeLimit;
             }),
       "the proxy 192.0.2.99 port 3128 did not open the tunnel within 10 s", false},
      {"a handshake that stalls inside the tunnel",
       Facts(CURLE_ABORTED_BY_CALLBACK,
             [](TransferFacts& f) {
               Proxied(f);
               f.tunnel_status = 200;
               f.stop = Stop::kHandshakeLimit;
             }),
       "192.0.2.10 port 4444 did not answer the TLS handshake within 10 s", false},
      {"an https:// proxy's handshake that stalls for a plain http URL",
       Facts(CURLE_ABORTED_BY_CALLBACK,
             [](TransferFacts& f) {
               ProxiedByTls(f);
               f.tunnel = false;
               f.stop = Stop::kHandshakeLimit;
             }),
       "the proxy 192.0.2.99 port 3128 did not answer the TLS handshake within 10 s", false},
      {"a tunnel refused",
       Facts(CURLE_RECV_ERROR,
             [](TransferFacts& f) {
               Proxied(f);
               f.tunnel_status = 403;
               f.tunnel_reason = "Forbidden";
             }),
       "the proxy 192.0.2.99 port 3128 refused the tunnel: 403 Forbidden", false},
      {"a tunnel refused without a reason phrase",
       Facts(CURLE_RECV_ERROR,
             [](TransferFacts& f) {
               Proxied(f);
               f.tunnel_status = 407;
             }),
       "the proxy 192.0.2.99 port 3128 refused the tunnel: 407", false},
      {"a proxy that hangs up before the tunnel is open", Facts(CURLE_RECV_ERROR, Proxied),
       "the connection to the proxy 192.0.2.99 port 3128 was lost before the tunnel was open",
       false},
      {"a handshake that fails", Facts(CURLE_SSL_CONNECT_ERROR),
       "the TLS handshake with 192.0.2.10 port 4444 failed", false},
      {"a handshake cut by a reset",
       Facts(CURLE_SSL_CONNECT_ERROR, [](TransferFacts& f) { f.os_error = kLinuxReset; }),
       "the TLS handshake with 192.0.2.10 port 4444 failed: connection reset", false},
      {"an https:// proxy's own handshake", Facts(CURLE_SSL_CONNECT_ERROR, ProxiedByTls),
       "the TLS handshake with the proxy 192.0.2.99 port 3128 failed", false},
      {"the server's certificate",
       Facts(CURLE_PEER_FAILED_VERIFICATION, [](TransferFacts& f) { f.verify_result = 10; }),
       "the certificate of 192.0.2.10 is not trusted (it has expired)", false},
      {"a certificate for another name: libcurl's own check, after the chain's",
       Facts(CURLE_PEER_FAILED_VERIFICATION, [](TransferFacts& f) { f.verify_result = 1; }),
       "the certificate of 192.0.2.10 is not trusted (it names another host)", false},
      {"an https:// proxy's certificate",
       Facts(CURLE_PEER_FAILED_VERIFICATION,
             [](TransferFacts& f) {
               ProxiedByTls(f);
               f.verify_result = 10;  // the appliance's, from an earlier connection
               f.proxy_verify_result = 20;
             }),
       "the certificate of the proxy 192.0.2.99 port 3128 is not trusted (its issuer is not "
       "among the trusted roots)",
       false},
      {"the server's certificate, through an https:// proxy's tunnel",
       Facts(CURLE_PEER_FAILED_VERIFICATION,
             [](TransferFacts& f) {
               ProxiedByTls(f);
               f.tunnel_status = 200;
               f.verify_result = 18;
             }),
       "the certificate of 192.0.2.10 is not trusted (it is self-signed)", false},
      {"roots that cannot be read", Facts(CURLE_SSL_CACERT_BADFILE),
       "the trusted roots cannot be loaded (SSL_CERT_FILE, SSL_CERT_DIR or the system's)", false},
      {"a server that wants a client certificate", Facts(CURLE_SSL_CLIENTCERT),
       "192.0.2.10 port 4444 asks for a client certificate, which the tool does not send", false},

      // Once the request is out, the server may have received it.
      {"written bytes unacknowledged on a reused connection, the resend refused",
       Facts(CURLE_OPERATION_TIMEDOUT,
             [](TransferFacts& f) {
               Sent(f);
               f.stop = Stop::kLostBeforeAnswer;
               f.os_error = kLinuxTimedOut;
             }),
       "no acknowledgement from 192.0.2.10 port 4444 for 60 s: the connection is given up", true},
      {"written bytes unacknowledged, on receiving",
       Facts(CURLE_RECV_ERROR,
             [](TransferFacts& f) {
               Sent(f);
               f.os_error = kLinuxTimedOut;
             }),
       "no acknowledgement from 192.0.2.10 port 4444 for 60 s: the connection is given up", true},
      {"written bytes unacknowledged, on sending, through a proxy, as Windows numbers it",
       Facts(CURLE_SEND_ERROR,
             [](TransferFacts& f) {
               Sent(f);
               Proxied(f);
               f.tunnel_status = 200;
               f.os_error = kWindowsTimedOut;
             }),
       "no acknowledgement from 192.0.2.99 port 3128 for 60 s: the connection is given up", true},
      {"written bytes unacknowledged, part of the answer in",
       Facts(CURLE_PARTIAL_FILE,
             [](TransferFacts& f) {
               Sent(f);
               f.answered = true;
               f.os_error = kLinuxTimedOut;
             }),
       "no acknowledgement from 192.0.2.10 port 4444 for 60 s: the connection is given up", true},
      {"written bytes unacknowledged, over HTTP/2",
       Facts(CURLE_HTTP2_STREAM,
             [](TransferFacts& f) {
               Sent(f);
               f.answered = true;
               f.os_error = kLinuxTimedOut;
             }),
       "no acknowledgement from 192.0.2.10 port 4444 for 60 s: the connection is given up", true},
      {"a connection lost before the answer", Facts(CURLE_RECV_ERROR, Sent),
       "the connection to 192.0.2.10 port 4444 was lost before the answer", true},
      {"a connection reset before the answer",
       Facts(CURLE_RECV_ERROR,
             [](TransferFacts& f) {
               Sent(f);
               f.os_error = kLinuxReset;
             }),
       "the connection to 192.0.2.10 port 4444 was reset before the answer", true},
      {"a connection lost in the answer, through a proxy",
       Facts(CURLE_RECV_ERROR,
             [](TransferFacts& f) {
               Sent(f);
               Proxied(f);
               f.tunnel_status = 200;
               f.answered = true;
             }),
       "the connection to the proxy 192.0.2.99 port 3128 was lost while reading the answer", true},
      {"a connection lost on sending, the request out",
       Facts(CURLE_SEND_ERROR,
             [](TransferFacts& f) {
               Sent(f);
               f.os_error = 32;
             }),
       "the connection to 192.0.2.10 port 4444 was lost before the answer", true},
      {"nothing at all came back", Facts(CURLE_GOT_NOTHING, Sent),
       "the connection to 192.0.2.10 port 4444 was closed before the answer", true},
      {"an answer shorter than it said", Facts(CURLE_PARTIAL_FILE, Sent),
       "the connection to 192.0.2.10 port 4444 was closed before the whole answer came", true},
      {"an HTTP/2 connection that fails", Facts(CURLE_HTTP2, Sent),
       "the HTTP/2 connection to 192.0.2.10 port 4444 was lost before the answer", true},
      {"an HTTP/2 stream ended in the answer",
       Facts(CURLE_HTTP2_STREAM,
             [](TransferFacts& f) {
               Sent(f);
               f.answered = true;
             }),
       "192.0.2.10 port 4444 ended the request's HTTP/2 stream while reading the answer", true},
      {"an answer that is not HTTP, from a proxy that forwards plain http",
       Facts(CURLE_WEIRD_SERVER_REPLY,
             [](TransferFacts& f) {
               Sent(f);
               Proxied(f);
               f.tunnel = false;
             }),
       "the answer from the proxy 192.0.2.99 port 3128 is not HTTP", true},
      {"a header section too large", Facts(CURLE_TOO_LARGE, Sent),
       "the header section of the answer from 192.0.2.10 port 4444 is too large", true},
      {"silence",
       Facts(CURLE_ABORTED_BY_CALLBACK,
             [](TransferFacts& f) {
               Sent(f);
               f.stop = Stop::kSilenceLimit;
             }),
       "nothing received for 5 minutes", true},
      {"a connection that died under the request, which may not go again",
       Facts(CURLE_ABORTED_BY_CALLBACK,
             [](TransferFacts& f) {
               Sent(f);
               f.stop = Stop::kLostBeforeAnswer;
             }),
       "the connection to 192.0.2.10 port 4444 was lost before the answer", true},
      {"a request refused unprocessed twice: it was not processed",
       Facts(CURLE_ABORTED_BY_CALLBACK,
             [](TransferFacts& f) {
               Sent(f);
               f.stop = Stop::kRefusedTwice;
             }),
       "192.0.2.10 port 4444 did not process the request, twice", false},
      {"a connection opened anew for a request sent again, refused: the first may have arrived",
       Facts(CURLE_COULDNT_CONNECT,
             [](TransferFacts& f) {
               Sent(f);
               f.os_error = kLinuxRefused;
             }),
       "cannot connect to 192.0.2.10 port 4444: connection refused", true},

      // The transport's own troubles, and codes without words of their own.
      {"memory", Facts(CURLE_OUT_OF_MEMORY, Sent), "out of memory", true},
      {"memory, in a callback of ours",
       Facts(CURLE_WRITE_ERROR, [](TransferFacts& f) { f.stop = Stop::kOutOfMemory; }),
       "out of memory", false},
      {"the multi handle",
       Facts(CURLE_ABORTED_BY_CALLBACK,
             [](TransferFacts& f) { f.multi_code = CURLM_INTERNAL_ERROR; }),
       "the transfer could not be run (libcurl multi error 4)", false},
      {"a code the tool has no words for", Facts(CURLE_NOT_BUILT_IN),
       "the transfer failed (libcurl error 4)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Cause cause = DescribeFailure(c.facts);
    EXPECT_EQ(cause.text, c.text);
    EXPECT_EQ(cause.maybe_received, c.maybe_received);
  }
}

TEST(SocketErrorOf, ReadsLinuxAndWindowsNumbersAlike) {
  const struct {
    long linux_code;
    long windows_code;
    SocketError error;
  } cases[] = {
      {0, 0, SocketError::kNone},
      {111, 10061, SocketError::kRefused},
      {110, 10060, SocketError::kTimedOut},
      {104, 10054, SocketError::kReset},
      {113, 10065, SocketError::kHostUnreachable},
      {101, 10051, SocketError::kNetworkUnreachable},
      {11, 10035, SocketError::kOther},  // EAGAIN, WSAEWOULDBLOCK: nothing the texts name
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SocketErrorOf(c.linux_code), c.error) << c.linux_code;
    EXPECT_EQ(SocketErrorOf(c.windows_code), c.error) << c.windows_code;
  }
}

TEST(CertificateProblem, NamesTheUsualResultsAndNumbersTheRest) {
  EXPECT_EQ(CertificateProblem(9), "it is not valid yet");
  EXPECT_EQ(CertificateProblem(19), "its chain ends in a root that is not trusted");
  EXPECT_EQ(CertificateProblem(62), "it names another host");
  EXPECT_EQ(CertificateProblem(23), "it has been revoked");
  EXPECT_EQ(CertificateProblem(4711), "verification error 4711");
}

TEST(MethodTitle, KeepsTheFirstLetterAndLowersTheRest) {
  EXPECT_EQ(MethodTitle("GET"), "Get");
  EXPECT_EQ(MethodTitle("DELETE"), "Delete");
}

}  // namespace
}  // namespace utm_prune::http
