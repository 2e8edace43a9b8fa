#pragma once

// What the run takes from the machine it runs on: its standard streams, its files and its
// network. main gives the run the real ones (RealSystem); tests give it fakes.

#include <cstddef>
#include <cstdio>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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

// The process's own arguments, standard streams and files, and the libcurl transport. What
// differs between Windows and everywhere else has one file per system (system_posix.cpp,
// system_windows.cpp), chosen by the build, beside what they share (system.cpp). Everything the
// tool handles is UTF-8 bytes: the conversions happen here, at the edges.
class RealSystem final : public System {
 public:
  RealSystem(int argc, char** argv) : argc_(argc), argv_(argv) {}

  // The command line as UTF-8 texts, the invocation name first (on Windows, from the wide
  // command line rather than argv).
  std::vector<std::string> Arguments() const;

  // Standard input and error, if closed, are opened on the null device, so that no file or
  // socket opened later takes their number and receives what was meant for them. Fails when
  // standard output is closed (on Windows: has no handle) or the null device cannot be opened.
  std::expected<void, std::string> ReadyStandardStreams() override;

  // On Linux, ps and /proc/PID/cmdline read the arguments from the process's own memory: argv
  // is overwritten there. On Windows it does nothing: the command line is held apart from
  // argv, and stays readable by the same user.
  void ConcealArgument(std::size_t index, std::size_t offset) override;

  // On a Windows console the text is shown as the characters it encodes; anywhere else the
  // bytes go out unchanged.
  [[nodiscard]] std::expected<void, std::string> Write(Stream stream,
                                                       std::string_view text) override;

  [[nodiscard]] std::expected<void, std::string> CloseOutput() override;

  // By a UTF-8 path (on Windows, through the wide API), with the system's own reason.
  std::expected<std::string, std::string> ReadWholeFile(const std::string& path) override;

  std::expected<std::unique_ptr<http::Sender>, std::string> OpenTransport() override;

 private:
  // What both systems' files share (system.cpp): the bytes of `text` to `stream`, flushed, as
  // they are; and the text of a failed file operation, "<operation> <path>: <reason>".
  [[nodiscard]] static std::expected<void, std::string> WriteBytes(std::FILE* stream,
                                                                   std::string_view text);
  static std::string FileFailure(std::string_view operation, const std::string& path,
                                 std::string_view reason);

  int argc_;
  char** argv_;
};

// Flushes and closes `stream`, as CloseOutput does standard output. Some file systems (a network
// share, a quota) report a failed write only then; fails with the system's reason.
[[nodiscard]] std::expected<void, std::string> CloseStream(std::FILE* stream);

}  // namespace utm_prune
