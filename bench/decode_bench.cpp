// Decoding the user collection in memory, each body as the transport hands it over:
//
//   decode_bench [--benchmark_...] users.json...     (bench/gen.py writes them)
//
// Prints MB/s (of body) and the time a user; and, for the streaming reader, the time of one
// element of 20 MiB (white space inside it, or a `comment` that long), which a reader that
// holds an unfinished element and reads it again as it grows takes seconds over. Built in a tree
// with the streaming reader (UserReader), the body is fed in pieces of 16 kB, libcurl's largest
// write; built in the tree before it (DecodeUsers, nlohmann's SAX reader), the body is given in
// pieces of 1 MiB, kept whole until decoded, as that transport kept it. The benchmark's name says
// which.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "utm/records.h"

namespace {

using namespace utm_prune;

void Report(benchmark::State& state, std::size_t bytes, std::size_t users) {
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
  state.counters["users"] = static_cast<double>(users);
  state.counters["per_user"] =
      benchmark::Counter(static_cast<double>(users), benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}

// The users of `body`, by the reader of this tree.
auto Decode(benchmark::State& state, const std::string& body) {
#ifdef UTM_PRUNE_STREAMING_READER
  (void)state;
  constexpr std::size_t kPiece = 16 * 1024;
  utm::UserReader reader;
  for (std::size_t at = 0; at < body.size(); at += kPiece) {
    reader.Feed(std::string_view(body).substr(at, kPiece));
  }
  return reader.Finish();
#else
  state.PauseTiming();
  http::Body pieces;
  for (std::size_t at = 0; at < body.size(); at += std::size_t{1} << 20) {
    pieces.emplace_back(body.substr(at, std::size_t{1} << 20));
  }
  state.ResumeTiming();
  return utm::DecodeUsers(std::move(pieces));
#endif
}

void DecodeUsers(benchmark::State& state, const std::string& body) {
  std::size_t users = 0;
  for (auto _ : state) {
    auto decoded = Decode(state, body);
    if (!decoded) {
      state.SkipWithError(decoded.error().c_str());
    }
    users = decoded ? decoded->size() : 0;
    benchmark::DoNotOptimize(decoded);
  }
  Report(state, body.size(), users);
}

#ifdef UTM_PRUNE_STREAMING_READER
constexpr const char* kReader = "stream (UserReader)";

// One user whose element holds `size` bytes of `fill` where `head` ends.
std::string LargeElement(std::string_view head, char fill, std::string_view tail) {
  constexpr std::size_t kSize = std::size_t{20} << 20;
  std::string body(head);
  body.append(kSize, fill);
  body += tail;
  return body;
}
#else
constexpr const char* kReader = "nlohmann SAX (DecodeUsers, before)";
#endif

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  static std::vector<std::string>
      bodies;  // kept for the benchmarks that refer to them: never moved
  bodies.reserve(static_cast<std::size_t>(argc) + 2);
  for (int i = 1; i < argc; ++i) {
    std::ifstream file(argv[i], std::ios::binary);
    if (!file) {
      std::fprintf(stderr, "decode_bench: cannot read %s\n", argv[i]);
      return 1;
    }
    const std::string& body =
        bodies.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    benchmark::RegisterBenchmark((std::string(kReader) + "/" + argv[i]).c_str(), DecodeUsers, body)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
#ifdef UTM_PRUNE_STREAMING_READER
  if (!bodies.empty()) {
    const std::string& spaces = bodies.emplace_back(LargeElement(
        R"([{"_ref": "REF_a", )", ' ', R"("authentication": "remote", "name": "a"}])"));
    benchmark::RegisterBenchmark("one element, 20 MiB of white space in it/1 user", DecodeUsers, spaces)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    const std::string& comment = bodies.emplace_back(
        LargeElement(R"([{"_ref": "REF_a", "comment": ")", 'x', R"(", "name": "a"}])"));
    benchmark::RegisterBenchmark("one element, a comment of 20 MiB/1 user", DecodeUsers, comment)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
#endif
  if (bodies.empty()) {
    std::fprintf(stderr, "usage: decode_bench [--benchmark_...] users.json...\n");
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
