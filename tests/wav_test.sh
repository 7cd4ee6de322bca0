#!/bin/sh
# tools/wav.sh turns the program's d.out into WAV files: the header's rate, bits and length, and
# the sweep's frequency at its start and its end, counted from the sound's zero crossings.
#   wav_test.sh TAVREL WAV_SH
set -eu
tavrel=$1
wav=$2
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

# Checks the mean frequency of the sound over [from, to) seconds against the log sweep's own
# (start, end, duration): the zero crossings counted, two a cycle, within 3% and one cycle.
frequency() {  # file, from, to, start, end, duration
  sox "$1" -t dat - | awk -v from="$2" -v to="$3" -v f1="$4" -v f2="$5" -v T="$6" '
    function phase(t,  r) { r = log(f2 / f1) / log(2) / T; return f1 * (2 ^ (r * t) - 1) / (r * log(2)) }
    /^;/ { next }
    $1 >= from && $1 < to { s = ($2 > 0) - ($2 < 0); if (last != 0 && s != 0 && s != last) n++; if (s != 0) last = s }
    END {
      want = phase(to) - phase(from); got = n / 2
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

[ "$failed" -eq 0 ] && echo "wav: all checks passed"
exit "$failed"
