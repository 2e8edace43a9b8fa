/*
 * Decides, for one answer at a time, whether a request moves on, stands or fails. NextStep
 * resolves the Location against the URL just requested, but compares the result with the first
 * request's URL, so a chain of hops is held to where it began. Its tests run in order: a redirect
 * that would change the method or its target ends as an answer before the scheme and count tests,
 * which can only fail. Nothing is kept between calls.
 */
#include "http/redirect.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <utility>

#include "http/fields.h"
#include "http/url.h"

namespace utm_prune::http {
namespace {

// What a request goes to, as far as the rules here care.
struct Target {
  std::string scheme;  // lower case
  std::string host;
  std::string port;  // the scheme's default when none is written
  std::string path;
  // Unset is not equal to any value, so /a and /a?x=1 are different resources.
  std::optional<std::string> query;

  bool SameOrigin(const Target& other) const {
    return scheme == other.scheme && EqualIgnoringCase(host, other.host) && port == other.port;
  }
  bool SameResource(const Target& other) const {
    return path == other.path && query == other.query;
  }
};

Target TargetOf(const Url& url) {
  Target target;
  target.scheme = PartOf(url, CURLUPART_SCHEME);
  std::ranges::transform(target.scheme, target.scheme.begin(), [](char c) {
    // The cast to unsigned char is needed because std::tolower is undefined for a negative char.
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  });
  target.host = PartOf(url, CURLUPART_HOST);
  target.port = PartOf(url, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  target.path = PartOf(url, CURLUPART_PATH);
  char* query = nullptr;
  if (curl_url_get(url.get(), CURLUPART_QUERY, &query, 0) == CURLUE_OK && query != nullptr) {
    target.query = query;
  }
  curl_free(query);
  return target;
}

// `text` parsed as the transport sends it: no dot segment removed.
std::optional<Url> Parse(const std::string& text) {
  Url url(curl_url());
  if (!url ||
      curl_url_set(url.get(), CURLUPART_URL, text.c_str(),
                   CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS) != CURLUE_OK) {
    return std::nullopt;
  }
  return url;
}

bool IsAuthorization(std::string_view header) {
  return FieldValue(header, "authorization:").has_value();
}

RedirectStep Fail(std::string cause) {
  RedirectStep step;
  step.kind = RedirectStep::Kind::kFail;
  step.failure = std::move(cause);
  return step;
}

RedirectStep NotFollowed(std::string location) {
  RedirectStep step;
  step.location = std::move(location);
  return step;
}

}  // namespace

RedirectStep NextStep(const Request& first, const std::string& url, long status,
                      std::string_view location, int redirects) {
  // A 3xx without a Location, such as a 304, stands as the answer.
  if (status < 300 || status > 399 || location.empty()) {
    return {};
  }
  const auto base = Parse(url);
  const auto origin = Parse(first.url);
  if (!base || !origin) {
    return Fail("out of memory");  // both parsed when they were sent
  }
  // Resolved as libcurl resolves a Location, dot segments included; left as it is from then on.
  Url resolved(curl_url_dup(base->get()));
  if (!resolved) {
    return Fail("out of memory");
  }
  const CURLUcode code =
      curl_url_set(resolved.get(), CURLUPART_URL, std::string(location).c_str(),
                   CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE | CURLU_ALLOW_SPACE);
  const bool get = first.method == "GET";
  const bool keeps_method = get || status == 307 || status == 308;
  if (code != CURLUE_OK) {
    if (!get) {
      return NotFollowed(std::string(location));  // it cannot be the request's own URL
    }
    return Fail("redirect to an address that cannot be parsed: " + UrlProblem(code));
  }
  const Target next = TargetOf(resolved);
  std::string next_url = PartOf(resolved, CURLUPART_URL);
  const Target start = TargetOf(*origin);
  if (!keeps_method || (!get && !(next.SameOrigin(start) && next.SameResource(start)))) {
    return NotFollowed(std::move(next_url));
  }

  // The test looks at the first scheme, not the last hop's: a request that began on http and moved
  // to https may still go back to http.
  if (start.scheme == "https" && next.scheme != "https") {
    return Fail("redirect to another protocol than https refused");
  }
  if (next.scheme != "https" && next.scheme != "http") {
    return Fail("redirect to another protocol than http or https refused");
  }
  // The count excludes this redirect: at 9 the tenth is followed, at 10 the request fails.
  if (redirects >= kMaxRedirects) {
    return Fail("stopped after " + std::to_string(kMaxRedirects) + " redirects");
  }

  RedirectStep step;
  step.kind = RedirectStep::Kind::kFollow;
  // Copying the first request, not the last hop, brings back an Authorization header that an
  // earlier hop to another origin went without, should this one return to the first origin.
  step.next = first;
  step.next.url = std::move(next_url);
  if (!next.SameOrigin(start)) {
    std::erase_if(step.next.headers, IsAuthorization);
  }
  return step;
}

}  // namespace utm_prune::http
