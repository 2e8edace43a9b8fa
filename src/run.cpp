#include "run.h"

#include <new>
#include <string_view>
#include <utility>

#include "command_line.h"
#include "utm/client.h"
#include "utm/delete_user.h"
#include "utm/get_users.h"

namespace utm_prune {
namespace {

// The run's lines on the system's standard streams.
class Console {
 public:
  explicit Console(System& system) : system_(system) {}

  // Standard error carries the command line's messages and what standard output could not
  // take. When it cannot be written either, no one is left to tell.
  void ToStandardError(std::string_view text) {
    if (!system_.Write(System::Stream::kError, text)) {
      return;
    }
  }

  // Writes one line of the run on standard output. The console is the only record of what was
  // deleted, so once a line cannot be written the run must send nothing more: false, after
  // saying so on standard error (which may be gone too).
  [[nodiscard]] bool Say(std::string_view line) {
    std::string text;
    text.reserve(line.size() + 1);
    text += line;
    text += '\n';
    const auto written = system_.Write(System::Stream::kOutput, text);
    if (!written) {
      output_failed_ = true;
      ToStandardError("standard output could not be written: " + written.error() + "\n");
    }
    return written.has_value();
  }

  // Failure and refusal texts can quote the appliance (a refusal's message, say), so they are
  // shown like names: one line each, whatever they hold.
  [[nodiscard]] bool Report(std::string_view text) { return Say(ConsoleText(text)); }

  int Fail(std::string_view text) {
    (void)Report(text);
    return 1;
  }

  // Closes standard output once the run has ended with `status`, and checks it: the last line
  // is only known written then. A failure to is the run's failure too. Output that has already
  // failed is not checked again (what it still holds may fail once more): that was said.
  int Close(int status) {
    if (const auto closed = system_.CloseOutput(); !closed && !output_failed_) {
      ToStandardError("standard output could not be written: " + closed.error() + "\n");
      return status == 0 ? 1 : status;
    }
    return status;
  }

 private:
  System& system_;
  bool output_failed_ = false;
};

int Prune(std::span<const std::string> args, System& system, Console& console) {
  const auto settings = ReadCommandLine(args);
  if (!settings) {
    console.ToStandardError(settings.error().error_output);
    return settings.error().status;
  }
  // Read: the token need not stay on show to whoever lists the processes.
  for (const ArgumentTail& place : settings->token_places) {
    system.ConcealArgument(place.index, place.offset);
  }
  if (const auto missing = MissingSetting(*settings)) {
    (void)console.Say(*missing);
    console.ToStandardError(OptionListing());
    return 1;
  }

  const auto transport = system.OpenTransport();
  if (!transport) {
    return console.Fail(transport.error());
  }

  auto keepList = system.ReadWholeFile(settings->PathName);
  if (!keepList) {
    return console.Fail(keepList.error());
  }
  const auto usersToKeep = ReadKeepList(std::move(*keepList), settings->PathName);
  if (!usersToKeep) {
    return console.Fail(usersToKeep.error());
  }

  const auto client =
      utm::UtmClient::Create(settings->SophosIP, settings->SophosToken, **transport);
  const auto utmUsers = utm::GetUsers(client);
  if (!utmUsers) {
    return console.Fail(utmUsers.error());
  }

  bool refused = false;
  for (const utm::UtmUser& user : *utmUsers) {
    if (!ShouldDelete(user, *usersToKeep)) {
      continue;
    }
    if (!console.Say("Deleting user: " + ConsoleText(user.name))) {
      return 1;
    }
    const utm::Deletion deletion = utm::DeleteUser(client, user.ref);
    switch (deletion.outcome) {
      case utm::Deletion::Outcome::kDone:
        break;
      case utm::Deletion::Outcome::kRefused:
        // Not deleted, or not known to be (the appliance said no, a gateway answered for it, or
        // its reference was unfit to send); the others may still go.
        if (!console.Report(deletion.text)) {
          return 1;
        }
        refused = true;
        break;
      case utm::Deletion::Outcome::kFailed:
        return console.Fail(deletion.text);
    }
  }
  if (!console.Say("ended !")) {
    return 1;
  }
  return refused ? 1 : 0;
}

}  // namespace

int Run(std::span<const std::string> args, System& system) {
  Console console(system);
  // Memory can run out anywhere in the run, and the run is the top: this is the one place
  // that failure is caught, so that it ends in its line and status 1 rather than an abort.
  try {
    // Before anything is opened: a run that cannot record what it deletes does not start.
    if (const auto ready = system.ReadyStandardStreams(); !ready) {
      console.ToStandardError(ready.error() + ": nothing done\n");
      return 1;
    }
    return console.Close(Prune(args, system, console));
  } catch (const std::bad_alloc&) {
    try {
      (void)console.Report("out of memory");
    } catch (const std::bad_alloc&) {
      return 1;  // not even that line could be made
    }
    return 1;
  }
}

}  // namespace utm_prune
