#!/usr/bin/env bash
# Runs the Windows build (tavrel.exe, cross-compiled) under wine and holds it to the Linux
# build: the same transcript and the same rows, but with CR LF line ends in the data files.
#   tests/windows_under_wine.sh LINUX_TAVREL WINDOWS_TAVREL_EXE
set -euo pipefail
linux=$(realpath "$1")
windows=$(realpath "$2")
wine=${WINE:-/usr/lib/wine/wine64}
export WINEPREFIX=${WINEPREFIX:-$(dirname "$windows")/wineprefix} WINEDEBUG=-all
scratch=$(mktemp -d)
trap 'umount "$scratch/small" 2>/dev/null || true; rm -rf "$scratch"' EXIT
failures=0
passed=0
failed=0
case_done() {  # checks failed before the case began
  if [ "$failures" -eq "$1" ]; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
}
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The first start of wine makes its prefix and says so on standard error: done once, aside.
mkdir -p "$scratch/warm" && (cd "$scratch/warm" && echo | timeout 600 "$wine" "$windows" \
  >/dev/null 2>&1 || true)

run_both() {  # answers, folder name
  mkdir -p "$scratch/$2/linux" "$scratch/$2/windows"
  (cd "$scratch/$2/linux" && printf '%s\n' "$1" | setsid -w "$linux" >out 2>err) || true
  (cd "$scratch/$2/windows" && printf '%s\n' "$1" | timeout 120 setsid -w "$wine" "$windows" \
    >out 2>err) || true
}

same_without_cr() {  # file, case
  if ! cmp -s "$scratch/$2/linux/$1" <(tr -d '\r' <"$scratch/$2/windows/$1"); then
    fail "$2: $1 differs from the Linux build's"
  fi
}

for answers in "10 20 1 1 1" "10 20 1 1 2" "20 10 0.5 0.25 1" "abc" "inf 0x1.4p5 -1 1 2"; do
  name=$(echo "$answers" | tr ' ' '_')
  before=$failures
  run_both "$answers" "$name"
  same_without_cr out "$name"
  same_without_cr d.out "$name"
  same_without_cr f.out "$name"
  for data in d.out f.out; do
    lines=$(grep -c '' "$scratch/$name/windows/$data" || true)
    crlf=$(grep -c $'\r$' "$scratch/$name/windows/$data" || true)
    [ "$lines" -gt 0 ] && [ "$lines" = "$crlf" ] || fail "$name: $data rows do not all end in CR LF"
  done
  [ -f "$scratch/$name/windows/a.out" ] && [ ! -s "$scratch/$name/windows/a.out" ] ||
    fail "$name: a.out is not there and empty"
  [ ! -s "$scratch/$name/windows/err" ] || fail "$name: $(cat "$scratch/$name/windows/err")"
  case_done "$before"
  echo "checked: $answers"
done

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
else
  echo "skipped: ntimes past 2^31 (cannot mount a small file system here)"
fi

echo "windows: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
