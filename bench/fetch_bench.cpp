// Fetching the user collection alone against fetching and decoding it, in the same run, over
// one kept-alive connection to the bench's appliance, through the tool's own client and
// transport:
//
//   fetch_bench HOST TOKEN ROUNDS [MODE...]     (SSL_CERT_FILE names the CA to trust)
//
// Each round makes one request per mode, the modes in a rotating order so that none always
// follows another; a mode's figure is the median of its rounds. Prints one line per request
// (mode, round, seconds, bytes, users) to standard output and the medians to standard error.
//
// Modes:
//   fetch            the request GetUsers makes, without the decoding: the body is only counted
//                    (a tree whose transport keeps the body gets it kept, as GetUsers would)
//   fetch+decode     GetUsers itself: the same request, the body decoded
//
// ROUNDS 1 and one mode measure that mode's peak RSS from outside (GNU time). Builds against
// the tree before the streaming reader too, for the figures before and after.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "http/transport.h"
#include "utm/client.h"
#include "utm/get_users.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace utm_prune;

struct Outcome {
  std::size_t bytes = 0;
  std::size_t users = 0;
};

[[noreturn]] void Die(const std::string& text) {
  std::fprintf(stderr, "fetch_bench: %s\n", text.c_str());
  std::exit(1);
}

// The body's size, whichever way the transport of this tree gives it.
template <typename Request, typename Client>
std::size_t FetchOnly(Request& request, const Client& client) {
  if constexpr (requires { request.body_sink; }) {
    // Take returns nothing in older trees, whether more is wanted in newer ones.
    using Base = std::remove_pointer_t<decltype(request.body_sink)>;
    using Taken = decltype(std::declval<Base&>().Take(std::string_view{}));
    struct Sink : Base {
      Taken Take(std::string_view bytes) noexcept override {
        counted += bytes.size();
        if constexpr (!std::is_void_v<Taken>) {
          return true;
        }
      }
      std::size_t counted = 0;
    } sink;
    request.body_sink = &sink;
    auto response = client.Do(request);
    if (!response) {
      Die(response.error());
    }
    return sink.counted + response->body.size();
  } else {
    auto response = client.Do(request);
    if (!response) {
      Die(response.error());
    }
    std::size_t bytes = 0;
    for (const std::string& piece : response->body) {
      bytes += piece.size();
    }
    return bytes;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    Die("usage: fetch_bench HOST TOKEN ROUNDS [fetch|fetch+decode...]");
  }
  const std::string host = argv[1];
  const std::string token = argv[2];
  const int rounds = std::atoi(argv[3]);
  std::vector<std::string> modes(argv + 4, argv + argc);
  if (modes.empty()) {
    modes = {"fetch", "fetch+decode"};
  }

  auto transport = http::Transport::Create();
  if (!transport) {
    Die(transport.error());
  }
  const auto client = utm::UtmClient::Create(host, token, *transport);

  const auto run = [&](const std::string& mode) -> Outcome {
    if (mode == "fetch") {
      auto request = client.NewRequest("GET", "api/objects/aaa/user/");
      if (!request) {
        Die(request.error());
      }
      return {FetchOnly(*request, client), 0};
    }
    if (mode == "fetch+decode") {
      auto users = utm::GetUsers(client);
      if (!users) {
        Die(users.error());
      }
      return {0, users->size()};
    }
    Die("unknown mode " + mode);
  };

  std::vector<std::vector<double>> seconds(modes.size());
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t k = 0; k < modes.size(); ++k) {
      const std::size_t m = (k + static_cast<std::size_t>(round)) % modes.size();
      const auto start = Clock::now();
      const Outcome outcome = run(modes[m]);
      const double took = std::chrono::duration<double>(Clock::now() - start).count();
      seconds[m].push_back(took);
      std::printf("%s\t%d\t%.6f\t%zu\t%zu\n", modes[m].c_str(), round, took, outcome.bytes,
                  outcome.users);
    }
  }
  for (std::size_t m = 0; m < modes.size(); ++m) {
    std::vector<double>& s = seconds[m];
    std::sort(s.begin(), s.end());
    std::fprintf(stderr, "%-14s median %.4f s (min %.4f, max %.4f, %zu rounds)\n", modes[m].c_str(),
                 s[s.size() / 2], s.front(), s.back(), s.size());
  }
  return 0;
}
