#include "http/reuse.h"

namespace utm_prune::http {

KeptVerdict JudgeKept(KeptPeer peer, int looks) {
  switch (peer) {
    case KeptPeer::kQuiet:
      return KeptVerdict::kSend;
    case KeptPeer::kTalking:
      return looks + 1 < kLooksAtKept ? KeptVerdict::kLookAgain : KeptVerdict::kRetire;
    case KeptPeer::kClosed:
      break;
  }
  return KeptVerdict::kRetire;
}

}  // namespace utm_prune::http
