#pragma once

// The idle connection: the one connection, at most, that lives between requests, held by the
// multi handle that every transfer runs on. Before a request it is looked at (what its last
// answer said of it, what its peer has sent since: reuse.h) and closed if it will not do; after
// each answer, what the answer said of it is noted.

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include "http/reuse.h"

namespace utm_prune::http {

class IdleConnection {
 public:
  IdleConnection();

  // False when memory is short: no transfer can be made.
  bool ready() const { return static_cast<bool>(multi_); }

  // A transfer is about to be made: offers it the idle connection, unless what the last answer
  // said of it, or what its peer has sent since, rules it out; one ruled out is closed. Once
  // peers have been seen closing connections soon after an answer too often, `model` (the
  // handle every transfer is copied from) is told to reuse none. False when memory is short.
  bool Offer(CURL* model);

  // Whether the transfer under way was offered a connection.
  bool offered() const { return offered_ != CURL_SOCKET_BAD; }

  // The request is about to go on the offered connection, which libcurl has just checked on
  // `easy`, the transfer's handle, for the `looks`-th time for this request: whether it may.
  ReuseVerdict Judge(CURL* easy, int looks) const;

  // curl_easy_perform of `easy`, on the multi handle that keeps the connection afterwards: its
  // result, or CURLE_ABORTED_BY_CALLBACK with `multi_code` set when the multi handle failed.
  CURLcode Carry(CURL* easy, CURLMcode& multi_code);

  // Nothing went out, and the request goes again on the offered connection: libcurl reads what
  // waits on it when it checks it.
  void OfferAgain();

  // Nothing went out, and the request goes again on a new connection: the offered one is closed
  // with the multi handle that keeps it. False when memory is short.
  bool Drop();

  // What the answer under way says of its connection: each status line starts it afresh (a
  // proxy's answer to CONNECT, an interim answer, the final one), and a Keep-Alive field's value.
  void AnswerBegins() { heard_.reset(); }
  void KeepAliveSaid(std::string_view value) { heard_ = ReadKeepAlive(value); }

  // The transfer on `easy` is over, answered or failed: notes what its connection has carried,
  // and what the answer said of it.
  void Answered(CURL* easy);

 private:
  struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
  };

  bool Renew();

  std::unique_ptr<CURLM, MultiDeleter> multi_;
  curl_socket_t socket_ = CURL_SOCKET_BAD;   // the connection the last transfer left, if any
  curl_socket_t offered_ = CURL_SOCKET_BAD;  // the one offered to the transfer under way
  int closes_after_answer_ = 0;              // connections seen closing soon after an answer
  int requests_ = 0;                         // requests the connection has carried
  bool http2_ = false;
  std::optional<KeepAlive> heard_;  // the answer under way's Keep-Alive
  std::optional<KeepAlive> said_;   // the last answer's, when it came straight from the server
  std::chrono::steady_clock::time_point answered_;  // when the last answer ended
};

}  // namespace utm_prune::http
