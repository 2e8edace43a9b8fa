/*
 * Writes and closes C streams, turning a failure into the system's reason, or EIO's text when
 * errno stayed zero.
 */
#include "platform.h"

#include <cerrno>
#include <cstring>

namespace utm_prune::platform {

std::expected<void, std::string> WriteBytes(std::FILE* stream, std::string_view text) {
  errno = 0;
  const bool whole = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
  // The flush comes first in the test, so it runs even after a short write.
  if (std::fflush(stream) != 0 || !whole) {
    return std::unexpected(std::string(std::strerror(errno != 0 ? errno : EIO)));
  }
  return {};
}

std::expected<void, std::string> Close(std::FILE* stream) {
  errno = 0;
  if (std::fclose(stream) != 0) {
    return std::unexpected(std::string(std::strerror(errno != 0 ? errno : EIO)));
  }
  return {};
}

}  // namespace utm_prune::platform
