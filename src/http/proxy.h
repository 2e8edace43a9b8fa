#pragma once

// A proxy variable, read from the environment and checked before libcurl is given its value:
// libcurl reads a malformed one its own way (a piece of a password taken for the host) and
// quotes it whole in its errors. A value passes only when it reads the same to any parser:
// http:// or https:// (or no scheme, meaning http://), a user name and password made of what a
// URL holds as it stands or percent-encoded, a host name, an IPv4 address or an IPv6 one in
// brackets, a port from 1 to 65535, and at most a "/" after it.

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

// The first non-empty of two environment variables, upper case first.
struct Variable {
  const char* name = nullptr;
  std::string value;  // empty when neither is set
};

Variable Environment(const char* upper, const char* lower);

// A proxy variable, read once: what libcurl is given, or why it is not usable.
struct ProxyVariable {
  explicit ProxyVariable(const Variable& variable)
      : name(variable.name), set(!variable.value.empty()), proxy(ReadProxy(variable.value)) {}
  const char* name;
  bool set;
  std::expected<Proxy, std::string> proxy;
};

}  // namespace utm_prune::http
