#include "system.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "http/transport.h"

namespace utm_prune {

std::expected<void, std::string> RealSystem::WriteBytes(std::FILE* stream, std::string_view text) {
  errno = 0;
  const bool whole = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
  if (std::fflush(stream) != 0 || !whole) {
    return std::unexpected(std::string(std::strerror(errno != 0 ? errno : EIO)));
  }
  return {};
}

std::string RealSystem::FileFailure(std::string_view operation, const std::string& path,
                                    std::string_view reason) {
  return std::string(operation) + ' ' + path + ": " + std::string(reason);
}

std::expected<void, std::string> CloseStream(std::FILE* stream) {
  errno = 0;
  if (std::fclose(stream) != 0) {
    return std::unexpected(std::string(std::strerror(errno != 0 ? errno : EIO)));
  }
  return {};
}

std::expected<void, std::string> RealSystem::CloseOutput() { return CloseStream(stdout); }

std::expected<std::unique_ptr<http::Sender>, std::string> RealSystem::OpenTransport() {
  auto transport = http::Transport::Create();
  if (!transport) {
    return std::unexpected(std::move(transport.error()));
  }
  // Moved from the result to the heap, so that the caller owns it as a Sender.
  return std::make_unique<http::Transport>(std::move(*transport));
}

}  // namespace utm_prune
