/*
 * Turns what an idle connection's peer has said and shown into verdicts, holding no state: the
 * caller passes in header text, idle time and counts. What ReadKeepAlive finds is what JudgeHttp11
 * weighs, while JudgeIdlePeer goes by the connection's present condition alone.
 */
#include "http/reuse.h"

#include <algorithm>
#include <charconv>

#include "http/fields.h"

namespace utm_prune::http {

namespace {

// A whole non-negative decimal number, or nothing.
std::optional<long> Number(std::string_view text) {
  long value = 0;
  // std::from_chars skips no spaces, so the caller trims first; "5s" stops short of the end and an
  // overflowing number sets the error, and both give nothing.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty() || value < 0) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

KeepAlive ReadKeepAlive(std::string_view value) {
  KeepAlive said;
  while (!value.empty()) {
    const std::size_t comma = std::min(value.find(','), value.size());
    const std::string_view parameter = value.substr(0, comma);
    // The last parameter has no comma after it; the bound keeps the removal from running past the
    // end.
    value.remove_prefix(std::min(comma + 1, value.size()));
    const std::size_t equals = parameter.find('=');
    if (equals == std::string_view::npos) {
      continue;
    }
    const std::string_view name = Trimmed(parameter.substr(0, equals));
    const std::optional<long> number = Number(Trimmed(parameter.substr(equals + 1)));
    if (!number) {
      continue;
    }
    if (EqualIgnoringCase(name, "timeout")) {
      said.timeout = std::chrono::seconds(*number);
    } else if (EqualIgnoringCase(name, "max")) {
      said.max = number;
    }
  }
  return said;
}

Http11Reuse JudgeHttp11(const std::optional<KeepAlive>& said, std::chrono::milliseconds idle,
                        bool first_reuse) {
  if (!said) {
    return first_reuse ? Http11Reuse::kAfterGrace : Http11Reuse::kNow;
  }
  // With timeout=5 the connection is retired from 4500 ms idle on, as 4500 + 500 reaches 5000.
  if ((said->max && *said->max <= 0) ||
      (said->timeout && idle + kTimeoutMargin >= *said->timeout)) {
    return Http11Reuse::kRetire;
  }
  return Http11Reuse::kNow;
}

bool ReuseAbandoned(int closes) { return closes >= kClosesToStopReuse; }

ReuseVerdict JudgeIdlePeer(IdlePeer peer, int looks) {
  switch (peer) {
    case IdlePeer::kQuiet:
      return ReuseVerdict::kSend;
    case IdlePeer::kTalking:
      // Counting from 0, looks 62 still allows another look and 63 retires the connection.
      return looks + 1 < kLooksAtIdlePeer ? ReuseVerdict::kLookAgain : ReuseVerdict::kRetire;
    case IdlePeer::kClosed:
      break;
  }
  return ReuseVerdict::kRetire;
}

}  // namespace utm_prune::http
