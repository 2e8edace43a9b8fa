/*
 * Drives the whole program in memory: Run gets an argument list and a FakeSystem, whose overrides
 * append what is asked of them to one event list. The tests compare that list whole, so order
 * counts as much as content. Requests pass through a Logged sender, which notes them and lets a
 * FakeSender give the prepared answer. Answers, files and failures must therefore be in place
 * before Run is called. ShouldDelete and ConsoleText are also checked on their own.
 */
#include "run.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command_line.h"
#include "fake_sender.h"

using namespace std::string_view_literals;

namespace utm_prune {
namespace {

using testing_support::FakeSender;
using testing_support::Lost;
using testing_support::Reply;

// A deletion needs both conditions: authentication exactly "remote" and a name outside the set.
// "Remote" and "remote " count as other values, so an unexpected spelling leaves the user in
// place.
TEST(ShouldDelete, OnlyRemoteUsersWhoseNameIsNotKept) {
  // Administrateur is not among these names, yet its row expects the user to stay, so that
  // exception does not depend on the list given.
  const KeepSet keep = MakeKeepSet({"alice", " bob", ""});
  const struct {
    std::string authentication;
    std::string name;
    bool deleted;
  } cases[] = {
      {"remote", "carol", true},   {"remote", "alice", false},
      {"remote", "Alice", true},  // letter case counts
      {"remote", "bob", true},    // " bob" is kept, not "bob"
      {"remote", " bob", false},   {"remote", "Administrateur", false},
      {"remote", "", false},  // the empty name is kept here
      {"local", "carol", false},   {"Remote", "carol", false},
      {"remote ", "carol", false}, {"", "carol", false},
  };
  for (const auto& c : cases) {
    utm::UtmUser user;
    user.authentication = c.authentication;
    user.name = c.name;
    EXPECT_EQ(ShouldDelete(user, keep), c.deleted) << c.authentication << "/" << c.name;
  }
}

TEST(ShouldDelete, AnEmptyNameGoesWhenTheEmptyNameIsNotKept) {
  // The name is left at its default, which the test takes to be empty; with "remote" set, only the
  // keep set can still decide.
  utm::UtmUser user;
  user.authentication = "remote";
  EXPECT_TRUE(ShouldDelete(user, MakeKeepSet({"alice"})));
}

// Newline, return and tab get their short escapes, other control bytes \x and two lowercase hex
// digits. A backslash is not doubled, so the result cannot be turned back: a real newline and a
// typed backslash with n look the same.
TEST(ConsoleText, EscapesControlBytesAndNothingElse) {
  const struct {
    // A view rather than a const char*, so that the row with the sv suffix keeps its NUL; a plain
    // pointer would end that name after "nul".
    std::string_view name;
    std::string_view shown;
  } cases[] = {
      {"plain name", "plain name"},
      {"x\nended !", "x\\nended !"},  // cannot forge the closing line
      {"a\r\tb", "a\\r\\tb"},
      {"\x1b[2J\x1b]0;pwned\x07", "\\x1b[2J\\x1b]0;pwned\\x07"},  // terminal sequences
      {"nul\0byte"sv, "nul\\x00byte"},
      {"\x01\x1f\x7f", "\\x01\\x1f\\x7f"},
      {" ~", " ~"},  // the bytes around the control ranges
      {"Fran\xC3\xA7oise M\xC3\xBCller \xF0\x9F\x98\x80",
       "Fran\xC3\xA7oise M\xC3\xBCller \xF0\x9F\x98\x80"},
      {"\xC2\x85\xFF", "\xC2\x85\xFF"},  // C1 controls and stray bytes are not ASCII controls
      {"back\\slash\\n", "back\\slash\\n"},
      {"", ""},
  };
  for (const auto& c : cases) {
    // PrintToString escapes unprintable bytes, so a failing row does not send its raw terminal
    // sequences to the screen running the tests.
    EXPECT_EQ(ConsoleText(c.name), c.shown) << testing::PrintToString(std::string(c.name));
  }
}

// The run's surroundings, all in memory. `events` is what the run did, in order: "ready",
// "conceal <index> <offset>", "transport", "read <path>", each request as "<METHOD> <url>", each
// write as "out: <text>" or "err: <text>" ("out failed: <text>" for one that could not be written),
// and "close out".
class FakeSystem : public System {
 public:
  std::vector<std::string> events;
  std::optional<std::string> output_closed;  // the failure of ReadyStandardStreams
  std::optional<std::string> no_transport;   // the failure of OpenTransport
  std::optional<std::string> close_fails;    // the failure of CloseOutput
  std::map<std::string, std::string> files;  // the keep lists by path
  // How many writes to standard output still succeed. The default is in effect no limit, and
  // writes to standard error are not counted.
  std::size_t output_writes_left = std::numeric_limits<std::size_t>::max();
  // Lives here and not in the transport, so a test can prepare answers before Run opens one.
  FakeSender sender;

  std::expected<void, std::string> ReadyStandardStreams() override {
    events.emplace_back("ready");
    if (output_closed) {
      return std::unexpected(*output_closed);
    }
    return {};
  }

  void ConcealArgument(std::size_t index, std::size_t offset) override {
    events.push_back("conceal " + std::to_string(index) + " " + std::to_string(offset));
  }

  std::expected<void, std::string> Write(Stream stream, std::string_view text) override {
    // Handled before the count is looked at: the message that standard output cannot be written
    // must still get through when no writes are left.
    if (stream == Stream::kError) {
      events.push_back("err: " + std::string(text));
      return {};
    }
    // The count stays at 0 from here on, so each later write fails too and the unsigned value
    // never wraps. The text is recorded all the same, which shows at what line the run met the
    // failure.
    if (output_writes_left == 0) {
      events.push_back("out failed: " + std::string(text));
      return std::unexpected(std::string("No space left on device"));
    }
    --output_writes_left;
    events.push_back("out: " + std::string(text));
    return {};
  }

  std::expected<void, std::string> CloseOutput() override {
    // Recorded before the outcome is decided, so a failing close leaves the same event as a good
    // one and only what follows tells them apart.
    events.emplace_back("close out");
    if (close_fails) {
      return std::unexpected(*close_fails);
    }
    return {};
  }

  std::expected<std::string, std::string> ReadWholeFile(const std::string& path) override {
    events.push_back("read " + path);
    // Using find keeps a missing file apart from an empty one: a path mapped to "" reads as an
    // empty keep list, an absent path is a failure.
    const auto found = files.find(path);
    if (found == files.end()) {
      return std::unexpected("open " + path + ": No such file or directory");
    }
    return found->second;
  }

  std::expected<std::unique_ptr<http::Sender>, std::string> OpenTransport() override {
    events.emplace_back("transport");
    if (no_transport) {
      return std::unexpected(*no_transport);
    }
    // The sender keeps a reference to this object, so the FakeSystem must outlive whatever Run
    // does with it. Each test declares the system as a local before calling Run.
    return std::make_unique<Logged>(*this);
  }

 private:
  // Notes each request among the events, then lets `sender` answer it.
  class Logged : public http::Sender {
   public:
    explicit Logged(FakeSystem& system) : system_(system) {}
    std::expected<http::Response, std::string> Send(const http::Request& request) override {
      // Noted before the answer is known, so a request that ends in Lost is listed as well.
      system_.events.push_back(request.method + " " + request.url);
      return system_.sender.Send(request);
    }

   private:
    FakeSystem& system_;
  };
};

// The closing slash matters: the tests form a deletion's URL by appending the bare reference.
const std::string kUsers = "https://192.0.2.10:4444/api/objects/aaa/user/";
// The token is the argument at index 2 and stands alone, which is why runs with these arguments
// record "conceal 2 0".
const std::vector<std::string> kArgs = {"utm-prune",  "-token", "t",       "-ip",
                                        "192.0.2.10", "-path",  "keep.csv"};

// Both values go into the JSON as they are, without escaping, so the caller must pass text already
// valid inside a JSON string. "x\\nended !" in C++ puts a backslash and n in the document, which
// the JSON reader turns into a real newline.
std::string Remote(std::string_view ref, std::string_view name) {
  return R"({"_ref": ")" + std::string(ref) + R"(", "name": ")" + std::string(name) +
         R"(", "authentication": "remote"})";
}

TEST(Run, DeletesEachRemoteUserOutsideTheKeepListAfterWritingItsLine) {
  FakeSystem system;
  // The lines end in CR LF: were the CR left on the name, "kim" would not match and that user
  // would be deleted. REF_Nameless stays too, although both lines carry a name.
  system.files["keep.csv"] = "kim\r\nbob\r\n";
  system.sender.Answer(
      "GET", kUsers,
      Reply(200, "[" + Remote("REF_Kim", "kim") + "," + Remote("REF_Rem", "rem") + "," +
                     R"({"_ref": "REF_Lou", "name": "lou", "authentication": "local"},)" +
                     Remote("REF_Adm", "Administrateur") + "," + Remote("REF_T1", "twin") + "," +
                     Remote("REF_Nameless", "") + "," + Remote("REF_T2", "twin") + "," +
                     Remote("REF_Nl", "x\\nended !") + "]"));
  // Four of the eight users go. The two twins share a name and have separate references, so each
  // must be deleted by its own.
  for (const char* ref : {"REF_Rem", "REF_T1", "REF_T2", "REF_Nl"}) {
    system.sender.Answer("DELETE", kUsers + ref, Reply(204));
  }

  EXPECT_EQ(utm_prune::Run(kArgs, system), 0);
  // Each progress line comes before its request, so a deletion that goes wrong has already been
  // announced. The token is concealed before the transport opens, and the keep list is read before
  // the first request.
  EXPECT_EQ(system.events, (std::vector<std::string>{
                               "ready",
                               "conceal 2 0",
                               "transport",
                               "read keep.csv",
                               "GET " + kUsers,
                               "out: Deleting user: rem\n",
                               "DELETE " + kUsers + "REF_Rem",
                               "out: Deleting user: twin\n",
                               "DELETE " + kUsers + "REF_T1",
                               "out: Deleting user: twin\n",
                               "DELETE " + kUsers + "REF_T2",
                               "out: Deleting user: x\\nended !\n",
                               "DELETE " + kUsers + "REF_Nl",
                               "out: ended !\n",
                               "close out",
                           }));
}

// Each case: the surroundings, then what the run did after reading the keep list and asking
// for the collection ("GET"), and its exit status.
TEST(Run, StopsOrGoesOnAsEachFailureRequires) {
  // The reference "." stands in the middle on purpose. Appended to the collection's URL it would,
  // once dot segments are resolved, name the collection itself, so no DELETE for it may appear;
  // REF_B after it shows that the run goes on.
  const std::string users =
      "[" + Remote("REF_A", "a") + "," + Remote(".", "dot") + "," + Remote("REF_B", "b") + "]";
  const std::string get = "GET " + kUsers;
  const std::string delete_a = "DELETE " + kUsers + "REF_A";
  const std::string delete_b = "DELETE " + kUsers + "REF_B";
  // Ends with the text that FakeSystem::Write returns as its failure, so the two must be changed
  // together.
  const std::string unwritten =
      "err: standard output could not be written: No space left on device\n";
  // In this raw string \n is a JSON escape, so the decoded name holds a real newline. The expected
  // line shows it as two characters; printed raw, it would look like a progress line for a user
  // nobody deleted.
  const std::string refusal = R"([{"name": "locked\nDeleting user: nobody", "fatal": 1}])";
  const struct {
    const char* what;
    std::function<void(FakeSystem&)> setup;
    std::vector<std::string> after_get;
    int status;
  } cases[] = {
      {"every deletion done, the reference that names no single object refused unsent",
       [](FakeSystem&) {},
       {"out: Deleting user: a\n", delete_a, "out: Deleting user: dot\n",
        "out: not deleted: its reference \".\" names no single object\n", "out: Deleting user: b\n",
        delete_b, "out: ended !\n", "close out"},
       1},
      {"a refused deletion is reported, shown as a name is, and the run goes on",
       [&](FakeSystem& s) { s.sender.Answer("DELETE", kUsers + "REF_A", Reply(403, refusal)); },
       {"out: Deleting user: a\n", delete_a,
        "out: client do: FATAL error from UTM server: locked\\nDeleting user: nobody\n",
        "out: Deleting user: dot\n",
        "out: not deleted: its reference \".\" names no single object\n", "out: Deleting user: b\n",
        delete_b, "out: ended !\n", "close out"},
       1},
      {"a deletion that cannot be carried stops the run",
       [&](FakeSystem& s) {
         // No answer came at all, unlike the 403 above. Here the run ends without touching "dot"
         // or "b", and without the closing line.
         s.sender.Answer("DELETE", kUsers + "REF_A", Lost("Delete \"x\": connection refused"));
       },
       {"out: Deleting user: a\n", delete_a, "out: Delete \"x\": connection refused\n",
        "close out"},
       1},
      {"a progress line that cannot be written: its request is not sent",
       [](FakeSystem& s) { s.output_writes_left = 0; },
       {"out failed: Deleting user: a\n", unwritten, "close out"},
       1},
      {"a refusal line that cannot be written: nothing more is sent",
       [&](FakeSystem& s) {
         s.sender.Answer("DELETE", kUsers + "REF_A", Reply(403, refusal));
         // The progress line for "a" uses up the one write, so its DELETE still goes out and the
         // refusal is the first line to fail.
         s.output_writes_left = 1;
       },
       {"out: Deleting user: a\n", delete_a,
        "out failed: client do: FATAL error from UTM server: locked\\nDeleting user: nobody\n",
        unwritten, "close out"},
       1},
      {"the closing line that cannot be written: said once, not again when closing",
       [](FakeSystem& s) {
         // The four writes go to the progress lines of "a", "dot" and "b" and the line refusing
         // "."; the closing line is the fifth and fails. The close fails as well, yet the message
         // is expected once.
         s.output_writes_left = 4;
         s.close_fails = "No space left on device";
       },
       {"out: Deleting user: a\n", delete_a, "out: Deleting user: dot\n",
        "out: not deleted: its reference \".\" names no single object\n", "out: Deleting user: b\n",
        delete_b, "out failed: ended !\n", unwritten, "close out"},
       1},
      {"standard output failing only when closed: the run fails, saying so",
       [](FakeSystem& s) {
         // A single deletable user, because the default collection holds "." and would give status
         // 1 by itself. Here nothing but the failed close can cause it.
         s.sender.Answer("GET", kUsers, Reply(200, "[" + Remote("REF_A", "a") + "]"));
         s.close_fails = "Input/output error";
       },
       {"out: Deleting user: a\n", delete_a, "out: ended !\n", "close out",
        "err: standard output could not be written: Input/output error\n"},
       1},
      {"the retrieval fails: its line, no deletion",
       [&](FakeSystem& s) { s.sender.Answer("GET", kUsers, Reply(401)); },
       {"out: client do: error from server: 401 Unauthorized\n", "close out"},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeSystem system;
    system.files["keep.csv"] = "";
    system.sender.Answer("GET", kUsers, Reply(200, users));
    system.sender.Answer("DELETE", kUsers + "REF_A", Reply(204));
    system.sender.Answer("DELETE", kUsers + "REF_B", Reply(204));
    // Called after the defaults, so that a case's answer for the same method and URL takes the
    // place of the one set above. A case that prepares nothing gets three remote users and two
    // deletions that succeed.
    c.setup(system);

    const int status = utm_prune::Run(kArgs, system);

    // These steps are the same for each case, so the table lists only what differs. A case
    // stopping before the GET belongs in the next test.
    std::vector<std::string> expected = {"ready", "conceal 2 0", "transport", "read keep.csv", get};
    expected.insert(expected.end(), c.after_get.begin(), c.after_get.end());
    EXPECT_EQ(system.events, expected);
    EXPECT_EQ(status, c.status);
  }
}

// The event lists are given in full here, as each case stops at a different point, and none
// contains a request. With standard output closed there is not even a "close out"; the other cases
// all end with it.
TEST(Run, StopsBeforeTheNetworkWhenItCannotStart) {
  // Taken from the program rather than written out, so rewording an option does not break these
  // cases. They check where the listing goes, not what it says.
  const std::string listing = OptionListing();
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::function<void(FakeSystem&)> setup;
    // The second number of a conceal event is where the token starts within its argument. In
    // "--token=t2" that is 8, the length of "--token=", and in "t1", an argument of its own, it is
    // 0.
    std::vector<std::string> events;
    // 2 is for a command line that cannot be read; a missing token or address, like the other
    // failures here, gives 1.
    int status;
  } cases[] = {
      {"standard output closed: nothing else is done",
       kArgs,
       [](FakeSystem& s) { s.output_closed = "standard output is closed"; },
       {"ready", "err: standard output is closed: nothing done\n"},
       1},
      {"a command line that cannot be read",
       {"utm-prune", "-x"},
       [](FakeSystem&) {},
       {"ready", "err: flag provided but not defined: -x\nUsage of utm-prune:\n" + listing,
        "close out"},
       2},
      {"no token",
       {"utm-prune", "-ip", "192.0.2.10"},
       [](FakeSystem&) {},
       {"ready", "out: Token de l'API Sophos manquant\n", "err: " + listing, "close out"},
       1},
      {"every token given is concealed as soon as the command line is read, the address checked "
       "after",
       {"utm-prune", "-token", "t1", "--token=t2", "-ip="},
       [](FakeSystem&) {},
       {"ready", "conceal 2 0", "conceal 3 8", "out: IP de l'UTM Sophos manquant\n",
        "err: " + listing, "close out"},
       1},
      {"no transport",
       kArgs,
       [](FakeSystem& s) { s.no_transport = "the HTTPS transport cannot start: out of memory"; },
       {"ready", "conceal 2 0", "transport",
        "out: the HTTPS transport cannot start: out of memory\n", "close out"},
       1},
      {"no keep list",
       kArgs,
       [](FakeSystem& s) { s.files.clear(); },
       {"ready", "conceal 2 0", "transport", "read keep.csv",
        "out: open keep.csv: No such file or directory\n", "close out"},
       1},
      {"a keep list that is not text",
       kArgs,
       [](FakeSystem& s) { s.files["keep.csv"] = "Jos\xE9"; },
       {"ready", "conceal 2 0", "transport", "read keep.csv",
        "out: keep list keep.csv is not UTF-8 text (line 1)\n", "close out"},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeSystem system;
    system.files["keep.csv"] = "";
    // Runs after the empty keep list is in place, so a case can remove or replace it. The text
    // "Jos\xE9" is not UTF-8 because 0xE9 opens a three-byte sequence and nothing follows it.
    c.setup(system);
    EXPECT_EQ(utm_prune::Run(c.args, system), c.status);
    EXPECT_EQ(system.events, c.events);
  }
}

}  // namespace
}  // namespace utm_prune
