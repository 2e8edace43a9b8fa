// The Windows facts of the real system, checked on Windows itself or under Wine: the UTF-16
// command line handed on as UTF-8, raw UTF-8 on redirected output, the keep list opened through
// the wide API with Windows' own failure wording, and utm-prune.exe's start-up paths.

#include "system.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "keep_list.h"

namespace {

namespace fs = std::filesystem;
using utm_prune::RealSystem;

std::string Utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

std::wstring Wide(std::string_view utf8) {
  const int length =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
  return wide;
}

// What Windows (or Wine) says for `code`, as a Windows user reads it.
std::string SystemWording(DWORD code) {
  wchar_t text[512] = {};
  DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                code, 0, text, 512, nullptr);
  while (length > 0 && (text[length - 1] == L'\r' || text[length - 1] == L'\n')) {
    --length;
  }
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), utf8.data(), size, nullptr,
                      nullptr);
  return utf8;
}

fs::path ExecutableDirectory() {
  std::wstring path(MAX_PATH, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return fs::path(path).parent_path();
}

// A fresh directory whose own name needs more than the ANSI code page.
class WindowsFiles : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           (L"utm-prune \u0141\u00f3d\u017a \u00e9t\u00e9 " +
            Wide(testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path Write(const std::wstring& name, const std::string& bytes) const {
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  fs::path dir_;
};

TEST_F(WindowsFiles, AccentedPathIsOpenedAndReadAsBytes) {
  // CR LF stays, and so does Ctrl-Z, where a text-mode read would stop.
  const std::string bytes = "J\u00e9r\u00f4me\r\n\u0141ukasz\r\n\x1A\r\nzo\u00eb";
  const fs::path path = Write(L"comptes \u00e9\u0151\u4e2d.csv", bytes);

  const auto read = RealSystem(0, nullptr).ReadWholeFile(Utf8(path));
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read, bytes);

  const auto keep = utm_prune::ReadKeepList(*read, Utf8(path));
  ASSERT_TRUE(keep.has_value()) << keep.error();
  EXPECT_TRUE(keep->contains("\u0141ukasz"));
  EXPECT_TRUE(keep->contains("zo\u00eb"));
}

TEST_F(WindowsFiles, OpenFailureIsWordedByWindows) {
  const struct {
    fs::path path;
    DWORD code;
  } cases[] = {
      {dir_ / L"absent \u00e9.csv", ERROR_FILE_NOT_FOUND},
      {dir_ / L"absent \u0141" / L"comptes.csv", ERROR_PATH_NOT_FOUND},
      {dir_, ERROR_ACCESS_DENIED},  // a directory cannot be opened as a file
  };
  for (const auto& c : cases) {
    const std::string path = Utf8(c.path);
    const auto read = RealSystem(0, nullptr).ReadWholeFile(path);
    ASSERT_FALSE(read.has_value()) << path;
    EXPECT_EQ(read.error(), "open " + path + ": " + SystemWording(c.code));
    EXPECT_EQ(read.error().find_first_of("\r\n"), std::string::npos);
  }
}

// --- Processes ---------------------------------------------------------------------------------

struct Finished {
  DWORD status = 0;
  std::string out;
  std::string err;
};

struct Launch {
  std::wstring program;                   // the file name of an executable beside this one
  std::wstring command_line;              // exactly as a console passes it, invocation name first
  std::wstring probe_mode{};              // UTM_PRUNE_PROBE
  std::optional<fs::path> stdout_file{};  // standard output to this file rather than a pipe
  fs::path directory = fs::temp_directory_path();
};

class Pipe {
 public:
  Pipe() {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    CreatePipe(&read_, &write_, &inherit, 0);
    SetHandleInformation(read_, HANDLE_FLAG_INHERIT, 0);
  }
  ~Pipe() {
    CloseWriteEnd();
    if (read_ != nullptr) {
      CloseHandle(read_);
    }
  }
  HANDLE write_end() const { return write_; }
  void CloseWriteEnd() {
    if (write_ != nullptr) {
      CloseHandle(write_);
    }
    write_ = nullptr;
  }
  std::string ReadAll() {
    std::string bytes;
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(read_, buffer, sizeof buffer, &got, nullptr) && got > 0) {
      bytes.append(buffer, got);
    }
    return bytes;
  }

 private:
  HANDLE read_ = nullptr;
  HANDLE write_ = nullptr;
};

Finished Start(const Launch& launch) {
  SetEnvironmentVariableW(L"UTM_PRUNE_PROBE",
                          launch.probe_mode.empty() ? nullptr : launch.probe_mode.c_str());
  Pipe out;
  Pipe err;
  HANDLE file = INVALID_HANDLE_VALUE;
  if (launch.stdout_file) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    file = CreateFileW(launch.stdout_file->c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = launch.stdout_file ? file : out.write_end();
  startup.hStdError = err.write_end();

  const std::wstring program = (ExecutableDirectory() / launch.program).wstring();
  std::wstring command_line = launch.command_line;
  PROCESS_INFORMATION process{};
  Finished finished;
  if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                      CREATE_NO_WINDOW, nullptr, launch.directory.c_str(), &startup, &process)) {
    ADD_FAILURE() << "cannot start " << Utf8(program) << ": " << SystemWording(GetLastError());
    return finished;
  }
  out.CloseWriteEnd();
  err.CloseWriteEnd();
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
  }
  std::thread err_reader([&] { finished.err = err.ReadAll(); });
  finished.out = out.ReadAll();
  err_reader.join();
  WaitForSingleObject(process.hProcess, INFINITE);
  GetExitCodeProcess(process.hProcess, &finished.status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return finished;
}

std::string HexLine(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const unsigned char byte : bytes) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0xF];
  }
  return hex + "\n";
}

TEST(WindowsCommandLine, ArgumentsArriveAsUtf8) {
  // Characters outside the ANSI code page (1252 on a Western system), one outside the BMP, an
  // empty argument, and a quoted one with spaces.
  const Finished run = Start({
      .program = L"windows_probe.exe",
      .command_line = L"\u00e9lagueur -path \"C:\\Donn\u00e9es\\comptes \u0141\u00f3d\u017a.csv\" "
                      L"-token j\u00e9ton\u20ac\U0001D11E \"\"",
      .probe_mode = L"hex",
  });
  EXPECT_EQ(run.status, 0U) << run.err;
  EXPECT_EQ(run.out, HexLine("\u00e9lagueur") + HexLine("-path") +
                         HexLine("C:\\Donn\u00e9es\\comptes \u0141\u00f3d\u017a.csv") +
                         HexLine("-token") + HexLine("j\u00e9ton\u20ac\U0001D11E") + HexLine(""));
}

class WindowsOutput : public WindowsFiles {};

TEST_F(WindowsOutput, RedirectedOutputIsTheUtf8BytesUnchanged) {
  const std::wstring command_line =
      L"probe \"Deleting user: J\u00e9r\u00f4me \u0141\u00f3d\u017a\" "
      L"\"ended !\"";
  const std::string expected =
      "Deleting user: J\u00e9r\u00f4me \u0141\u00f3d\u017a\n"
      "ended !\n";

  const Finished piped = Start({L"windows_probe.exe", command_line, L"lines"});
  EXPECT_EQ(piped.status, 0U);
  EXPECT_EQ(piped.out, expected);
  EXPECT_EQ(piped.err, expected);

  const fs::path file = dir_ / L"sortie \u00e9.txt";
  const Finished filed = Start({L"windows_probe.exe", command_line, L"lines", file});
  EXPECT_EQ(filed.status, 0U);
  std::ifstream written(file, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), expected);
}

// A process started without a standard output handle has nowhere to record its run. (Wine gives
// such a child a handle all the same, so the missing handle is made here, in this process.)
TEST(WindowsStandardStreams, NoStandardOutputHandleCountsAsClosed) {
  RealSystem system(0, nullptr);
  EXPECT_TRUE(system.ReadyStandardStreams().has_value());
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  for (const HANDLE missing : {HANDLE{nullptr}, INVALID_HANDLE_VALUE}) {
    SetStdHandle(STD_OUTPUT_HANDLE, missing);
    const auto ready = system.ReadyStandardStreams();
    SetStdHandle(STD_OUTPUT_HANDLE, output);
    ASSERT_FALSE(ready.has_value());
    EXPECT_EQ(ready.error(), "standard output is closed");
  }
}

// utm-prune.exe itself, up to the network (the end-to-end suite takes it further).
class UtmPrune : public WindowsFiles {
 protected:
  Finished Prune(const std::wstring& command_line) {
    return Start({.program = L"utm-prune.exe", .command_line = command_line, .directory = dir_});
  }
};

TEST_F(UtmPrune, StartUpPathsAndExitStatuses) {
  const struct {
    std::wstring command_line;
    DWORD status;
    std::string out;
    std::string err_start;
  } cases[] = {
      {L"utm-prune -h", 0, "", "Usage of utm-prune:\n  -ip string\n"},
      {L"utm-prune", 1, "Token de l'API Sophos manquant\n", "  -ip string\n"},
      {L"utm-prune -token t", 1, "IP de l'UTM Sophos manquant\n", "  -ip string\n"},
      {L"utm-prune -x", 2, "", "flag provided but not defined: -x\nUsage of utm-prune:\n"},
      // The invocation name as typed, accents included, not the module's path.
      {L"\"C:\\Outils \u00e9t\u00e9\\utm-prune.exe\" -ip", 2, "",
       "flag needs an argument: -ip\nUsage of C:\\Outils \u00e9t\u00e9\\utm-prune.exe:\n"},
      {L"utm-prune -token t -ip 127.0.0.1 -path \"absent \u0141\u00f3d\u017a.csv\"", 1,
       "open absent \u0141\u00f3d\u017a.csv: " + SystemWording(ERROR_FILE_NOT_FOUND) + "\n", ""},
  };
  for (const auto& c : cases) {
    const Finished run = Prune(c.command_line);
    const std::string label = Utf8(c.command_line);
    EXPECT_EQ(run.status, c.status) << label;
    EXPECT_EQ(run.out, c.out) << label;
    EXPECT_TRUE(run.err.starts_with(c.err_start)) << label << "\n" << run.err;
  }
}

}  // namespace
