#pragma once

// The few facts that differ between Windows consoles and everywhere else. Everything the tool
// handles is UTF-8 bytes; this file converts at the edges only.

#include <cstdio>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace utm_prune::platform {

// The command line as UTF-8 texts, the invocation name first (on Windows, from the wide
// command line rather than argv).
std::vector<std::string> Arguments(int argc, char** argv);

// Writes UTF-8 text to `stream` (stdout or stderr) and flushes it. On a Windows console the text
// is shown as the characters it encodes; anywhere else the bytes go out unchanged.
void Write(std::FILE* stream, std::string_view text);

// Write(stream, text + "\n").
void WriteLine(std::FILE* stream, std::string_view text);

// The whole file at a UTF-8 path, as bytes; or "open <path>: <reason>" / "read <path>: <reason>"
// with the system's reason.
std::expected<std::string, std::string> ReadFile(const std::string& path);

}  // namespace utm_prune::platform
