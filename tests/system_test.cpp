// Reading a whole file, closing a stream and concealing an argument, by the real system.
// tests/windows checks the Windows facts.

#include "system.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace utm_prune {
namespace {

class ReadWholeFileTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::path(testing::TempDir()) /
           ("system_test_" +
            std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_;
  RealSystem system_{0, nullptr};  // no argument list of its own
};

TEST_F(ReadWholeFileTest, ReadsEveryByteWhateverTheSize) {
  for (const std::size_t size :
       {std::size_t{0}, std::size_t{1} << 16, (std::size_t{1} << 21) + 3}) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
      bytes[i] = static_cast<char>(i * 7 % 256);
    }
    const auto path = dir_ / std::to_string(size);
    std::ofstream(path, std::ios::binary) << bytes;
    const auto read = system_.ReadWholeFile(path.string());
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, bytes) << size;
  }
}

TEST_F(ReadWholeFileTest, MissingFile) {
  const std::string path = (dir_ / "missing.csv").string();
  const auto read = system_.ReadWholeFile(path);
  ASSERT_FALSE(read.has_value());
#ifdef _WIN32
  // Windows words it in its own way: tests/windows checks that wording.
  EXPECT_TRUE(read.error().starts_with("open " + path + ": ")) << read.error();
#else
  EXPECT_EQ(read.error(), "open " + path + ": No such file or directory");
#endif
}

TEST_F(ReadWholeFileTest, DirectoryOpensButCannotBeRead) {
  const std::string path = dir_.string();
  const auto read = system_.ReadWholeFile(path);
  ASSERT_FALSE(read.has_value());
#ifdef _WIN32
  // Windows refuses to open a directory as a file.
  EXPECT_TRUE(read.error().starts_with("open " + path + ": ")) << read.error();
#else
  EXPECT_EQ(read.error(), "read " + path + ": Is a directory");
#endif
}

TEST_F(ReadWholeFileTest, CloseWritesWhatIsLeftAndSaysWhenItCannot) {
  const std::string path = (dir_ / "out.txt").string();
  std::FILE* good = std::fopen(path.c_str(), "wb");
  ASSERT_NE(good, nullptr);
  std::fputs("ended !\n", good);  // still in the stream's buffer
  EXPECT_TRUE(CloseStream(good).has_value());
  EXPECT_EQ(system_.ReadWholeFile(path), "ended !\n");

#ifndef _WIN32  // Windows' C runtime ends a process that writes to a closed descriptor
  // Its descriptor gone, the stream's last bytes can only fail when it is closed.
  std::FILE* broken = std::fopen(path.c_str(), "wb");
  ASSERT_NE(broken, nullptr);
  std::fputs("ended !\n", broken);
  close(fileno(broken));
  const auto closed = CloseStream(broken);
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error(), "Bad file descriptor");
#endif
}

// The argument list as the system keeps it: the strings back to back, each ended by a NUL.
TEST(ConcealArgument, OverwritesTheTailOfOneArgumentAndNothingElse) {
  char memory[] = "utm-prune\0-token=s3cret\0-ip\0h";
  char* argv[] = {memory, memory + 10, memory + 24, memory + 28, nullptr};
  const std::string before(memory, sizeof memory);
  RealSystem system(4, argv);
  system.ConcealArgument(1, 7);
  system.ConcealArgument(3, 1);  // past the end of "h": nothing
  system.ConcealArgument(9, 0);  // no such argument
  std::string expected = before;
#ifndef _WIN32
  expected.replace(17, 6, "xxxxxx");
#endif
  EXPECT_EQ(std::string(memory, sizeof memory), expected);
}

}  // namespace
}  // namespace utm_prune
