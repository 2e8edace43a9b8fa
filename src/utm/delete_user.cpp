#include "utm/delete_user.h"

#include <string>
#include <string_view>
#include <utility>

#include "http/url.h"
#include "utm/status.h"

namespace utm_prune::utm {
namespace {

constexpr std::string_view kMayHaveBeenDone = "the appliance may have carried the deletion out";

// A reference is one path segment: anything that could end or alter the segment is escaped,
// '%' included. That alone does not hold it to one object: an empty segment names the
// collection itself, and "." and ".." are dot segments, removed by any URL normaliser on the
// way (escaped as %2E they still are, by servers that decode first). DeleteUser refuses those.
std::string EscapeSegment(std::string_view segment) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(segment.size());
  for (const char c : segment) {
    if (http::IsSegmentChar(c)) {
      out += c;
    } else {
      out += '%';
      const auto byte = static_cast<unsigned char>(c);
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
  return out;
}

}  // namespace

Deletion DeleteUser(const UtmClient& client, std::string_view ref) {
  if (ref.empty() || ref == "." || ref == "..") {
    return Deletion::Refused("not deleted: its reference \"" + std::string(ref) +
                             "\" names no single object");
  }
  auto request = client.NewRequest("DELETE", "api/objects/aaa/user/" + EscapeSegment(ref));
  if (!request) {
    return Deletion::Failed(std::move(request.error()));
  }
  request->headers.emplace_back("X-Restd-Err-Ack: all");
  request->headers.emplace_back("X-Restd-Lock-Override: yes");
  request->note_if_sent = " (" + std::string(kMayHaveBeenDone) + ")";
  // No sink: a success's body, which holds nothing the run uses, is read only as far as any
  // other body (the transport's bound on one), so that an endless one cannot hold the run, and
  // dropped.
  auto response = client.Do(*request);
  if (!response) {
    return Deletion::Failed(std::move(response.error()));
  }
  if (kDeleted.Holds(response->status)) {
    return Deletion::Done();
  }
  if (!response->location.empty()) {
    return Deletion::Refused("not deleted: the appliance redirected the deletion (" +
                             StatusText(response->status, response->reason) + ") to " +
                             response->location);
  }
  // A gateway's 502 or 504 says nothing of what the appliance behind it did.
  const bool gateway = response->status == 502 || response->status == 504;
  std::string text = FailureText(*response);
  if (gateway) {
    text += " (a gateway's answer: " + std::string(kMayHaveBeenDone) + ")";
  }
  return Deletion::Refused(std::move(text));
}

}  // namespace utm_prune::utm
