#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "system.h"

namespace utm_prune {
namespace {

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

std::vector<std::string> RealSystem::Arguments() const { return {argv_, argv_ + argc_}; }

void RealSystem::ConcealArgument(std::size_t index, std::size_t offset) {
  if (index >= static_cast<std::size_t>(argc_) || argv_[index] == nullptr) {
    return;
  }
  const std::size_t length = std::strlen(argv_[index]);
  if (offset < length) {
    std::memset(argv_[index] + offset, 'x', length - offset);
  }
}

std::expected<void, std::string> RealSystem::ReadyStandardStreams() {
  for (const int descriptor : {STDIN_FILENO, STDERR_FILENO}) {
    if (IsOpen(descriptor)) {
      continue;
    }
    // open() gives the lowest free number, which is not always this one (1 may be free too).
    const int null = open("/dev/null", O_RDWR);
    if (null < 0 || (null != descriptor && dup2(null, descriptor) < 0)) {
      return std::unexpected(FileFailure("open", "/dev/null", std::strerror(errno)));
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

std::expected<void, std::string> RealSystem::Write(Stream stream, std::string_view text) {
  return WriteBytes(stream == Stream::kOutput ? stdout : stderr, text);
}

std::expected<std::string, std::string> RealSystem::ReadWholeFile(const std::string& path) {
  errno = 0;
  const File file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    return std::unexpected(FileFailure("open", path, std::strerror(errno != 0 ? errno : ENOENT)));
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
        return std::unexpected(FileFailure("read", path, std::strerror(errno != 0 ? errno : EIO)));
      }
      break;  // end of file
    }
    data.resize(data.size() * 2);
  }
  data.resize(used);
  return data;
}

}  // namespace utm_prune
