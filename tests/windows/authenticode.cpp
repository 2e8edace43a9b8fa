// Says what Windows makes of a file's Authenticode signature (WinVerifyTrust, the check that
// SmartScreen, AppLocker and msiexec rely on), in one word: "trusted", "bad-digest" (the file
// was changed after it was signed), "not-signed", or the status in hex for anything else.
//   windows_authenticode FILE
// Exit status 0 when it could ask, 2 on a usage error. No revocation check: the tests' CA has
// no revocation list, and the machine no network.

#include <windows.h>
// After windows.h, which they build on.
#include <softpub.h>
#include <wintrust.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: windows_authenticode FILE\n");
    return 2;
  }
  WINTRUST_FILE_INFO file{};
  file.cbStruct = sizeof(file);
  file.pcwszFilePath = argv[1];
  WINTRUST_DATA data{};
  data.cbStruct = sizeof(data);
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  const LONG status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);

  switch (static_cast<HRESULT>(status)) {
    case ERROR_SUCCESS:
      std::printf("trusted\n");
      break;
    case TRUST_E_BAD_DIGEST:
      std::printf("bad-digest\n");
      break;
    case TRUST_E_NOSIGNATURE:
      std::printf("not-signed\n");
      break;
    default:
      std::printf("0x%08lx\n", static_cast<unsigned long>(status));
  }
  return 0;
}
