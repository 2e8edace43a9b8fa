#include "platform.h"
namespace utm_prune::platform {
std::vector<std::string> Arguments(int argc, char** argv) { return {argv, argv + argc}; }
void Write(std::FILE* stream, std::string_view text) { std::fwrite(text.data(), 1, text.size(), stream); std::fflush(stream); }
void WriteLine(std::FILE* stream, std::string_view text) { Write(stream, std::string(text) + "\n"); }
std::expected<std::string, std::string> ReadFile(const std::string&) { return std::string(); }
}
