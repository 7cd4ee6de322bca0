#!/usr/bin/env bash
# Holds another build of tavrel (another platform's, run through an emulator or wine) to this
# machine's over a named set of requests: the same transcript, the same row counts and times,
# and every other value the same or within what one-ulp differences of the two platforms' sin
# and pow explain (compare_rows.awk), and the same exit status. Prints how many rows differ
# for each request.
#   tests/platform_check.sh [--crlf] LINUX_TAVREL COMMAND...
# COMMAND... runs the other build (for example: qemu-aarch64-static build-arm64/tavrel).
# --crlf: the other build writes CR LF line ends (Windows), checked on every row.
set -euo pipefail
here=$(dirname "$(realpath "$0")")
crlf=false
if [ "$1" = --crlf ]; then crlf=true; shift; fi
linux=$(realpath "$1")
shift
other=()
for word in "$@"; do  # the runs happen in folders of their own: paths made absolute
  if [ -e "$word" ]; then other+=("$(realpath "$word")"); else other+=("$word"); fi
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }
# The sign of a not-a-number is the processor's: 0/0 gives -nan on x86, nan on ARM. Both sides
# are compared with it dropped (and CR dropped), and the rows where it is all that differs are
# counted.
nan() { tr -d '\r' <"$1" | sed 's/-nan/nan/g'; }

# From the everyday to the requests that magnify a last-bit difference most: a large amplitude,
# a very slow log sweep. The README's table reports these.
requests=(
  "10 20 1 1 1" "10 20 1 1 2" "20 10 0.5 0.25 1" "abc" "inf 0x1.4p5 -1 1 2"
  "100 2000 1 10 1" "20 20000 1 10 2" "440 441 1 100 1" "3 20000 1e6 2 1"
  "1 10000 12345.678 20 1"
)
for answers in "${requests[@]}"; do
  name=$(echo "$answers" | tr ' ' '_')
  l=$scratch/$name/linux o=$scratch/$name/other
  mkdir -p "$l" "$o"
  l_status=0 o_status=0
  (cd "$l" && printf '%s\n' "$answers" | setsid -w "$linux" >out 2>err) || l_status=$?
  (cd "$o" && printf '%s\n' "$answers" | timeout 900 setsid -w "${other[@]}" >out 2>err) ||
    o_status=$?
  [ "$o_status" = "$l_status" ] || fail "$answers: status $o_status, the Linux build's $l_status"
  cmp -s <(nan "$l/out") <(nan "$o/out") || fail "$answers: the transcript differs"
  [ ! -s "$o/err" ] || fail "$answers: $(head -3 "$o/err")"
  [ -f "$o/a.out" ] && [ ! -s "$o/a.out" ] || fail "$answers: a.out is not there and empty"
  for data in d.out f.out; do
    lines=$(grep -c '' "$o/$data" || true)
    [ "$lines" -gt 0 ] && [ "$lines" = "$(grep -c '' "$l/$data" || true)" ] ||
      fail "$answers: $data row counts differ"
    if $crlf; then
      [ "$lines" = "$(grep -c $'\r$' "$o/$data" || true)" ] ||
        fail "$answers: $data rows do not all end in CR LF"
    fi
    nan "$o/$data" >"$o/$data.lf"
    nan "$l/$data" >"$l/$data.lf"
  done
  nan_rows=$(paste -d' ' "$l/d.out" "$l/f.out" <(tr -d '\r' <"$o/d.out") <(tr -d '\r' <"$o/f.out") |
    awk '{ h = NF / 2; a = ""; b = ""; for (i = 1; i <= h; i++) { a = a " " $i; b = b " " $(i + h) } }
         a != b { x = a; y = b; gsub(/-nan/, "nan", x); gsub(/-nan/, "nan", y); if (x == y) n++ }
         END { print n + 0 }')
  set -- $answers
  law=linear
  [ "${5:-}" = 1 ] && law=log
  rate=$(sed -n 's/.*sweep rate = \([^ ]*\) octaves.*/\1/p' "$l/out")
  if result=$(paste -d' ' "$l/d.out.lf" "$l/f.out.lf" "$o/d.out.lf" "$o/f.out.lf" |
    awk -v amp="${3:-0}" -v rate="${rate:-0}" -v law="$law" -f "$here/compare_rows.awk"); then
    echo "checked: $answers: $(echo "$result" | tail -1); $nan_rows differ in a NaN's sign only"
  else
    echo "$result" | head -20
    fail "$answers: rows beyond what one-ulp differences explain"
  fi
done
exit "$failed"
