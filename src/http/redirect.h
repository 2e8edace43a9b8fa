#pragma once

// Where a request goes after a redirect: the tool's own rules, a function of plain values.
// libcurl keeps a custom method such as DELETE on every redirect it follows, to wherever it
// points, so the transport follows none itself and asks here instead.
//
// - A GET follows any redirect (a 3xx answer with a Location), and stays a GET.
// - Any other method follows only a redirect that keeps it (307, 308) and keeps everything
//   else it was built for: scheme, host (in any letter case), port, path and query. A deletion
//   never lands on another object, nor on another server, which would answer without the
//   token: no success there can be the appliance's. Other redirects of it are not followed,
//   and their answer stands.
// - The Location is resolved against the URL just requested (RFC 3986, dot segments removed);
//   the resolved URL goes out as it is.
// - The Authorization header goes only to the first request's scheme, host and port, the host
//   compared in any letter case.
// - An https request never moves to plain http; an http one only to http or https.
// - At most kMaxRedirects are followed.

#include <string>
#include <string_view>

#include "http/sender.h"

namespace utm_prune::http {

inline constexpr int kMaxRedirects = 10;

struct RedirectStep {
  enum class Kind {
    kAnswer,  // not followed: the answer stands
    kFollow,  // send `next`
    kFail,    // the request fails, with `failure` as its cause
  };
  Kind kind = Kind::kAnswer;
  Request next;          // kFollow: the first request, with the URL and headers to send now
  std::string location;  // kAnswer after a redirect: where it pointed, resolved when it can be
  std::string failure;   // kFail
};

// The step after `url` was requested for `first` (the request as the caller built it) and
// answered `status` with `location` (empty when none came), `redirects` having been followed
// before.
RedirectStep NextStep(const Request& first, const std::string& url, long status,
                      std::string_view location, int redirects);

}  // namespace utm_prune::http
