#include "utm/status.h"

#include <gtest/gtest.h>

#include <string>

namespace utm_prune::utm {
namespace {

TEST(FailureText, FromTheStatusItsReasonAndARefusalsMessages) {
  const struct {
    long status;
    std::string reason;
    std::string body;
    std::string text;
  } cases[] = {
      // The reason as received; the standard one when none came (HTTP/2); the code alone when
      // there is none.
      {401, "", "", "client do: error from server: 401 Unauthorized"},
      {401, "Nope", "", "client do: error from server: 401 Nope"},
      {500, "Backend Gone Fishing", "[]", "client do: error from server: 500 Backend Gone Fishing"},
      {418, "", "", "client do: error from server: 418 I'm a teapot"},
      {511, "", "", "client do: error from server: 511 Network Authentication Required"},
      {599, "", "", "client do: error from server: 599"},
      {302, " two  spaces ", "", "client do: error from server: 302  two  spaces "},
      // A refusal (400 to 422) names the first fatal message, else the first one.
      {401, "", R"([{"name": "first", "fatal": 0}, {"name": "second", "fatal": 1}])",
       "client do: FATAL error from UTM server: second"},
      {400, "", R"([{"name": "only", "fatal": 2}])", "client do: error from UTM server: only"},
      {422, "", R"([{"name": "first", "fatal": -1}, {"name": "second", "fatal": 3}])",
       "client do: error from UTM server: first"},
      {403, "", R"([{"name": "a", "fatal": 1}, {"name": "b", "fatal": 1}])",
       "client do: FATAL error from UTM server: a"},
      {401, "", R"([{"name": "a", "fatal": "1"}])", "client do: error from UTM server: a"},
      {401, "", R"([{"NAME": "shouted", "FATAL": 1}])",
       "client do: FATAL error from UTM server: shouted"},
      {401, "", R"([{"fatal": 0}])", "client do: error from UTM server: "},
      // A refusal without a readable message reads as any other status.
      {401, "", "[]", "client do: error from server: 401 Unauthorized"},
      {401, "", "null", "client do: error from server: 401 Unauthorized"},
      {401, "", "<html>denied</html>", "client do: error from server: 401 Unauthorized"},
      {401, "", R"({"name": "a", "fatal": 1})", "client do: error from server: 401 Unauthorized"},
      {401, "", R"([{"name": "a", "fatal": 1}] x)", "client do: FATAL error from UTM server: a"},
      // A refusal cut short (the transport keeps only its start) is read up to the cut: only the
      // messages whole by then count, unless a syntax fault comes first.
      {401, "", R"([{"name": "a", "fatal": 1})", "client do: FATAL error from UTM server: a"},
      {403, "", R"([{"name": "a", "fatal": 0}, {"name": "b", "fatal": 1)",
       "client do: error from UTM server: a"},
      {403, "", R"([{"name": "a", "fatal": 0}, {"name": "b", "fatal": 1}, {"na)",
       "client do: FATAL error from UTM server: b"},
      {401, "", R"([{"name": "a", "fat)", "client do: error from server: 401 Unauthorized"},
      {401, "", R"([{"name": "a", "fatal": 1}, x {"na)",
       "client do: error from server: 401 Unauthorized"},
      // Outside the refusal range the messages are not read.
      {399, "", R"([{"name": "a", "fatal": 1}])", "client do: error from server: 399"},
      {423, "", R"([{"name": "a", "fatal": 1}])", "client do: error from server: 423 Locked"},
      {500, "", R"([{"name": "a", "fatal": 1}])",
       "client do: error from server: 500 Internal Server Error"},
  };
  for (const auto& c : cases) {
    const http::Response response{c.status, c.reason, c.body, {}};
    EXPECT_EQ(FailureText(response), c.text) << c.status << " " << c.body;
  }
}

}  // namespace
}  // namespace utm_prune::utm
