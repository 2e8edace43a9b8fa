// The whole run when memory runs out: one failure line and status 1, never an abort. This
// executable replaces operator new, so that memory runs out on demand without a giant request.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "run.h"
#include "system.h"

namespace {

// While not 0, every request for this many bytes or more fails.
std::size_t refused_from = 0;

}  // namespace

void* operator new(std::size_t size) {
  if (refused_from != 0 && size >= refused_from) {
    throw std::bad_alloc();
  }
  if (void* block = std::malloc(size == 0 ? 1 : size)) {
    return block;
  }
  throw std::bad_alloc();
}
// GCC takes the free() below for a mismatch with operator new, which here is malloc().
#ifdef __GNUC__
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* block) noexcept { std::free(block); }
#ifdef __GNUC__
#pragma GCC diagnostic pop
#endif
void operator delete(void* block, std::size_t) noexcept { ::operator delete(block); }

namespace utm_prune {
namespace {

TEST(Run, OutOfMemoryEndsInOneFailureLineAndStatusOne) {
  // Reading this keep list takes one block of its size. The address cannot make a request, so
  // nothing would reach the network if the list were read after all.
  const auto path = std::filesystem::path(testing::TempDir()) / "large_keep_list.csv";
  std::ofstream(path) << std::string(std::size_t{1} << 20, 'k');
  const std::vector<std::string> args = {"utm-prune", "-token", "t",          "-ip",
                                         "http",      "-path",  path.string()};

  RealSystem system(0, nullptr);  // no argument list of its own to conceal
  testing::internal::CaptureStdout();
  refused_from = std::size_t{1} << 19;
  const int status = utm_prune::Run(args, system);
  refused_from = 0;
  const std::string out = testing::internal::GetCapturedStdout();
  std::filesystem::remove(path);

  EXPECT_EQ(out, "out of memory\n");
  EXPECT_EQ(status, 1);
}

}  // namespace
}  // namespace utm_prune
