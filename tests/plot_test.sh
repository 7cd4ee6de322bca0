#!/usr/bin/env bash
# The plot script draws log and linear sweeps from the program's own files: a title that gives
# the sweep, the frequency axis its law needs (a linear sweep from 0 Hz too) or the one it is
# told, ticks on round values, a sweep read from its end, and a sweep of millions of rows in
# seconds.
#   tests/plot_test.sh TAVREL PLOT_SCRIPT
set -euo pipefail
tavrel=$(realpath "$1")
script=$(realpath "$2")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

# Draws answers' sweep with the script's arguments, and checks what it said and drew.
draws() {  # answers, arguments, the first line it must say, [its ticks line], [seconds at most]
  printf '%s\n' "$1" | setsid -w "$tavrel" >/dev/null
  rm -f sweep.png
  local started=$SECONDS said
  # shellcheck disable=SC2086
  said=$(gnuplot -c "$script" $2 2>gnuplot.err) || fail "for $1 ($2) gnuplot failed"
  [ "$(head -1 <<<"$said")" = "$3" ] || fail "for $1 ($2) the script said: $said; wanted $3"
  if [ -n "${4:-}" ]; then
    [ "$(sed -n 2p <<<"$said")" = "$4" ] || fail "for $1 ($2) the ticks: $said; wanted $4"
  fi
  [ ! -s gnuplot.err ] || fail "gnuplot said, for $1 ($2): $(cat gnuplot.err)"
  [ "$(head -c 8 sweep.png | od -An -tx1 | tr -d ' \n')" = "89504e470d0a1a0a" ] ||
    fail "no PNG drawn for $1"
  [ "$(stat -c %s sweep.png 2>/dev/null || echo 0)" -gt 20000 ] || fail "an empty picture for $1"
  if [ -n "${5:-}" ] && [ $((SECONDS - started)) -gt "$5" ]; then
    fail "$1 took $((SECONDS - started)) s to draw, more than $5"
  fi
}

log="Logarithmic sine sweep" lin="Linear sine sweep"
# The law told from the data, and the axis as told.
draws "10 20 1 1 1" "" "$log, 10 Hz to 20 Hz in 1 s: frequency axis log" \
  "frequency ticks: 10 12 15 20"
draws "10 20 1 1 2" "" "$lin, 10 Hz to 20 Hz in 1 s: frequency axis linear"
draws "20 10 1 1 1" "" "$log, 20 Hz to 10 Hz in 1 s: frequency axis log" \
  "frequency ticks: 10 12 15 20"
draws "0 20 1 1 2" "" "$lin, 0 Hz to 20 Hz in 1 s: frequency axis linear"
draws "2000 100 1 2 2" "" "$lin, 2000 Hz to 100 Hz in 2 s: frequency axis linear"
draws "20 10 1 1 1" "linear" "$log, 20 Hz to 10 Hz in 1 s: frequency axis linear"
draws "10 20 1 1 2" "log" "$lin, 10 Hz to 20 Hz in 1 s: frequency axis log" \
  "frequency ticks: 10 12 15 20"
# Half an octave or less reads the same on either axis: linear, with its round ticks.
draws "440 441 1 1 1" "" "$log, 440 Hz to 441 Hz in 1 s: frequency axis linear"
# Ticks of 1, 2, 3, 5 and 7 over a decade or so, of 1, 2 and 5 over more.
draws "100 2000 1 1 1" "" "$log, 100 Hz to 2000 Hz in 1 s: frequency axis log" \
  "frequency ticks: 100 200 300 500 700 1000 2000"
# Read from its end, in either order of the words.
draws "10 20 1 1 1" "falling" \
  "$log, 20 Hz to 10 Hz in 1 s (read from its end): frequency axis log"
draws "10 20 1 1 1" "linear falling" \
  "$log, 20 Hz to 10 Hz in 1 s (read from its end): frequency axis linear"
# 3.2 million rows in seconds, not the minute that drawing every row as a line takes.
draws "20 20000 1 10 1" "" "$log, 20 Hz to 20000 Hz in 10 s: frequency axis log" \
  "frequency ticks: 20 50 100 200 500 1000 2000 5000 10000 20000" 30

if gnuplot -c "$script" sideways 2>err >/dev/null; then fail "an unknown word was taken"; fi
grep -q "unknown argument sideways" err || fail "an unknown word was not named: $(cat err)"

[ "$failed" -eq 0 ] && echo "plot: all checks passed"
exit "$failed"
