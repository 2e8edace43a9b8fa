/*
 * Gathers an HTTP answer piece by piece: each status line makes Head drop what an earlier answer
 * left, Body then feeds the sink or holds a bounded copy, and Reason reads the kept status line.
 */
#include "http/answer.h"

#include <algorithm>

#include "http/fields.h"

namespace utm_prune::http {

bool Answer::Head(std::string_view line) {
  if (line.starts_with("HTTP/")) {
    // Without a space, find gives npos; min makes the rest empty where substr would throw.
    std::string_view rest = line.substr(std::min(line.find(' '), line.size()));
    while (!rest.empty() && (rest.back() == '\r' || rest.back() == '\n' || rest.back() == ' ')) {
      rest.remove_suffix(1);
    }
    while (!rest.empty() && rest.front() == ' ') {
      rest.remove_prefix(1);
    }
    status_line_.assign(rest);
    location_.clear();
    body_.clear();
    body_begun_ = false;
    body_bytes_ = 0;
    return true;
  }
  if (const auto value = FieldValue(line, "location:");
      value && !value->empty() && location_.empty()) {
    location_.assign(*value);
  }
  return false;
}

bool Answer::Body(std::string_view bytes, long status) {
  if (!body_begun_) {
    body_begun_ = true;
    to_sink_ = sink_ != nullptr && status >= 200 && status <= 299;
  }
  body_bytes_ += static_cast<curl_off_t>(bytes.size());
  if (to_sink_) {
    return sink_->Take(bytes);
  }
  // The held body never outgrows kMaxBodyBytes, so this subtraction cannot wrap; bytes past the
  // bound are dropped.
  body_.append(bytes.substr(0, kMaxBodyBytes - body_.size()));
  return body_.size() < kMaxBodyBytes;
}

std::string Answer::Reason(long status) const {
  std::string_view line = status_line_;
  const std::string code = std::to_string(status);
  // For 403, "403 Forbidden" gives "Forbidden"; a line with another code gives empty text.
  if (!line.starts_with(code)) {
    return {};
  }
  line.remove_prefix(code.size());
  if (line.starts_with(' ')) {
    line.remove_prefix(1);
  }
  return std::string(line);
}

}  // namespace utm_prune::http
