// The job's requests through libcurl alone, with none of the tool's own work or rules: the
// bound the tool's transport can reach with the libcurl it links.
//
//   libcurl_job URLS AUTHORIZATION h2|h1     (SSL_CERT_FILE names the CA to trust)
//
// URLS holds the collection's URL, then each deletion's, one a line (the floor's list). One easy
// handle for every request, curl_easy_perform each, one after the other: a GET of the first URL
// (its body dropped), a DELETE of each other, with the headers the tool sends. No keep-alive
// check, no resend guard, no watchdog, no decoding, no line printed. Exits 1 at the first
// request that fails or is not answered 2xx.

#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

namespace {

size_t Drop(char*, size_t size, size_t count, void*) { return size * count; }

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: libcurl_job URLS AUTHORIZATION h2|h1\n");
    return 2;
  }
  std::ifstream urls(argv[1]);
  const std::string authorization = std::string("Authorization: ") + argv[2];
  const bool h1 = std::string_view(argv[3]) == "h1";
  const char* ca = std::getenv("SSL_CERT_FILE");
  if (!urls || ca == nullptr || curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    std::fprintf(stderr, "libcurl_job: no URL list, no SSL_CERT_FILE, or no libcurl\n");
    return 2;
  }

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  for (const std::string& line :
       {std::string("Content-Type: application/json"), authorization,
        std::string("X-Restd-Err-Ack: all"), std::string("X-Restd-Lock-Override: yes"),
        std::string("Connection: keep-alive")}) {
    curl_slist* head = curl_slist_append(headers.get(), line.c_str());
    if (head == nullptr) {
      return 2;
    }
    if (!headers) {
      headers.reset(head);
    }
  }
  CURL* handle = easy.get();
  curl_easy_setopt(handle, CURLOPT_CAINFO, ca);
  curl_easy_setopt(handle, CURLOPT_USERAGENT, "utm-prune");
  curl_easy_setopt(
      handle, CURLOPT_HTTP_VERSION,
      h1 ? static_cast<long>(CURL_HTTP_VERSION_1_1) : static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Drop);

  std::string url;
  for (long requests = 0; std::getline(urls, url); ++requests) {
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, requests == 0 ? nullptr : "DELETE");
    const CURLcode result = curl_easy_perform(handle);
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    if (result != CURLE_OK || status < 200 || status > 299) {
      std::fprintf(stderr, "libcurl_job: %s: %s, status %ld\n", url.c_str(),
                   curl_easy_strerror(result), status);
      return 1;
    }
  }
  return 0;
}
