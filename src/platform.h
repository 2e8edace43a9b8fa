#pragma once

// The few facts that differ between Windows consoles and everywhere else: one implementation
// per system (platform_posix.cpp, platform_windows.cpp), chosen by the build, beside what they
// share (platform.cpp). Everything the
// tool handles is UTF-8 bytes; this layer converts at the edges only.

#include <cstddef>
#include <cstdio>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace utm_prune::platform {

// The command line as UTF-8 texts, the invocation name first (on Windows, from the wide
// command line rather than argv).
std::vector<std::string> Arguments(int argc, char** argv);

// Overwrites argv[index] from byte `offset` to its end, where the system shows a process's
// arguments to others: on Linux, ps and /proc/PID/cmdline read them from the process's own
// memory. On Windows it does nothing: the command line is kept apart from argv, and stays
// readable by the same user.
void ConcealArgument(int argc, char** argv, std::size_t index, std::size_t offset);

// Gets the standard streams ready, before anything else is opened. Standard input and error, if
// closed, are opened on the null device, so that no file or socket opened later takes their
// number and receives what was meant for them. Fails, with a text to show, when standard output
// is closed (on Windows: has no handle) or the null device cannot be opened.
std::expected<void, std::string> ReadyStandardStreams();

// Writes UTF-8 text to `stream` (stdout or stderr) and flushes it. On a Windows console the text
// is shown as the characters it encodes; anywhere else the bytes go out unchanged. Fails with
// the system's reason when not all of it could be written.
[[nodiscard]] std::expected<void, std::string> Write(std::FILE* stream, std::string_view text);

// The bytes of `text` to `stream`, flushed, as they are: Write where no console is involved.
[[nodiscard]] std::expected<void, std::string> WriteBytes(std::FILE* stream, std::string_view text);

// Write(stream, text + "\n").
[[nodiscard]] inline std::expected<void, std::string> WriteLine(std::FILE* stream,
                                                                std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line += text;
  line += '\n';
  return Write(stream, line);
}

// Flushes and closes `stream`. Some file systems (a network share, a quota) report a failed
// write only then; fails with the system's reason.
[[nodiscard]] std::expected<void, std::string> Close(std::FILE* stream);

// The whole file at a UTF-8 path, as bytes; or "open <path>: <reason>" / "read <path>: <reason>"
// with the system's reason.
std::expected<std::string, std::string> ReadWholeFile(const std::string& path);

}  // namespace utm_prune::platform
