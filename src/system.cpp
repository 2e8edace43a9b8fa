#include "system.h"

#include <cstdio>
#include <utility>

#include "http/transport.h"
#include "platform.h"

namespace utm_prune {

std::expected<void, std::string> RealSystem::ReadyStandardStreams() {
  return platform::ReadyStandardStreams();
}

void RealSystem::ConcealArgument(std::size_t index, std::size_t offset) {
  platform::ConcealArgument(argc_, argv_, index, offset);
}

std::expected<void, std::string> RealSystem::Write(Stream stream, std::string_view text) {
  return platform::Write(stream == Stream::kOutput ? stdout : stderr, text);
}

std::expected<void, std::string> RealSystem::CloseOutput() { return platform::Close(stdout); }

std::expected<std::string, std::string> RealSystem::ReadWholeFile(const std::string& path) {
  return platform::ReadWholeFile(path);
}

std::expected<std::unique_ptr<http::Sender>, std::string> RealSystem::OpenTransport() {
  auto transport = http::Transport::Create();
  if (!transport) {
    return std::unexpected(std::move(transport.error()));
  }
  return std::make_unique<http::Transport>(std::move(*transport));
}

}  // namespace utm_prune
