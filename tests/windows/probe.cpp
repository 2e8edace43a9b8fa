// A small program on top of the real system, started by the Windows tests to watch it from
// outside the process. What it does is chosen by UTM_PRUNE_PROBE:
//   hex      each command-line argument, invocation name first, as hex of its UTF-8 bytes;
//   lines    each argument after the invocation name as one line on stdout, then on stderr;
//   console  the same lines on stdout only, then what the console's cells now hold, read back
//            through the console API, as UTF-8 lines in the file UTM_PRUNE_PROBE_SCREEN.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "system.h"

namespace {

using utm_prune::System;

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const unsigned char byte : bytes) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0xF];
  }
  return hex;
}

std::string Utf8(std::wstring_view text) {
  const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), length,
                      nullptr, nullptr);
  return utf8;
}

// The `rows` lines just above the cursor, trailing blanks removed.
int DumpScreen(int rows, const char* path) {
  const HANDLE console = GetStdHandle(STD_OUTPUT_HANDLE);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(console, &info)) {
    std::fprintf(stderr, "standard output is not a console\n");
    return 3;
  }
  std::FILE* file = std::fopen(path, "wb");
  if (file == nullptr) {
    return 4;
  }
  for (int row = info.dwCursorPosition.Y - rows; row < info.dwCursorPosition.Y; ++row) {
    std::wstring cells(static_cast<std::size_t>(info.dwSize.X), L' ');
    DWORD read = 0;
    ReadConsoleOutputCharacterW(console, cells.data(), static_cast<DWORD>(cells.size()),
                                COORD{0, static_cast<SHORT>(row)}, &read);
    cells.resize(read);
    while (!cells.empty() && cells.back() == L' ') {
      cells.pop_back();
    }
    std::fprintf(file, "%s\n", Utf8(cells).c_str());
  }
  std::fclose(file);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  utm_prune::RealSystem system(argc, argv);
  const std::vector<std::string> args = system.Arguments();
  const char* mode_variable = std::getenv("UTM_PRUNE_PROBE");
  const std::string_view mode = mode_variable != nullptr ? mode_variable : "";
  const auto lines = std::span(args).subspan(args.empty() ? 0 : 1);

  if (mode == "hex") {
    for (const std::string& arg : args) {
      (void)system.Write(System::Stream::kOutput, Hex(arg) + "\n");
    }
    return 0;
  }
  if (mode == "lines" || mode == "console") {
    for (const std::string& line : lines) {
      (void)system.Write(System::Stream::kOutput, line + "\n");
    }
    if (mode == "console") {
      const char* screen = std::getenv("UTM_PRUNE_PROBE_SCREEN");
      return screen != nullptr ? DumpScreen(static_cast<int>(lines.size()), screen) : 5;
    }
    for (const std::string& line : lines) {
      (void)system.Write(System::Stream::kError, line + "\n");
    }
    return 0;
  }
  std::fprintf(stderr, "UTM_PRUNE_PROBE: hex, lines or console\n");
  return 64;
}
