#include "system.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which they build on.
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <memory>

namespace utm_prune {
namespace {

std::wstring Widen(std::string_view text) {
  if (text.empty()) {
    return {};
  }
  const int size = static_cast<int>(text.size());
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
  return wide;
}

std::string Narrow(std::wstring_view text) {
  if (text.empty()) {
    return {};
  }
  const int size = static_cast<int>(text.size());
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), size, narrow.data(), length, nullptr, nullptr);
  return narrow;
}

// Windows' own wording for an error code, in the system's language, without its line end. The
// C runtime's strerror would give a POSIX-flavoured text for only a handful of the codes.
std::string SystemMessage(DWORD error) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (length == 0 || buffer == nullptr) {
    return "Windows error " + std::to_string(error);
  }
  std::wstring_view text(buffer, length);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
    text.remove_suffix(1);
  }
  std::string message = Narrow(text);
  LocalFree(static_cast<HLOCAL>(buffer));
  return message;
}

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using FileHandle = std::unique_ptr<void, HandleCloser>;

// Writes UTF-16 to a console in pieces that never split a surrogate pair.
std::expected<void, std::string> WriteToConsole(HANDLE console, std::wstring_view text) {
  constexpr std::size_t kPiece = 8192;
  while (!text.empty()) {
    std::size_t count = text.size() < kPiece ? text.size() : kPiece;
    if (count < text.size() && text[count - 1] >= 0xD800 && text[count - 1] <= 0xDBFF) {
      --count;
    }
    DWORD written = 0;
    if (!WriteConsoleW(console, text.data(), static_cast<DWORD>(count), &written, nullptr)) {
      return std::unexpected(SystemMessage(GetLastError()));
    }
    if (written == 0) {
      return std::unexpected(std::string("the console took none of the text"));
    }
    text.remove_prefix(written);
  }
  return {};
}

// Puts a redirected stream in binary mode once, so that "\n" goes out as it is.
void MakeBinary(std::FILE* stream) {
  static bool done[3] = {false, false, false};
  const int descriptor = _fileno(stream);
  if (descriptor < 0) {
    return;
  }
  if (descriptor < 3) {
    if (done[descriptor]) {
      return;
    }
    done[descriptor] = true;
  }
  std::fflush(stream);
  _setmode(descriptor, _O_BINARY);
}

}  // namespace

std::vector<std::string> RealSystem::Arguments() const {
  int count = 0;
  if (wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count); wide != nullptr) {
    std::vector<std::string> arguments;
    arguments.reserve(static_cast<std::size_t>(count));
    for (int index = 0; index < count; ++index) {
      arguments.push_back(Narrow(wide[index]));
    }
    LocalFree(static_cast<HLOCAL>(wide));
    return arguments;
  }
  return {argv_, argv_ + argc_};
}

// Windows holds the command line apart, as UTF-16 in the process's parameters, where the same
// user reads it whatever argv holds.
void RealSystem::ConcealArgument(std::size_t /*index*/, std::size_t /*offset*/) {}

std::expected<void, std::string> RealSystem::ReadyStandardStreams() {
  // Files and sockets are handles here, never the C runtime's descriptors 0 to 2, so nothing can
  // take the place of a missing stream; only a missing standard output matters.
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  if (output == nullptr || output == INVALID_HANDLE_VALUE) {
    return std::unexpected(std::string("standard output is closed"));
  }
  return {};
}

std::expected<void, std::string> RealSystem::Write(Stream stream, std::string_view text) {
  std::FILE* const file = stream == Stream::kOutput ? stdout : stderr;
  const int descriptor = _fileno(file);
  if (descriptor < 0) {
    return std::unexpected(std::string("the stream has no handle"));
  }
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
  DWORD mode = 0;
  if (handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode)) {
    std::fflush(file);
    return WriteToConsole(handle, Widen(text));
  }
  MakeBinary(file);
  return WriteBytes(file, text);
}

// Through the wide API, so that any name a user can type opens, whatever the ANSI code page.
std::expected<std::string, std::string> RealSystem::ReadWholeFile(const std::string& path) {
  const HANDLE opened = CreateFileW(
      Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (opened == INVALID_HANDLE_VALUE) {
    return std::unexpected(FileFailure("open", path, SystemMessage(GetLastError())));
  }
  const FileHandle file(opened);

  // Read straight into the result, growing it when the file is larger than announced.
  std::string data;
  LARGE_INTEGER size{};
  const bool sized = GetFileSizeEx(file.get(), &size) && size.QuadPart > 0;
  data.resize(sized ? static_cast<std::size_t>(size.QuadPart) + 1 : std::size_t{1} << 16);
  std::size_t used = 0;
  while (true) {
    constexpr std::size_t kMostPerCall = std::size_t{1} << 30;  // ReadFile counts in a DWORD
    const std::size_t room = data.size() - used;
    DWORD got = 0;
    if (!::ReadFile(file.get(), data.data() + used,
                    static_cast<DWORD>(room < kMostPerCall ? room : kMostPerCall), &got, nullptr)) {
      return std::unexpected(FileFailure("read", path, SystemMessage(GetLastError())));
    }
    if (got == 0) {
      break;  // end of file
    }
    used += got;
    if (used == data.size()) {
      data.resize(data.size() * 2);
    }
  }
  data.resize(used);
  return data;
}

}  // namespace utm_prune
