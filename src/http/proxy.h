#pragma once

// A proxy variable's value, checked before libcurl is given it: libcurl reads a malformed one
// its own way (a piece of a password taken for the host) and quotes it whole in its errors. A
// value passes only when it reads the same to any parser: http:// or https:// (or no scheme,
// meaning http://), a user name and password made of what a URL holds as it stands or
// percent-encoded, a host name, an IPv4 address or an IPv6 one in brackets, a port from 1 to
// 65535, and at most a "/" after it.

#include <expected>
#include <string>
#include <string_view>

#include "http/failure.h"

namespace utm_prune::http {

struct Proxy {
  std::string url;     // what libcurl is given: the value, "http://" put in front when it has no
                       // scheme, as libcurl would otherwise guess one from the host name
  Peer peer;           // as failure texts name it: never its user name or password
  bool https = false;  // an https:// proxy: the tool speaks TLS to it
};

// The proxy that a non-empty `value` names, or what is wrong with it, in words that quote none
// of it: "its port is not a number from 1 to 65535".
std::expected<Proxy, std::string> ReadProxy(std::string_view value);

}  // namespace utm_prune::http
