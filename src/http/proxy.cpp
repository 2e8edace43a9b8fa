/*
 * Turns the text of a proxy setting into a Proxy, or into a sentence saying why it cannot be one.
 * ReadProxy works from left to right on a view that shrinks: scheme, one trailing slash, user name
 * and password, host, and what is left must be the port. The order matters, since a later step
 * relies on the earlier parts being gone. The helpers keep no state, and Environment only picks
 * the variable to read, apart from any parsing.
 */
#include "http/proxy.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "http/fields.h"

namespace utm_prune::http {
namespace {

bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

bool IsAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

bool IsDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// The number that `digits` spell, or -1 when they are not all digits or it is above `most`.
long Number(std::string_view digits, long most) {
  // Leading zeros pass. The check after each digit keeps the sum from overflowing, however long
  // the text: with a limit of 65535, "65536" gives -1 at its last digit.
  long number = 0;
  for (const char c : digits) {
    if (!IsDigit(c)) {
      return -1;
    }
    number = number * 10 + (c - '0');
    if (number > most) {
      return -1;
    }
  }
  return digits.empty() ? -1 : number;
}

// What a user name or password may hold as it stands (RFC 3986's unreserved and sub-delims,
// and ':' between the two).
bool IsUserInfoChar(char c) {
  static constexpr std::string_view kMarks = "-._~!$&'()*+,;=:";
  return IsAlnum(c) || kMarks.find(c) != std::string_view::npos;
}

// What a host name may hold: libcurl refuses every other mark in one.
bool IsHostChar(char c) { return IsAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

// The groups of an IPv6 address's part on one side of "::"; -1 when it is not one. The last
// group may be an IPv4 address, which counts as two.
int Groups(std::string_view part, bool last) {
  if (part.empty()) {
    return 0;
  }
  int groups = 0;
  while (true) {
    const std::size_t colon = part.find(':');
    const std::string_view group = part.substr(0, colon);
    if (colon == std::string_view::npos && last && group.find('.') != std::string_view::npos) {
      int octets = 0;
      // Running on to at == size() makes a trailing dot show: "1.2.3." yields an empty fourth
      // octet there, which Number refuses.
      for (std::size_t at = 0; at <= group.size(); ++octets) {
        const std::size_t dot = std::min(group.find('.', at), group.size());
        const std::string_view octet = group.substr(at, dot - at);
        if (octet.size() > 3 || Number(octet, 255) < 0) {
          return -1;
        }
        at = dot + 1;
      }
      return octets == 4 ? groups + 2 : -1;
    }
    if (group.empty() || group.size() > 4 || !std::ranges::all_of(group, IsHex)) {
      return -1;
    }
    ++groups;
    if (colon == std::string_view::npos) {
      return groups;
    }
    part.remove_prefix(colon + 1);
  }
}

bool IsIpv6(std::string_view text) {
  const std::size_t gap = text.find("::");
  if (gap == std::string_view::npos) {
    return Groups(text, true) == 8;
  }
  // Searching from gap + 1, not from past the pair, also catches ":::".
  if (text.find("::", gap + 1) != std::string_view::npos) {
    return false;
  }
  const int before = Groups(text.substr(0, gap), false);
  const int after = Groups(text.substr(gap + 2), true);
  // The gap stands for at least one group, so seven written ones are the most: "::1" gives 0 + 1,
  // and "::" alone 0 + 0.
  return before >= 0 && after >= 0 && before + after <= 7;
}

// The texts passed here are fixed and never quote the value, which may hold a password.
std::unexpected<std::string> Fault(std::string_view what) {
  return std::unexpected(std::string(what));
}

}  // namespace

std::expected<Proxy, std::string> ReadProxy(std::string_view value) {
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F) {
      return Fault("it holds a space or a control character");
    }
    if (byte >= 0x80) {
      return Fault("it holds a character outside ASCII (percent-encode it in a password)");
    }
  }
  Proxy proxy;
  std::string_view rest = value;
  if (const std::size_t end = rest.find("://"); end != std::string_view::npos) {
    const std::string_view scheme = rest.substr(0, end);
    proxy.https = EqualIgnoringCase(scheme, "https");
    if (!proxy.https && !EqualIgnoringCase(scheme, "http")) {
      return Fault("its scheme is neither http:// nor https://");
    }
    rest.remove_prefix(end + 3);
    proxy.url = value;
  } else {
    // libcurl would guess a scheme from the host name (ftp. gives ftp://, which it refuses).
    proxy.url = "http://" + std::string(value);
  }
  if (rest.ends_with('/')) {
    rest.remove_suffix(1);
  }
  // Tested before the user name is split off, so that a bare / in a password gets this hint and
  // not the general one about percent-encoding.
  if (rest.find_first_of("/?#") != std::string_view::npos) {
    return Fault(
        "it has a path, query or fragment (in a user name or password, / ? and # are written "
        "%2F %3F %23)");
  }
  if (const std::size_t at = rest.find('@'); at != std::string_view::npos) {
    if (rest.find('@', at + 1) != std::string_view::npos) {
      return Fault("it holds more than one @ (in a user name or password, @ is written %40)");
    }
    const std::string_view user_info = rest.substr(0, at);
    for (std::size_t i = 0; i < user_info.size(); ++i) {
      if (user_info[i] == '%') {
        // Both digits must lie inside the user info: "a%4" has i = 1 and size 3, so 3 >= 3 refuses
        // it before anything is read past the end.
        if (i + 2 >= user_info.size() || !IsHex(user_info[i + 1]) || !IsHex(user_info[i + 2])) {
          return Fault("a % in its user name or password starts no %HH escape");
        }
        i += 2;
      } else if (!IsUserInfoChar(user_info[i])) {
        return Fault("its user name or password holds a character to percent-encode");
      }
    }
    rest.remove_prefix(at + 1);
  }

  if (rest.starts_with('[')) {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos) {
      return Fault("its IPv6 address lacks its closing ]");
    }
    if (!IsIpv6(rest.substr(1, close - 1))) {
      return Fault("its IPv6 address is malformed");
    }
    // The brackets stay in the host that is kept.
    proxy.peer.host = rest.substr(0, close + 1);
    rest.remove_prefix(close + 1);
    if (!rest.empty() && rest.front() != ':') {
      return Fault("its IPv6 address is followed by something other than a port");
    }
  } else {
    const std::string_view host = rest.substr(0, rest.find(':'));
    if (!std::ranges::all_of(host, IsHostChar)) {
      return Fault("its host name holds a character that a host name cannot");
    }
    proxy.peer.host = host;
    rest.remove_prefix(host.size());
  }
  if (proxy.peer.host.empty()) {
    return Fault("it names no host");
  }
  if (rest.empty()) {
    proxy.peer.port = proxy.https ? 443 : 1080;  // libcurl's defaults for a proxy
    return proxy;
  }
  // What is left starts with ':' here. "host:" leaves no digits, so Number gives -1, and port 0 is
  // refused along with it.
  proxy.peer.port = Number(rest.substr(1), 65535);
  if (proxy.peer.port <= 0) {
    return Fault("its port is not a number from 1 to 65535");
  }
  return proxy;
}

Variable Environment(const char* upper, const char* lower) {
  // A variable set to nothing counts as unset, so an empty `upper` does not hide `lower`; when
  // neither holds anything, `upper` is named with an empty value.
  for (const char* name : {upper, lower}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') {
      return {name, value};
    }
  }
  return {upper, {}};
}

}  // namespace utm_prune::http
