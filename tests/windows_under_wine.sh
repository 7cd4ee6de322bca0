#!/usr/bin/env bash
# Runs the Windows build (tavrel.exe, cross-compiled; or the zip that holds it) under wine and
# holds it to the Linux build (platform_check.sh: same transcript and row counts, CR LF on
# every data row, values within one-ulp differences); then a count past 2^31, and the console
# key wait in a real console (wine inside a tmux pane).
#   tests/windows_under_wine.sh LINUX_TAVREL WINDOWS_TAVREL_EXE|WINDOWS_ZIP
set -euo pipefail
here=$(dirname "$(realpath "$0")")
linux=$(realpath "$1")
windows=$(realpath "$2")
wine=${WINE:-/usr/lib/wine/wine64}
scratch=$(mktemp -d)
trap 'umount "$scratch/small" 2>/dev/null || true; tmux -L tavrel-wine kill-server 2>/dev/null || true; rm -rf "$scratch"' EXIT
export WINEPREFIX=${WINEPREFIX:-$(dirname "$windows")/wineprefix} WINEDEBUG=-all
if [ "${windows%.zip}" != "$windows" ]; then
  mkdir "$scratch/zip" && (cd "$scratch/zip" && unzip -q "$windows")
  for txt in README.txt LICENSE.txt; do
    [ "$(grep -c $'\r$' "$scratch/zip/$txt")" = "$(grep -c '' "$scratch/zip/$txt")" ] ||
      { echo "FAIL: $txt in the zip does not end its lines in CR LF"; exit 1; }
  done
  windows=$scratch/zip/tavrel.exe
fi
failures=0
passed=0
failed=0
skipped=0
case_done() {  # checks failed before the case began
  if [ "$failures" -eq "$1" ]; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
}
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The first start of wine makes its prefix and says so on standard error: done once, aside.
mkdir -p "$scratch/warm" && (cd "$scratch/warm" && echo | timeout 600 "$wine" "$windows" \
  >/dev/null 2>&1 || true)

before=$failures
bash "$here/platform_check.sh" --crlf "$linux" "$wine" "$windows" || fail "the rows differ"
case_done "$before"

# A count past 2^31 (long is 32 bits on Windows) is reported whole. On a 1 MiB disk the sweep
# is then refused for want of room, so nothing is written; this needs root to mount it.
mkdir -p "$scratch/small"
if mount -t tmpfs -o size=1m tavrel-wine "$scratch/small" 2>/dev/null; then
  before=$failures
  (cd "$scratch/small" && printf '1 0.0625 1 4294967295.5 2\n' |
    timeout 120 setsid -w "$wine" "$windows" >"$scratch/big-out" 2>"$scratch/big-err") || true
  grep -q "ntimes = 4294967295 " "$scratch/big-out" || fail "the ntimes report is not 4294967295"
  grep -q "not enough free space" "$scratch/big-err" || fail "the huge sweep was not refused"
  case_done "$before"
  echo "checked: ntimes = 4294967295"
elif [ "${CI:-}" = true ]; then
  fail "ntimes past 2^31: cannot mount a small file system here, and CI must check it"
  failed=$((failed + 1))
else
  echo "skipped: ntimes past 2^31 (cannot mount a small file system here)"
  skipped=1
fi

# A second run in the same folder, while the first holds its files (waiting at its first
# question), is refused by the share mode and leaves them as they are.
before=$failures
mkdir -p "$scratch/two"
# The first run's answers come through a FIFO that this script holds open: it waits at its
# first question until the FIFO is closed.
mkfifo "$scratch/two/answers"
(cd "$scratch/two" && timeout 60 "$wine" "$windows" <answers >first 2>&1) &
exec 3>"$scratch/two/answers"
for _ in $(seq 300); do grep -q "enter starting frequency" "$scratch/two/first" 2>/dev/null && break; sleep 0.1; done
(cd "$scratch/two" && printf '10 20 1 1 1\n' | timeout 60 setsid -w "$wine" "$windows" >second 2>&1) &&
  fail "the second run in the same folder was not refused"
grep -q "d.out is open in another program that lets nobody else write it" "$scratch/two/second" ||
  fail "the second run did not say which file is in use: $(tail -2 "$scratch/two/second")"
[ ! -s "$scratch/two/d.out" ] || fail "the second run wrote into the first run's d.out"
exec 3>&-
wait || true
case_done "$before"
echo "checked: a second run in the same folder"

# The key wait in a real console: wine inside a tmux pane. The answers' line end and text
# typed ahead do not end the wait; one letter key does; every row is on disk; the pane's
# terminal settings are the same before and after.
if command -v tmux >/dev/null; then
  before=$failures
  pane=$scratch/pane
  mkdir -p "$pane"
  tmux -L tavrel-wine -f /dev/null new-session -d -x 150 -y 50 \
    "cd '$pane' && stty -g >stty.before && '$wine' '$windows'; echo \$? >status; stty -g >stty.after; sleep 600"
  screen() { tmux -L tavrel-wine capture-pane -p -S -200; }
  wait_for() {  # text on the screen, seconds
    for _ in $(seq $((10 * $2))); do screen | grep -qF "$1" && return 0; sleep 0.1; done
    return 1
  }
  if wait_for "enter starting frequency" 120; then
    tmux -L tavrel-wine send-keys -l $'10 20 1 1 2\rxyz\r'
    wait_for "Press any key to exit." 60 || fail "console: the run did not reach the key wait"
    sleep 2
    [ ! -e "$pane/status" ] || fail "console: the line end or the typed-ahead text ended the wait"
    tmux -L tavrel-wine send-keys -l k
    for _ in $(seq 100); do [ -e "$pane/status" ] && break; sleep 0.1; done
    [ "$(cat "$pane/status" 2>/dev/null)" = 0 ] || fail "console: one letter key did not end it"
    for _ in $(seq 50); do [ -e "$pane/stty.after" ] && break; sleep 0.1; done
    cmp -s "$pane/stty.before" "$pane/stty.after" ||
      fail "console: the terminal settings changed: $(cat "$pane/stty.before") $(cat "$pane/stty.after" 2>/dev/null)"
    [ "$(grep -c '' "$pane/d.out")" = 321 ] && [ "$(grep -c '' "$pane/f.out")" = 321 ] ||
      fail "console: the files do not hold all 321 rows"
  else
    fail "console: no prompt in the tmux pane: $(screen | tail -5)"
  fi
  case_done "$before"
  echo "checked: the console key wait"
elif [ "${CI:-}" = true ]; then
  fail "tmux is not installed: the console key wait cannot be checked, and CI must check it"
  failed=$((failed + 1))
else
  echo "skipped: the console key wait (tmux is not installed)"
  skipped=1
fi

echo "windows: $passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
