#include "http/url.h"

namespace utm_prune::http {

std::string PartOf(const Url& url, CURLUPart part, unsigned flags) {
  char* text = nullptr;
  if (curl_url_get(url.get(), part, &text, flags) != CURLUE_OK || text == nullptr) {
    return {};
  }
  std::string copy(text);
  curl_free(text);
  return copy;
}

std::string UrlProblem(CURLUcode code) {
  switch (code) {
    case CURLUE_OUT_OF_MEMORY:
      return "out of memory";
    case CURLUE_MALFORMED_INPUT:
      return "it holds a space or a control character, or is too long";
    case CURLUE_BAD_PORT_NUMBER:
      return "its port is not a number from 0 to 65535";
    case CURLUE_UNSUPPORTED_SCHEME:
    case CURLUE_BAD_SCHEME:
      return "its scheme is not one the tool speaks";
    case CURLUE_NO_SCHEME:
      return "it has no scheme";
    case CURLUE_NO_HOST:
      return "it names no host";
    case CURLUE_BAD_HOSTNAME:
      return "its host name holds a character that a host name cannot";
    case CURLUE_BAD_IPV6:
      return "its IPv6 address is malformed";
    case CURLUE_BAD_LOGIN:
    case CURLUE_BAD_USER:
    case CURLUE_BAD_PASSWORD:
      return "its user name or password is malformed";
    case CURLUE_BAD_PATH:
      return "its path is malformed";
    case CURLUE_BAD_QUERY:
      return "its query is malformed";
    case CURLUE_BAD_FRAGMENT:
      return "its fragment is malformed";
    case CURLUE_BAD_SLASHES:
      return "its scheme is not followed by two slashes";
    case CURLUE_LACKS_IDN:
      return "its host name is not ASCII";
    case CURLUE_TOO_LARGE:
      return "it is too long";
    default:
      return "the URL parser refused it (error " + std::to_string(code) + ")";
  }
}

std::string UrlFault(const std::string& url) {
  const Url parsed(curl_url());
  if (!parsed) {
    return "out of memory";
  }
  const CURLUcode code = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0);
  if (code != CURLUE_OK) {
    return UrlProblem(code);
  }
  return {};
}

}  // namespace utm_prune::http
