#include "run.h"

#include <cstdio>
#include <string_view>

#include "command_line.h"
#include "platform.h"
#include "utm/client.h"
#include "utm/delete_user.h"
#include "utm/get_users.h"
#include "utm/transport.h"

namespace utm_prune {
namespace {

// Failure and refusal texts can quote the appliance (a refusal's message, say), so they are
// shown like names: one line each, whatever they hold.
void WriteReport(std::string_view text) { platform::WriteLine(stdout, ConsoleText(text)); }

int Fail(std::string_view text) {
  WriteReport(text);
  return 1;
}

}  // namespace

int Run(std::span<const std::string> args) {
  const auto settings = ReadCommandLine(args);
  if (!settings) {
    platform::Write(stderr, settings.error().error_output);
    return settings.error().status;
  }
  if (const auto missing = MissingSetting(*settings)) {
    platform::WriteLine(stdout, *missing);
    platform::Write(stderr, OptionListing());
    return 1;
  }

  auto transport = utm::Transport::Create();
  if (!transport) return Fail(transport.error());

  const auto usersToKeep = ReadKeepList(settings->PathName);
  if (!usersToKeep) return Fail(usersToKeep.error());

  const auto client = utm::UtmClient::Create(settings->SophosIP, settings->SophosToken, *transport);
  const auto utmUsers = utm::GetUsers(client);
  if (!utmUsers) return Fail(utmUsers.error());

  bool refused = false;
  for (const utm::UtmUser& user : *utmUsers) {
    if (!ShouldDelete(user, *usersToKeep)) continue;
    platform::WriteLine(stdout, "Deleting user: " + ConsoleText(user.name));
    const utm::Deletion deletion = utm::DeleteUser(client, user.ref);
    switch (deletion.outcome) {
      case utm::Deletion::Outcome::kDone:
        break;
      case utm::Deletion::Outcome::kRefused:
        // The appliance said no to this one; the others may still go.
        WriteReport(deletion.text);
        refused = true;
        break;
      case utm::Deletion::Outcome::kFailed:
        return Fail(deletion.text);
    }
  }
  platform::WriteLine(stdout, "ended !");
  return refused ? 1 : 0;
}

}  // namespace utm_prune
