// A stand-in for libcurl-4.dll, so that the cross-built utm-prune.exe starts under Wine, where
// no Windows libcurl exists. It accepts every setting, records each request it is asked to
// send (the URL, then the header lines) in the file named by UTM_PRUNE_CURL_STUB_LOG, and fails
// every transfer as an unreachable server would.

#define BUILDING_LIBCURL  // so that curl.h declares these functions as exported from here
#include <curl/curl.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

// The handles libcurl leaves opaque, given a body here.
struct Curl_easy {
  std::string url;
  const curl_slist* headers = nullptr;
};
struct Curl_URL {};
// Runs the one transfer added to it.
struct Curl_multi {
  Curl_easy* added = nullptr;
  CURLMsg done{};
};

namespace {

void Record(const Curl_easy& easy) {
  // Wide, as the log's path may hold any character.
  const wchar_t* log = _wgetenv(L"UTM_PRUNE_CURL_STUB_LOG");
  if (log == nullptr || *log == L'\0') return;
  std::FILE* file = _wfopen(log, L"ab");
  if (file == nullptr) return;
  std::fprintf(file, "%s\n", easy.url.c_str());
  for (const curl_slist* header = easy.headers; header != nullptr; header = header->next) {
    std::fprintf(file, "%s\n", header->data);
  }
  std::fclose(file);
}

}  // namespace

extern "C" {

CURLcode curl_global_init(long) { return CURLE_OK; }

CURL* curl_easy_init() { return new Curl_easy; }

CURL* curl_easy_duphandle(CURL* easy) { return new Curl_easy(*easy); }

void curl_easy_cleanup(CURL* easy) { delete easy; }

CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  Curl_easy& easy = *handle;
  std::va_list arguments;
  va_start(arguments, option);
  if (option == CURLOPT_URL) {
    const char* url = va_arg(arguments, const char*);
    easy.url = url != nullptr ? url : "";
  } else if (option == CURLOPT_HTTPHEADER) {
    easy.headers = va_arg(arguments, const curl_slist*);
  }
  va_end(arguments);
  return CURLE_OK;
}

CURLcode curl_easy_getinfo(CURL*, CURLINFO, ...) { return CURLE_UNKNOWN_OPTION; }

CURLM* curl_multi_init() { return new Curl_multi; }

CURLMcode curl_multi_cleanup(CURLM* multi) {
  delete multi;
  return CURLM_OK;
}

CURLMcode curl_multi_setopt(CURLM*, CURLMoption, ...) { return CURLM_OK; }

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* easy) {
  multi->added = easy;
  return CURLM_OK;
}

CURLMcode curl_multi_perform(CURLM* multi, int* running) {
  if (multi->added != nullptr) {
    Record(*multi->added);
    multi->done = CURLMsg{};
    multi->done.msg = CURLMSG_DONE;
    multi->done.easy_handle = multi->added;
    multi->done.data.result = CURLE_COULDNT_CONNECT;
    multi->added = nullptr;
  }
  *running = 0;
  return CURLM_OK;
}

CURLMcode curl_multi_poll(CURLM*, curl_waitfd[], unsigned int, int, int*) { return CURLM_OK; }

CURLMsg* curl_multi_info_read(CURLM* multi, int* queued) {
  *queued = 0;
  if (multi->done.msg != CURLMSG_DONE) return nullptr;
  static CURLMsg message;
  message = multi->done;
  multi->done = CURLMsg{};
  return &message;
}

CURLMcode curl_multi_remove_handle(CURLM*, CURL*) { return CURLM_OK; }

const char* curl_multi_strerror(CURLMcode) { return "stub multi error"; }

const char* curl_easy_strerror(CURLcode code) {
  return code == CURLE_COULDNT_CONNECT ? "Couldn't connect to server" : "stub error";
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  auto* item = static_cast<curl_slist*>(std::calloc(1, sizeof(curl_slist)));
  if (item == nullptr) return nullptr;
  item->data = static_cast<char*>(std::malloc(std::strlen(text) + 1));
  std::strcpy(item->data, text);
  if (list == nullptr) return item;
  curl_slist* last = list;
  while (last->next != nullptr) last = last->next;
  last->next = item;
  return list;
}

void curl_slist_free_all(curl_slist* list) {
  while (list != nullptr) {
    curl_slist* next = list->next;
    std::free(list->data);
    std::free(list);
    list = next;
  }
}

CURLU* curl_url() { return new Curl_URL; }

void curl_url_cleanup(CURLU* url) { delete url; }

CURLUcode curl_url_set(CURLU*, CURLUPart, const char*, unsigned int) { return CURLUE_OK; }

const char* curl_url_strerror(CURLUcode) { return "stub URL error"; }

}  // extern "C"
