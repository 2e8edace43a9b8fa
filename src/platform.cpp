#include "platform.h"

#include <cerrno>
#include <cstring>
#include <cwchar>
#include <memory>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace utm_prune::platform {
namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::string Failure(std::string_view operation, const std::string& path, int error) {
  std::string text(operation);
  text += ' ';
  text += path;
  text += ": ";
  text += std::strerror(error);
  return text;
}

#ifdef _WIN32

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

std::string Narrow(const wchar_t* text) {
  const int size = static_cast<int>(std::wcslen(text));
  if (size == 0) {
    return {};
  }
  const int length = WideCharToMultiByte(CP_UTF8, 0, text, size, nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, size, narrow.data(), length, nullptr, nullptr);
  return narrow;
}

// Writes UTF-16 to a console in pieces that never split a surrogate pair.
void WriteToConsole(HANDLE console, std::wstring_view text) {
  constexpr std::size_t kPiece = 8192;
  while (!text.empty()) {
    std::size_t count = text.size() < kPiece ? text.size() : kPiece;
    if (count < text.size() && text[count - 1] >= 0xD800 && text[count - 1] <= 0xDBFF) {
      --count;
    }
    DWORD written = 0;
    if (!WriteConsoleW(console, text.data(), static_cast<DWORD>(count), &written, nullptr) ||
        written == 0) {
      return;
    }
    text.remove_prefix(written);
  }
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

#endif

// The size of a regular file, as a hint for the buffer; 0 when unknown.
std::size_t SizeHint(std::FILE* file) {
#ifdef _WIN32
  struct _stat64 info {};
  if (_fstat64(_fileno(file), &info) == 0 && (info.st_mode & _S_IFMT) == _S_IFREG &&
      info.st_size > 0) {
    return static_cast<std::size_t>(info.st_size);
  }
#else
  struct stat info {};
  if (fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    return static_cast<std::size_t>(info.st_size);
  }
#endif
  return 0;
}

}  // namespace

std::vector<std::string> Arguments(int argc, char** argv) {
#ifdef _WIN32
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
#endif
  return {argv, argv + argc};
}

void Write(std::FILE* stream, std::string_view text) {
#ifdef _WIN32
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  DWORD mode = 0;
  if (handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode)) {
    std::fflush(stream);
    WriteToConsole(handle, Widen(text));
    return;
  }
  MakeBinary(stream);
#endif
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

void WriteLine(std::FILE* stream, std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line += text;
  line += '\n';
  Write(stream, line);
}

std::expected<std::string, std::string> ReadFile(const std::string& path) {
  errno = 0;
#ifdef _WIN32
  const File file(_wfopen(Widen(path).c_str(), L"rb"));
#else
  const File file(std::fopen(path.c_str(), "rb"));
#endif
  if (!file) {
    return std::unexpected(Failure("open", path, errno != 0 ? errno : ENOENT));
  }

  // Read straight into the result, growing it when the file is larger than announced.
  std::string data;
  const std::size_t hint = SizeHint(file.get());
  data.resize(hint > 0 ? hint + 1 : std::size_t{1} << 16);
  std::size_t used = 0;
  while (true) {
    errno = 0;
    used += std::fread(data.data() + used, 1, data.size() - used, file.get());
    if (used < data.size()) {
      if (std::ferror(file.get()) != 0) {
        return std::unexpected(Failure("read", path, errno != 0 ? errno : EIO));
      }
      break;  // end of file
    }
    data.resize(data.size() * 2);
  }
  data.resize(used);
  return data;
}

}  // namespace utm_prune::platform
