#!/bin/sh
# Runs the probe and utm-prune.exe under Wine on a pseudo-terminal, where Wine gives them a real
# Windows console, and checks that accented names are shown as the characters they are: in the
# console's cells (read back by the probe) and on the terminal (Wine renders the console in the
# terminal's UTF-8).
#   console.sh SCRIPT WINE BINARY_DIR
set -eu
script_command=$1
wine=$2
binary_dir=$3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export LC_ALL=C.UTF-8  # Wine converts between the console and the terminal in this encoding

# On a terminal, under script(1). Its own input is /dev/null: nothing is typed.
on_terminal() {
  "$script_command" -qec "$*" /dev/null </dev/null >terminal.raw 2>&1 || true
  # Wine draws with escape sequences and CR LF line ends; keep the text.
  sed -e 's/\x1b\[[0-9;?]*[A-Za-z]//g' -e 's/\r//g' terminal.raw >terminal.txt
}

fail() {
  echo "FAIL: $1" >&2
  echo "--- terminal:" >&2
  cat terminal.txt >&2
  exit 1
}

expected_first="Deleting user: Jérôme Łódź Ærøskøbing Ωμέγα"
expected_second="ended !"
UTM_PRUNE_PROBE=console UTM_PRUNE_PROBE_SCREEN=screen.txt \
  on_terminal "'$wine' '$binary_dir/windows_probe.exe' '$expected_first' '$expected_second'"
[ -f screen.txt ] || fail "the probe found no console (see above)"
printf '%s\n%s\n' "$expected_first" "$expected_second" >expected.txt
cmp -s screen.txt expected.txt || {
  echo "--- console cells:" >&2
  cat screen.txt >&2
  fail "the console's cells do not hold the names"
}
grep -qxF "$expected_first" terminal.txt || fail "the terminal does not show the names"

# The product itself: its failure line carries the accented path given on the command line.
on_terminal "'$wine' '$binary_dir/utm-prune.exe' -token t -ip 127.0.0.1 -path 'absent Łódź.csv'"
grep -q "^open absent Łódź.csv: ." terminal.txt || fail "utm-prune's line is not shown as typed"
