// The two requests through the seam: what goes out, and what each kind of answer becomes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_sender.h"
#include "utm/delete_user.h"
#include "utm/get_users.h"

namespace utm_prune::utm {
namespace {

using testing_support::Answer;
using testing_support::FakeSender;
using testing_support::Lost;
using testing_support::Redirected;
using testing_support::Reply;

// The tests hand UtmClient::Create only the bare host, so the scheme, port 4444 and the path in
// kUsers must come from the code under test. These constants spell out that expected result and
// have to change with it.
const std::string kEndpoint = "https://192.0.2.10:4444/";
const std::string kUsers = kEndpoint + "api/objects/aaa/user/";
// Goes with the token passed to Create in both answer tests; another token there needs another
// value here.
const std::string kAuthorization = "Authorization: Basic dG9rZW46dA==";  // token "t"

// The fatal message comes second on purpose: code that simply took the first would report
// "Permission denied" instead of "Object is read-only". With status 423 the same readable body
// shows that the status alone decides whether messages are read.
constexpr char kTwoMessages[] =
    R"([{"name": "Permission denied", "fatal": 0}, {"name": "Object is read-only", "fatal": 1}])";

TEST(GetUsers, SendsOneGetAndClassifiesTheAnswer) {
  const struct {
    const char* what;
    Answer answer;
    // A null element still counts as a user with an empty name, so [a, null, b] gives three
    // entries, while a body that is null as a whole gives none.
    std::vector<std::string> names;  // the users read, when `failure` is empty
    // Also selects which checks run below. A success status is not enough for an empty value: 204
    // without a body still fails, as there is no JSON to read.
    std::string failure;
  } cases[] = {
      {"200: the collection",
       Reply(200, R"([{"name": "a"}, null, {"name": "b"}])"),
       {"a", "", "b"},
       ""},
      {"203, the last success: null is no user", Reply(203, "null"), {}, ""},
      {"204 with an empty body", Reply(204), {}, "EOF"},
      {"a field of the wrong type",
       Reply(200, R"([{"lastauth_time": "x"}])"),
       {},
       "cannot read string into field lastauth_time of type integer"},
      {"205, just past the success range",
       Reply(205, "[]"),
       {},
       "client do: error from server: 205 Reset Content"},
      {"302 without a Location", Reply(302), {}, "client do: error from server: 302 Found"},
      {"401 with an empty body", Reply(401), {}, "client do: error from server: 401 Unauthorized"},
      {"400, the first refusal: the fatal message",
       Reply(400, kTwoMessages),
       {},
       "client do: FATAL error from UTM server: Object is read-only"},
      {"422, the last refusal, malformed",
       Reply(422, R"([{"name": )"),
       {},
       "client do: error from server: 422 Unprocessable Entity"},
      {"423, past the refusals: messages not read",
       Reply(423, kTwoMessages),
       {},
       "client do: error from server: 423 Locked"},
      {"500 with its own reason",
       Reply(500, "[]", "Backend Gone Fishing"),
       {},
       "client do: error from server: 500 Backend Gone Fishing"},
      {"the transport failed",
       Lost("Get \"" + kUsers + "\": connection refused"),
       {},
       "Get \"" + kUsers + "\": connection refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new sender for each row keeps the requests of earlier rows out of the count.
    FakeSender sender;
    sender.Answer("GET", kUsers, c.answer);
    const auto users = GetUsers(UtmClient::Create("192.0.2.10", "t", sender));

    // Stops here on a wrong count, as indexing an empty list would be undefined. Exactly one
    // request also means no retry after a 500 or a lost connection.
    ASSERT_EQ(sender.requests.size(), 1U);
    EXPECT_EQ(sender.requests[0].method, "GET");
    // Comparing whole vectors fixes the order of the headers and rules out extra ones.
    EXPECT_EQ(sender.requests[0].headers,
              (std::vector<std::string>{"Content-Type: application/json", kAuthorization}));
    if (!c.failure.empty()) {
      // error() may be read only when there are no users; an unexpected success shows up as
      // "(users)" instead.
      EXPECT_EQ(users ? std::string("(users)") : users.error(), c.failure);
      continue;
    }
    ASSERT_TRUE(users.has_value()) << users.error();
    std::vector<std::string> names;
    for (const UtmUser& user : *users) {
      names.push_back(user.name);
    }
    EXPECT_EQ(names, c.names);
  }
}

TEST(GetUsers, ABuildingFailureSendsNothing) {
  FakeSender sender;
  // The space makes the host unusable in a URL. Create itself reports nothing here; the failure
  // surfaces in the result of GetUsers.
  const auto users = GetUsers(UtmClient::Create("a b", "t", sender));
  ASSERT_FALSE(users.has_value());
  // Only the prefix is compared, leaving the details after "parse " free to change.
  EXPECT_TRUE(users.error().starts_with("client do: new request: parse ")) << users.error();
  EXPECT_TRUE(sender.requests.empty());
}

TEST(DeleteUser, SendsOneDeleteAndClassifiesTheAnswer) {
  using Outcome = Deletion::Outcome;
  const std::string url = kUsers + "REF_AaaUseDora";
  const struct {
    const char* what;
    Answer answer;
    Outcome outcome;
    std::string text;
  } cases[] = {
      {"204", Reply(204), Outcome::kDone, ""},
      {"200 with a body, not read", Reply(200, "not json"), Outcome::kDone, ""},
      {"299, the last success", Reply(299), Outcome::kDone, ""},
      {"300", Reply(300), Outcome::kRefused, "client do: error from server: 300 Multiple Choices"},
      {"a redirect not followed", Redirected(303, kUsers), Outcome::kRefused,
       "not deleted: the appliance redirected the deletion (303 See Other) to " + kUsers},
      {"403 with one message", Reply(403, R"([{"name": "Object is locked", "fatal": 2}])"),
       Outcome::kRefused, "client do: error from UTM server: Object is locked"},
      {"404 with an empty body", Reply(404), Outcome::kRefused,
       "client do: error from server: 404 Not Found"},
      {"423 with messages, not read", Reply(423, kTwoMessages), Outcome::kRefused,
       "client do: error from server: 423 Locked"},
      {"500", Reply(500), Outcome::kRefused,
       "client do: error from server: 500 Internal Server Error"},
      // A gateway's answer says nothing of what the appliance behind it did.
      {"502 from a gateway", Reply(502), Outcome::kRefused,
       "client do: error from server: 502 Bad Gateway (a gateway's answer: the appliance may "
       "have carried the deletion out)"},
      {"504 from a gateway, its own reason", Reply(504, "", "Gateway Time-out"), Outcome::kRefused,
       "client do: error from server: 504 Gateway Time-out (a gateway's answer: the appliance "
       "may have carried the deletion out)"},
      {"503, which no gateway needs to have sent", Reply(503), Outcome::kRefused,
       "client do: error from server: 503 Service Unavailable"},
      {"the transport failed", Lost("Delete \"" + url + "\": connection lost before the answer"),
       Outcome::kFailed, "Delete \"" + url + "\": connection lost before the answer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeSender sender;
    sender.Answer("DELETE", url, c.answer);
    const Deletion deletion =
        DeleteUser(UtmClient::Create("192.0.2.10", "t", sender), "REF_AaaUseDora");

    EXPECT_EQ(deletion.outcome, c.outcome);
    EXPECT_EQ(deletion.text, c.text);
    ASSERT_EQ(sender.requests.size(), 1U);
    EXPECT_EQ(sender.requests[0].method, "DELETE");
    EXPECT_EQ(sender.requests[0].headers,
              (std::vector<std::string>{"Content-Type: application/json", kAuthorization,
                                        "X-Restd-Err-Ack: all", "X-Restd-Lock-Override: yes"}));
  }
}

TEST(DeleteUser, AFailureOnceTheDeletionMayHaveArrivedSaysItMayHaveBeenCarriedOut) {
  const std::string url = kUsers + "REF_AaaUseDora";
  const std::string lost = "Delete \"" + url + "\": the connection was lost before the answer";
  FakeSender sender;
  sender.Answer("DELETE", url, testing_support::LostAfterSending{lost});
  const Deletion deletion =
      DeleteUser(UtmClient::Create("192.0.2.10", "t", sender), "REF_AaaUseDora");
  EXPECT_EQ(deletion.outcome, Deletion::Outcome::kFailed);
  EXPECT_EQ(deletion.text, lost + " (the appliance may have carried the deletion out)");

  // A retrieval has no such note: nothing is done by a GET.
  FakeSender get_sender;
  get_sender.Answer("GET", kUsers, testing_support::LostAfterSending{"Get: lost"});
  const auto users = GetUsers(UtmClient::Create("192.0.2.10", "t", get_sender));
  EXPECT_EQ(users ? std::string("(users)") : users.error(), "Get: lost");
}

// An empty, "." or ".." segment would resolve to the collection or its parent, so these three are
// refused. Longer runs of dots are ordinary names. A slash becomes %2F, which keeps "a/../b" in
// one segment, and a percent sign becomes %25, so "%2e%2e" goes out as "%252e%252e" and decodes
// once to the literal reference, not to "..".
TEST(DeleteUser, SendsTheReferenceAsOneSegmentAndNeverOneThatNamesNoSingleObject) {
  const struct {
    std::string ref;
    std::string url;  // empty: refused unsent
  } cases[] = {
      {"", ""},  // a missing reference reads as empty too
      {".", ""},
      {"..", ""},
      {"REF_AaaUseDora", kUsers + "REF_AaaUseDora"},
      {"...", kUsers + "..."},
      {".a", kUsers + ".a"},
      {"a..", kUsers + "a.."},
      {"a/../b", kUsers + "a%2F..%2Fb"},
      {"../", kUsers + "..%2F"},
      {"%2e%2e", kUsers + "%252e%252e"},
      {"a b?c#d", kUsers + "a%20b%3Fc%23d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ref);
    FakeSender sender;
    // A refused reference gets no answer registered, since nothing should be sent.
    if (!c.url.empty()) {
      sender.Answer("DELETE", c.url, Reply(204));
    }
    const Deletion deletion = DeleteUser(UtmClient::Create("192.0.2.10", "t", sender), c.ref);
    if (c.url.empty()) {
      EXPECT_TRUE(sender.requests.empty());
      EXPECT_EQ(deletion.outcome, Deletion::Outcome::kRefused);
      EXPECT_EQ(deletion.text,
                "not deleted: its reference \"" + c.ref + "\" names no single object");
    } else {
      ASSERT_EQ(sender.requests.size(), 1U);
      // Compares the escaped form: in "a b?c#d" the "?" and "#" must go out as %3F and %23, or
      // they would start a query and a fragment and cut the reference short.
      EXPECT_EQ(sender.requests[0].url, c.url);
      EXPECT_EQ(deletion.outcome, Deletion::Outcome::kDone);
    }
  }
}

}  // namespace
}  // namespace utm_prune::utm
