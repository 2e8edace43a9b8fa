#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform.h"

namespace utm_prune::platform {
namespace {

std::string Failure(std::string_view operation, const std::string& path, std::string_view reason) {
  return std::string(operation) + ' ' + path + ": " + std::string(reason);
}

bool IsOpen(int descriptor) { return fcntl(descriptor, F_GETFD) != -1 || errno != EBADF; }

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The size of a regular file, as a hint for the buffer; 0 when unknown.
std::size_t SizeHint(std::FILE* file) {
  struct stat info {};
  if (fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    return static_cast<std::size_t>(info.st_size);
  }
  return 0;
}

}  // namespace

std::vector<std::string> Arguments(int argc, char** argv) { return {argv, argv + argc}; }

void ConcealArgument(int argc, char** argv, std::size_t index, std::size_t offset) {
  if (index >= static_cast<std::size_t>(argc) || argv[index] == nullptr) {
    return;
  }
  const std::size_t length = std::strlen(argv[index]);
  if (offset < length) {
    std::memset(argv[index] + offset, 'x', length - offset);
  }
}

std::expected<void, std::string> ReadyStandardStreams() {
  for (const int descriptor : {STDIN_FILENO, STDERR_FILENO}) {
    if (IsOpen(descriptor)) {
      continue;
    }
    // open() gives the lowest free number, which is not always this one (1 may be free too).
    const int null = open("/dev/null", O_RDWR);
    if (null < 0 || (null != descriptor && dup2(null, descriptor) < 0)) {
      return std::unexpected(Failure("open", "/dev/null", std::strerror(errno)));
    }
    if (null != descriptor) {
      close(null);
    }
  }
  if (!IsOpen(STDOUT_FILENO)) {
    return std::unexpected(std::string("standard output is closed"));
  }
  return {};
}

std::expected<void, std::string> Write(std::FILE* stream, std::string_view text) {
  return WriteBytes(stream, text);
}

std::expected<std::string, std::string> ReadWholeFile(const std::string& path) {
  errno = 0;
  const File file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    return std::unexpected(Failure("open", path, std::strerror(errno != 0 ? errno : ENOENT)));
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
        return std::unexpected(Failure("read", path, std::strerror(errno != 0 ? errno : EIO)));
      }
      break;  // end of file
    }
    data.resize(data.size() * 2);
  }
  data.resize(used);
  return data;
}

}  // namespace utm_prune::platform
