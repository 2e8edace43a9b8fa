#pragma once

// What the run takes from the machine it runs on: its standard streams, its files and its
// network. main gives the run the real ones (RealSystem); tests give it fakes.

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "http/sender.h"

namespace utm_prune {

class System {
 public:
  enum class Stream { kOutput, kError };

  virtual ~System() = default;

  // Gets the standard streams ready, before anything else is opened; fails, with a text to
  // show, when standard output is closed.
  virtual std::expected<void, std::string> ReadyStandardStreams() = 0;

  // Overwrites argument `index` of the process's own argument list from byte `offset` to its
  // end, a secret read from it, where the system shows that list to others (ps on Linux).
  virtual void ConcealArgument(std::size_t index, std::size_t offset) = 0;

  // Writes `text` to the stream and flushes it; fails with the system's reason.
  [[nodiscard]] virtual std::expected<void, std::string> Write(Stream stream,
                                                               std::string_view text) = 0;

  // Flushes and closes standard output, after the run's last line: the last write error (a
  // network share's) may only show then. Fails with the system's reason.
  [[nodiscard]] virtual std::expected<void, std::string> CloseOutput() = 0;

  // The whole file at `path`, as bytes; or "open <path>: <reason>" / "read <path>: <reason>".
  virtual std::expected<std::string, std::string> ReadWholeFile(const std::string& path) = 0;

  // The HTTPS transport that carries every request of the run.
  virtual std::expected<std::unique_ptr<http::Sender>, std::string> OpenTransport() = 0;
};

// The process's own arguments, streams and files (the platform layer), and the libcurl
// transport.
class RealSystem final : public System {
 public:
  RealSystem(int argc, char** argv) : argc_(argc), argv_(argv) {}

  std::expected<void, std::string> ReadyStandardStreams() override;
  void ConcealArgument(std::size_t index, std::size_t offset) override;
  [[nodiscard]] std::expected<void, std::string> Write(Stream stream,
                                                       std::string_view text) override;
  [[nodiscard]] std::expected<void, std::string> CloseOutput() override;
  std::expected<std::string, std::string> ReadWholeFile(const std::string& path) override;
  std::expected<std::unique_ptr<http::Sender>, std::string> OpenTransport() override;

 private:
  int argc_;
  char** argv_;
};

}  // namespace utm_prune
