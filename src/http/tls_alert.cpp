/*
 * Hops from record header to record header, judging each by type and length alone, so nothing is
 * decrypted.
 */
#include "http/tls_alert.h"

#include <cstddef>

namespace utm_prune::http {

bool HoldsAlert(std::string_view bytes) {
  constexpr unsigned char kAlert = 21;
  constexpr unsigned char kApplicationData = 23;
  constexpr std::size_t kHeader = 5;                // type, version, length
  constexpr std::size_t kSealedAlert = 2 + 1 + 16;  // alert, inner type, tag
  for (std::size_t at = 0; at + kHeader <= bytes.size();) {
    const auto type = static_cast<unsigned char>(bytes[at]);
    // Big-endian: bytes 0x01, 0x2C give 300, putting the next header 305 bytes on.
    const std::size_t length = std::size_t{static_cast<unsigned char>(bytes[at + 3])} << 8 |
                               static_cast<unsigned char>(bytes[at + 4]);
    if (type == kAlert || (type == kApplicationData && length == kSealedAlert)) {
      return true;
    }
    // Advances at least five bytes even for a zero length, so the loop ends; a cut-short record
    // takes `at` past the end.
    at += kHeader + length;
  }
  return false;
}

}  // namespace utm_prune::http
