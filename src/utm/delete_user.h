#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "utm/client.h"

namespace utm_prune::utm {

// What became of one deletion. Only its three makers make one, so that every return names
// its outcome.
class Deletion {
 public:
  enum class Outcome {
    kDone,     // the appliance answered 2xx
    kRefused,  // not deleted, or not known to be: the appliance said no or sent the deletion
               // elsewhere (a redirect the transport does not follow), a gateway answered for it
               // (502, 504), or the reference names no single object and was never sent; `text`
               // says why; the run goes on
    kFailed,   // the request could not be built or carried; `text` says why; the run stops
  };

  static Deletion Done() { return Deletion(Outcome::kDone, {}); }
  static Deletion Refused(std::string text) { return Deletion(Outcome::kRefused, std::move(text)); }
  static Deletion Failed(std::string text) { return Deletion(Outcome::kFailed, std::move(text)); }

  Outcome outcome;
  std::string text;

 private:
  Deletion(Outcome outcome, std::string text) : outcome(outcome), text(std::move(text)) {}
};

// DELETE api/objects/aaa/user/<ref> (ref as one path segment) with X-Restd-Err-Ack "all" and
// X-Restd-Lock-Override "yes" after the client's options. A reference that is empty, "." or ".."
// would address the collection or its parent rather than one user: it is refused unsent. A
// redirect that the transport does not follow is a refusal: "not deleted: the appliance
// redirected the deletion (303 See Other) to <where>". A 502 or 504, a gateway's, is a refusal
// whose text adds that the appliance may have carried the deletion out, as a transport failure
// after the request went out does.
Deletion DeleteUser(const UtmClient& client, std::string_view ref);

}  // namespace utm_prune::utm
