#!/bin/sh
# tools/wav.sh turns the program's d.out into WAV files: the header's rate, bits and length, and
# the sweep's frequency at its start and its end, counted from the sound's zero crossings; the
# same file from CR LF rows; what it refuses (an aliased sweep among them); its help.
#   wav_test.sh TAVREL WAV_SH README TAVREL_EXPORT
set -eu
tavrel=$(realpath "$1")
wav=$(realpath "$2")
readme=$(realpath "$3")
TAVREL_EXPORT=$(realpath "$4")
export TAVREL_EXPORT
. "$(dirname "$(realpath "$0")")/../.ci/readme.sh"
dir=$(mktemp -d /tmp/tavrel-wav.XXXXXX)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

sweep() {  # answers
  echo "$1" | setsid -w "$tavrel" >/dev/null
}

# Checks that header field (soxi's option) of file is want.
header() {  # file, option, want, what
  got=$(soxi "$2" "$1")
  [ "$got" = "$3" ] || fail "$1: $4 is $got, not $3"
}

# The RMS level of seconds from to from + 1 of a file.
rms() {  # file, from
  sox "$1" -n trim "$2" 1 stat 2>&1 | awk '/RMS +amplitude/ { print $3 }'
}

# Checks the mean frequency of the sound over [from, to) seconds against the log sweep's own
# (start, end, duration) over the same seconds, or over [sfrom, sto) of the sweep: the zero
# crossings counted, two a cycle, within 3% and one cycle.
frequency() {  # file, from, to, start, end, duration, [sfrom, sto]
  sox "$1" -t dat - | awk -v from="$2" -v to="$3" -v f1="$4" -v f2="$5" -v T="$6" \
    -v sfrom="${7:-$2}" -v sto="${8:-$3}" '
    function phase(t,  r) { r = log(f2 / f1) / log(2) / T; return f1 * (2 ^ (r * t) - 1) / (r * log(2)) }
    /^;/ { next }
    $1 >= from && $1 < to { s = ($2 > 0) - ($2 < 0); if (last != 0 && s != 0 && s != last) n++; if (s != 0) last = s }
    END {
      want = phase(sto) - phase(sfrom); got = n / 2
      printf "%s %s to %s s: %.1f cycles, the sweep %.1f\n", FILENAME, from, to, got, want
      exit !(got >= want * 0.97 - 1 && got <= want * 1.03 + 1)
    }' || fail "$1: the frequency from $2 to $3 s is not the sweep's"
}

# The sweep's own rate (16 samples per period of the ending frequency), 16-bit.
sweep "100 1000 1 2 1"
sh "$wav" >/dev/null || fail "wav.sh failed on a sweep of amplitude 1"
header sweep.wav -r 16000 "the rate"
header sweep.wav -s 32001 "the length in samples"
header sweep.wav -b 16 "the bits a sample"
frequency sweep.wav 0 0.1 100 1000 2
frequency sweep.wav 1.9 2.0 100 1000 2

# Resampled (32 kHz to 8 kHz), 24-bit.
sweep "200 2000 0.5 1 1"
sh "$wav" -b 24 -r 8000 d.out slow.wav >/dev/null || fail "wav.sh -b 24 -r 8000 failed"
header slow.wav -r 8000 "the rate"
header slow.wav -s 8000 "the length in samples"
header slow.wav -b 24 "the bits a sample"
frequency slow.wav 0 0.1 200 2000 1
frequency slow.wav 0.9 1.0 200 2000 1

# Beyond full scale: an error, or scaled to it with -n.
sweep "100 1000 2 1 1"
if sh "$wav" d.out loud.wav 2>err; then fail "a sweep of amplitude 2 made a WAV file"; fi
grep -q "peaks at 2, beyond full scale" err || fail "no clear error for amplitude 2: $(cat err)"
[ ! -e loud.wav ] || fail "a sweep beyond full scale left a file"
sh "$wav" -n d.out loud.wav >/dev/null || fail "wav.sh -n failed"
peak=$(sox loud.wav -n stat 2>&1 | awk '/Maximum amplitude/ { print $3 }')
awk -v p="$peak" 'BEGIN { exit !(p > 0.99 && p <= 1) }' || fail "scaled with -n, the peak is $peak"
# Scaled, not clipped: a sine's RMS level is its peak over the square root of 2.
awk -v r="$(rms loud.wav 0)" 'BEGIN { exit !(r > 0.7066 && r < 0.7076) }' ||
  fail "scaled with -n, the RMS level is $(rms loud.wav 0), not a sine's 0.7071: clipped"

# Checks that the tool refuses: status 1, a message that says what to do, and no file.
refuses() {  # what, the message's words, wav.sh's arguments...
  local what=$1 want=$2
  shift 2
  rm -f refused.wav
  if sh "$wav" "$@" refused.wav 2>err >/dev/null; then fail "$what: a WAV file was made"; fi
  grep -qF -- "$want" err || fail "$what: no clear error: $(cat err)"
  [ ! -e refused.wav ] || fail "$what: a refused sweep left a file"
}

# Resampled, the level is the sweep's own: no guard lowers it.
sweep "20 20000 0.9 3 1"
sh "$wav" d.out own.wav >/dev/null || fail "wav.sh failed at the sweep's own rate"
sh "$wav" -r 48000 d.out resampled.wav >/dev/null || fail "wav.sh -r 48000 failed at amplitude 0.9"
awk -v a="$(rms own.wav 1)" -v b="$(rms resampled.wav 1)" 'BEGIN { exit !(b > a * 0.9995 && b < a * 1.0005) }' ||
  fail "resampled to 48 kHz, the RMS level is $(rms resampled.wav 1), not $(rms own.wav 1)"
# Where the resampler's ringing at the sweep's ends passes full scale (the README's sweep to a
# sound card's rate): lowered just enough, and said in dB; or scaled with -n, which says by how
# much.
sweep "20 20000 1 3 1"
sh "$wav" -r 48000 d.out ringing.wav >said || fail "ringing past full scale: refused"
grep -q "lowered by 0\.[0-9][0-9] dB: the resampler's ringing at the sweep's ends peaks at 1\.0" said ||
  fail "ringing past full scale: the level's change not said: $(cat said)"
peak=$(sox ringing.wav -n stat 2>&1 | awk '/Maximum amplitude/ { print $3 }')
awk -v p="$peak" 'BEGIN { exit !(p > 0.99 && p <= 1) }' || fail "lowered for the ringing, the peak is $peak"
sh "$wav" -n -r 48000 d.out scaled.wav >said || fail "wav.sh -n -r 48000 failed"
grep -q "by -0\.[0-9][0-9] dB" said || fail "-n -r did not say its gain: $(cat said)"
peak=$(sox scaled.wav -n stat 2>&1 | awk '/Maximum amplitude/ { print $3 }')
awk -v p="$peak" 'BEGIN { exit !(p > 0.99 && p <= 1) }' || fail "scaled with -n -r, the peak is $peak"

# A rate too low for the sweep's top is refused, with the rate that would carry it.
sweep "1000 40000 1 2 2"
refuses "a rate below the sweep's top" "choose -r 84211 or more" -r 48000 d.out
# A sweep whose own rate is not whole (705.6 a second) is refused at that rate, and resampled
# to the length it has.
sweep "10 44.1 0.8 10 1"
refuses "a rate that is not whole" "is not a whole number, which a WAV file needs" d.out
sh "$wav" -r 48000 d.out whole.wav >/dev/null || fail "wav.sh -r 48000 failed on 705.6 a second"
rows=$(grep -c '' d.out)
awk -v n="$(soxi -s whole.wav)" -v rows="$rows" 'BEGIN { want = rows * 48000 / 705.6; exit !(n > want - 2 && n < want + 2) }' ||
  fail "705.6 a second resampled to 48000: $(soxi -s whole.wav) samples, not $rows * 48000 / 705.6"

# Reversed (-R), an upward sweep falls: its first tenth of a second is the sweep's last.
sweep "100 1000 1 2 1"
sh "$wav" -R d.out falling.wav >/dev/null || fail "wav.sh -R failed"
frequency falling.wav 0 0.1 100 1000 2 1.9 2.0
frequency falling.wav 1.9 2.0 100 1000 2 0 0.1
# Rows in reverse (tac) keep their own times: refused, pointing to -R.
tac d.out >reversed.out
refuses "rows in reverse" "the rows are not a whole sweep from its start (rows reversed keep their times: tavrel-export wav -R plays a sweep from its end)" reversed.out
# The README's remedy for a falling sweep: the values reversed, the times kept, which the tool
# takes as it is.
remedy=$(readme_block falling "$readme")
[ -n "$remedy" ] || fail "the README has no sh block marked falling"
bash -c "$remedy" || fail "the README's falling command failed"
sh "$wav" falling.out remedy.wav >/dev/null || fail "wav.sh refused the README's falling.out"
frequency remedy.wav 0 0.1 100 1000 2 1.9 2.0

# Help, from either word: the usage on standard output, status 0, no file touched.
for word in -h --help; do
  rm -f sweep.wav
  sh "$wav" "$word" >said 2>err || fail "$word: status $?"
  head -1 said | grep -qF "usage: wav.sh [-b 16|24] [-r RATE] [-n] [-R] [d.out] [sweep.wav]" ||
    fail "$word said: $(cat said)"
  [ ! -s err ] || fail "$word wrote to standard error: $(cat err)"
  [ ! -e sweep.wav ] || fail "$word made a WAV file"
done

# Rows with CR LF line ends, as the Windows build writes them, give the same WAV file as the
# same rows with LF, byte for byte: at the sweep's own rate, scaled, and resampled.
sweep "100 1000 0.5 1 1"
mkdir -p crlf
sed 's/$/\r/' d.out >crlf/d.out
sed 's/$/\r/' f.out >crlf/f.out
for options in "" "-n -b 24" "-r 48000"; do
  # shellcheck disable=SC2086
  sh "$wav" $options d.out lf.wav >/dev/null 2>err || fail "wav.sh $options failed on LF: $(cat err)"
  # shellcheck disable=SC2086
  sh "$wav" $options crlf/d.out crlf.wav >/dev/null 2>err ||
    fail "wav.sh $options failed on CR LF: $(cat err)"
  cmp -s lf.wav crlf.wav || fail "wav.sh $options: CR LF rows made another WAV file than LF"
done

# A sweep that reaches half its own rate (down by more than three octaves: 1600 samples a second
# for a sweep from 2000 Hz) is refused, at its rate or resampled, with the top, the half rate
# and the remedy: the upward sweep played from its end.
for law in 1 2; do
  sweep "2000 100 1 2 $law"
  for options in "" "-r 48000 -n"; do
    # shellcheck disable=SC2086
    refuses "aliased, law $law, $options" \
      "the sweep reaches 2000 Hz, but its samples, 1600 a second, can hold only frequencies below 800 Hz (half their rate)" \
      $options d.out
    grep -qF "Sweep upward instead, from 100 Hz to 2000 Hz (sampled 16 times a period of 2000 Hz), and play it from its end: tavrel-export wav -R" err ||
      fail "aliased, law $law, $options: no remedy: $(cat err)"
  done
done
# Its remedy, followed, is played.
sweep "100 2000 1 2 1"
sh "$wav" -R d.out remedy.wav >/dev/null || fail "the remedy for an aliased sweep was refused"
# Without f.out the check cannot be made, and the tool says so.
mkdir -p alone && cp d.out alone/d.out
sh "$wav" alone/d.out alone.wav >/dev/null 2>err || fail "wav.sh failed without f.out: $(cat err)"
grep -qF "no alone/f.out beside alone/d.out: whether its samples hold the sweep's highest frequency is not checked" err ||
  fail "without f.out it did not say what it could not check: $(cat err)"

[ "$failed" -eq 0 ] && echo "wav: all checks passed"
exit "$failed"
