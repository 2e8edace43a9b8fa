#!/bin/sh
# Checks that a Windows executable imports only DLLs that come with Windows: no runtime of the
# compiler, and none of the libraries it is built with.
#   imports.sh OBJDUMP PROGRAM.exe
set -eu
objdump=$1
program=$2

imports=$("$objdump" -p "$program" | sed -n 's/^[[:space:]]*DLL Name: //p')
[ -n "$imports" ] || { echo "no import table read from $program" >&2; exit 1; }
echo "$program imports:" $imports

status=0
for dll in $imports; do
  case $(echo "$dll" | tr '[:upper:]' '[:lower:]') in
  kernel32.dll | msvcrt.dll | advapi32.dll | bcrypt.dll | crypt32.dll | ws2_32.dll | \
    user32.dll | shell32.dll | gdi32.dll | winmm.dll | secur32.dll | normaliz.dll | \
    wldap32.dll | iphlpapi.dll | ole32.dll) ;;
  *)
    echo "not a Windows DLL: $dll" >&2
    status=1
    ;;
  esac
done
exit $status
