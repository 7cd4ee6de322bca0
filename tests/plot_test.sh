#!/usr/bin/env bash
# The plot script draws log and linear sweeps from the program's own files: a title that gives
# the sweep, the frequency axis its law needs (a linear sweep from 0 Hz too) or the one it is
# told, ticks on round values, a sweep read from its end, and a sweep of millions of rows in
# seconds; its help; files that hold no sweep refused in words; an aliased sweep warned of.
#   tests/plot_test.sh TAVREL PLOT_SCRIPT
set -euo pipefail
tavrel=$(realpath "$1")
script=$(realpath "$2")
here=$(dirname "$(realpath "$0")")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}
# A check that cannot run here: skipped, or failed under CI=true, where every check must run.
cannot_check() {  # what, why
  if [ "${CI:-}" = true ]; then fail "$1: $2, and CI must check it"; else echo "skipped: $1 ($2)"; fi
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
draws "400 100 1 2 2" "" "$lin, 400 Hz to 100 Hz in 2 s: frequency axis linear"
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

# Help, from either word: the usage on standard output, status 0, no file touched.
printf '10 20 1 1 1\n' | setsid -w "$tavrel" >/dev/null
rm -f sweep.png
before=$(cat d.out f.out | cksum)
for word in -h --help; do
  said=$(gnuplot -c "$script" "$word" 2>err) || fail "$word: status $?"
  [ "$(head -1 <<<"$said")" = "usage: gnuplot -c plot.gp [log | linear] [falling]" ] ||
    fail "$word said: $said"
  [ ! -s err ] || fail "$word wrote to standard error: $(cat err)"
  [ ! -e sweep.png ] || fail "$word drew a picture"
  [ "$(cat d.out f.out | cksum)" = "$before" ] || fail "$word touched the files"
done

# Files that hold no sweep: refused with what was found and what to do, status 1.
refused() {  # what, the words it must say
  rm -f sweep.png
  local status=0
  gnuplot -c "$script" >/dev/null 2>err || status=$?
  [ "$status" -eq 1 ] || fail "$1: status $status"
  grep -qF -- "$2" err || fail "$1: it said $(cat err)"
  ! grep -q "undefined variable" err || fail "$1: gnuplot's own words: $(cat err)"
  [ ! -e sweep.png ] || fail "$1: a picture was drawn"
}
: >d.out && : >a.out && : >f.out
refused "empty files" "f.out holds no rows: the run that emptied it ended before its sweep"
printf '20k 200 1 1 1\n' | setsid -w "$tavrel" >/dev/null
refused "a mistyped answer" "1 of 1 rows of f.out hold no number"
grep -qF "run tavrel again with plain numbers" err || fail "no remedy for a mistyped answer"
# A starting frequency of no number: every spectral frequency nan, the times right.
printf 'nan 20 1 1 2\n' | setsid -w "$tavrel" >/dev/null
refused "a starting frequency of no number" "321 of 321 rows of f.out hold no number for the time or the spectral"
grep -qF "the answers made no sweep" err || fail "nan 20 1 1 2: not said as no sweep: $(cat err)"
# Files that are not one sweep's, each said for what it is, with what to do.
printf '10 20 1 1 1\n' | setsid -w "$tavrel" >/dev/null
mv f.out f.kept
refused "f.out missing" "there is no f.out in this folder: run the script in the folder where tavrel wrote"
mv f.kept f.out && mv d.out d.kept
refused "d.out missing" "there is no d.out in this folder"
mv d.kept d.out
tr ' ' , <d.out >d.csv && tr ' ' , <f.out >f.csv && mv d.csv d.out && mv f.csv f.out
refused "a spreadsheet's CSV" "f.out holds rows, but not tavrel's: no row holds numbers separated by blanks"
# A run ended by kill -9: d.out a block and a torn row longer. The remedy, followed to the letter
# with the count wc gives, makes files the script draws.
printf '20 2000 1 1 1\n' | setsid -w "$tavrel" >/dev/null
head -c 300000 d.out >d.cut && mv d.cut d.out && head -n 9000 f.out >f.cut && mv f.cut f.out
refused "a stopped run's files" "d.out holds 16228 rows and f.out 9000: the files of a run that was stopped"
grep -qF "Count the whole rows of each" err && grep -qF "head -n N d.out > d.even && mv d.even d.out, and the same for f.out." err ||
  fail "a stopped run's files: not the README's remedy: $(cat err)"
n=$(wc -l d.out f.out | awk 'NR <= 2 && (n == "" || $1 < n) { n = $1 } END { print n }')
head -n "$n" d.out > d.even && mv d.even d.out && head -n "$n" f.out > f.even && mv f.even f.out
gnuplot -c "$script" >/dev/null 2>err || fail "the remedy followed, the files are still refused: $(cat err)"

# Times and frequencies right, the amplitudes not numbers: short and long (its envelope).
for answers in "10 20 1 1 1" "20 2000 1 1 1"; do
  printf '%s\n' "$answers" | setsid -w "$tavrel" >/dev/null
  sed -i 's/ .*/ -nan/' d.out
  refused "amplitudes of no number ($answers)" "no row of d.out holds a number for the amplitude"
done

# A sweep that reaches half its sample rate (down by more than three octaves) is drawn with a
# warning, on standard error and in the picture, naming the top, the half rate and the remedy.
for answers in "2000 100 1 2 1" "2000 100 1 2 2"; do
  printf '%s\n' "$answers" | setsid -w "$tavrel" >/dev/null
  rm -f sweep.png
  gnuplot -c "$script" >/dev/null 2>err || fail "$answers: the aliased sweep was not drawn"
  grep -qF "plot.gp: warning: The sweep reaches 2000 Hz, but its samples, 1600 a second, can hold only" err &&
    grep -qF "frequencies below 800 Hz (half their rate): the time history drawn is not the sweep." err &&
    grep -qF "Sweep upward instead, from 100 Hz to 2000 Hz, and draw it from its end (plot.gp falling)." err ||
    fail "$answers: no clear warning of aliasing: $(cat err)"
  [ -s sweep.png ] || fail "$answers: no picture"
done
# At the edge: down by three octaves starts at half the rate, where a sine cannot be told from
# its alias, and is warned of; a little less, or 400 Hz to 100 Hz, is not.
printf '800 100 1 2 1\n' | setsid -w "$tavrel" >/dev/null
gnuplot -c "$script" >/dev/null 2>err || fail "800 100 1 2 1: not drawn"
grep -qF "The sweep reaches 800 Hz, but its samples, 1600 a second" err ||
  fail "800 100 1 2 1: not warned of: $(cat err)"
for answers in "799 100 1 2 1" "400 100 1 2 2"; do
  printf '%s\n' "$answers" | setsid -w "$tavrel" >/dev/null
  gnuplot -c "$script" >/dev/null 2>err || fail "$answers: not drawn"
  [ ! -s err ] || fail "$answers: warned: $(cat err)"
done

# What the picture shows, measured on the PNG (plot_picture.py): the frequency panel's axis set
# by what the sweep spans, not by the log sweep's 0 at t = 0 (the line spans the panel; a dwell
# lies in its middle, titled as one); and the band of a long sweep reaching the amplitude at
# every pixel column that holds one of its peaks.
picture=/usr/bin/python3
if "$picture" -c "import numpy" 2>/dev/null; then
  for case in "1000 1200 1 1 1|rising" "20 28 1 15 1|rising" "1000 1000 1 1 1|dwell"; do
    answers=${case%%|*}
    printf '%s\n' "$answers" | setsid -w "$tavrel" >/dev/null
    gnuplot -c "$script" >said 2>err || fail "$answers: not drawn: $(cat err)"
    "$picture" "$here/plot_picture.py" frequency . "${case##*|}" || fail "$answers: the frequency panel"
  done
  grep -qF "Sine dwell at 1000 Hz for 1 s" said || fail "the dwell's title: $(cat said)"
  for case in "20 28 1 15 1|" "10 1000 1 10 1|" "5 100 1 60 2|" "100 2000 1 2 1|falling" "20 20000 1 10 1|"; do
    answers=${case%%|*}
    printf '%s\n' "$answers" | setsid -w "$tavrel" >/dev/null
    # shellcheck disable=SC2086
    gnuplot -c "$script" ${case##*|} >/dev/null 2>err || fail "$answers: not drawn: $(cat err)"
    "$picture" "$here/plot_picture.py" band . ${case##*|} || fail "$answers ${case##*|}: the band"
  done
else
  cannot_check "the pictures measured" "Python 3 with NumPy is not installed (Debian: python3-numpy)"
fi

# The script opens no file a platform may lack (Windows has no /dev/null): run where /dev/null
# cannot be opened for writing, a long sweep (its envelope) still draws. Needs root.
printf '20 2000 1 1 1\n' | setsid -w "$tavrel" >/dev/null
: >nowhere
if unshare -m true 2>/dev/null; then
  rm -f sweep.png
  unshare -m sh -c "mount --bind '$scratch/nowhere' /dev/null && mount -o remount,bind,ro /dev/null &&
    exec gnuplot -c '$script' >said 2>err" ||
    fail "without /dev/null the script failed: $(cat err)"
  [ -s sweep.png ] || fail "without /dev/null no picture"
else
  cannot_check "the script without /dev/null" "unshare -m needs root"
fi

if gnuplot -c "$script" sideways 2>err >/dev/null; then fail "an unknown word was taken"; fi
grep -q "unknown argument sideways" err || fail "an unknown word was not named: $(cat err)"

[ "$failed" -eq 0 ] && echo "plot: all checks passed"
exit "$failed"
