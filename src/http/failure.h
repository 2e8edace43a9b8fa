#pragma once

// What a failed transfer is said to be: the tool's own words, chosen from libcurl's result and
// what the transport saw (which phase failed, with which peer), never libcurl's or the TLS
// library's text, which can quote what it could not parse. A function of plain values.

#include <curl/curl.h>

#include <optional>
#include <string>

#include "http/sender.h"

namespace utm_prune::http {

// A host and port as the texts name them: "192.0.2.10 port 4444".
struct Peer {
  std::string host;
  long port = 0;
};

// Why the transport itself stopped a transfer, when it did.
enum class Stop {
  kNone,
  kOutOfMemory,
  kCallbackFault,  // a callback of ours failed otherwise
  kConnectLimit,   // the limits of watchdog.h
  kHandshakeLimit,
  kSilenceLimit,
  kLostBeforeAnswer,  // the connection died under the request, which may not go again
  kRefusedTwice,      // the server refused it unprocessed, and again
};

// The socket errors that the texts tell apart.
enum class SocketError {
  kNone,
  kRefused,
  kTimedOut,
  kReset,
  kAborted,
  kBrokenPipe,
  kHostUnreachable,
  kNetworkUnreachable,
  kNetworkDown,
  kNotPermitted,
  kOther,
};

// An OS error as libcurl gives it (CURLINFO_OS_ERRNO): a Linux errno or a Windows WSA code.
// Both are read on every build, since the Windows one also runs under Wine.
SocketError SocketErrorOf(long os_error);

// What the transport knows of a failed transfer.
struct TransferFacts {
  CURLcode code = CURLE_OK;         // libcurl's result
  Stop stop = Stop::kNone;          // set: it decides, whatever the code
  CURLMcode multi_code = CURLM_OK;  // set: the multi handle failed, and this decides
  Peer server;                      // the URL's host and port
  std::optional<Peer> proxy;        // the proxy that the transfer went through, if any
  bool proxy_tls = false;           // ... an https:// one
  bool tunnel = false;              // ... asked for a tunnel (CONNECT), as for an https URL
  long tunnel_status = 0;           // the proxy's answer to the CONNECT; 0 when none came
  std::string tunnel_reason;        // ... its reason phrase, as received
  bool sent = false;                // the request went out, in part at least
  bool answered = false;            // ... and a status line of the answer came
  long os_error = 0;                // CURLINFO_OS_ERRNO
  long verify_result = 0;           // the X.509 verification result of the server's certificate
  long proxy_verify_result = 0;     // ... and of the proxy's
};

struct Cause {
  std::string text;             // what follows `Get "https://host:4444/path": `
  bool maybe_received = false;  // the server may have received the request, and acted on it
};

Cause DescribeFailure(const TransferFacts& facts);

// The line that says `request` failed: `Get "https://host:4444/path": <cause>`, with the URL
// as given, and the request's note_if_sent after it when the server may have received it.
std::string FailureLine(const Request& request, const Cause& cause);

// The method as a failure line starts: "GET" -> "Get", "DELETE" -> "Delete".
std::string MethodTitle(const std::string& method);

// Why a certificate is not trusted, from its X.509 verification result (OpenSSL's numbers,
// which libcurl passes on): "it has expired", ...
std::string CertificateProblem(long verify_result);

}  // namespace utm_prune::http
