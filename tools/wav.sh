#!/bin/sh
# Turns tavrel's d.out into a WAV file with SoX, to play the sweep through a sound card into a
# loudspeaker or a shaker amplifier.
#
#   wav.sh [-b 16|24] [-r RATE] [-n] [-R] [d.out] [sweep.wav]
#
#   -b 16|24  bits a sample (default 16)
#   -r RATE   resample to RATE samples a second (e.g. 48000); by default the WAV keeps the
#             sweep's own rate, 16 samples per period of its ending frequency
#   -n        scale the sweep so that its peak is full scale; without it a peak beyond full
#             scale (1) is an error rather than clipped or quietly lowered
#   -R        reversed: the sweep from its last sample to its first, so that an upward sweep
#             falls (the remedy for a downward sweep, which tavrel samples too coarsely)
#
# The sweep is never changed without a word: the level is kept (resampling adds no guard that
# lowers it; where the resampler's ringing would pass full scale the tool says so and stops), a
# rate that would cut off the sweep's top is refused, and so is a sweep whose own rate is not a
# whole number of samples a second, which a WAV file cannot hold. -n says the gain it applied.
#
# The sample rate is read from the time column: the rows are evenly spaced from t = 0, so the
# last time and the row count give it, where one printed step (six decimals) would not. The
# highest frequency is read from f.out beside d.out: a sweep that reaches half its own sample
# rate is refused, as its samples cannot hold it (a downward sweep of more than three octaves,
# whose step follows its ending frequency). Samples are rounded to the nearest step, not
# dithered: a test signal stays the same from one conversion to the next. Rows may end in CR LF
# (files written on Windows) or LF: both give the same WAV file.
set -eu

bits=16
rate=
scale=no
reverse=
synopsis="usage: wav.sh [-b 16|24] [-r RATE] [-n] [-R] [d.out] [sweep.wav]"
usage() {
  echo "$synopsis" >&2
  exit 2
}
help() {
  cat <<EOF
$synopsis

Turns a sweep's d.out (time, amplitude) into a WAV file (default: d.out into sweep.wav), at the
sweep's own sample rate, 16 samples per period of its ending frequency, read from the times.

  -b 16|24    bits a sample (default 16); rounded, not dithered
  -r RATE     resample to RATE samples a second (48000 for most sound cards); needs f.out
              beside d.out, to check that RATE carries the sweep's highest frequency
  -n          scale the sweep so that its peak is full scale; without it a peak beyond full
              scale (an amplitude above 1) is refused rather than clipped
  -R          play the sweep from its last sample to its first, so that an upward sweep falls
  -h, --help  show this text

It refuses, with a message and no file, what it cannot play as the sweep: a peak beyond full
scale, a sample rate that is not a whole number, and a sweep that reaches half its own sample
rate (a downward sweep of more than three octaves: sweep upward and use -R instead).
EOF
  exit 0
}
for arg in "$@"; do
  case $arg in --help) help ;; --) break ;; esac
done
fail() {
  echo "wav.sh: $*" >&2
  exit 1
}
while getopts b:r:nRh opt; do
  case $opt in
    h) help ;;
    b) bits=$OPTARG ;;
    r) rate=$OPTARG ;;
    n) scale=yes ;;
    R) reverse=reverse ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
[ $# -le 2 ] || usage
in=${1:-d.out}
out=${2:-sweep.wav}
case $bits in 16 | 24) ;; *) echo "wav.sh: -b takes 16 or 24, not $bits" >&2; exit 2 ;; esac
if [ -n "$rate" ]; then
  case $rate in '' | *[!0-9]* | 0*) echo "wav.sh: -r takes a whole number of samples a second" >&2; exit 2 ;; esac
fi
command -v sox >/dev/null || fail "sox is not installed (Debian: apt-get install sox)"
[ -r "$in" ] || fail "cannot read $in"

# Rows, the sweep's rate and its peak, in one pass, a CR before the line end dropped. The last
# time is printed to 1 us: the true one lies within 5e-7 s of it, so the rate lies between the
# two quotients below, and it is whole when a whole number lies between them.
set -- $(awk '
  { sub(/\r$/, "") }
  { t = $1; v = ($2 < 0 ? -$2 : $2); if (v > peak) peak = v; rows++ }
  $2 !~ /^-?[0-9]+(\.[0-9]+)?$/ { bad = NR }
  NR > 1 && !order && $1 <= last { order = NR }
  { last = $1 }
  END {
    if (order) { print "order", order; exit }
    if (rows < 2 || t <= 0) { print "short"; exit }
    if (bad) { print "bad", bad; exit }
    low = (rows - 1) / (t + 5e-7); high = (rows - 1) / (t - 5e-7)
    whole = int((rows - 1) / t + 0.5)
    if (whole >= low && whole <= high) printf "ok %d %d %.9g\n", rows, whole, peak
    else printf "ok %d %.9g %.9g fraction\n", rows, (rows - 1) / t, peak
  }' "$in")
case $1 in
  short) fail "$in holds fewer than two samples: no rate to read" ;;
  bad) fail "row $2 of $in holds no number (nan or inf): no sound to make" ;;
  order) fail "row $2 of $in is not later than the row before: the times must rise (to play a sweep backwards, use -R)" ;;
esac
rows=$2 sweep_rate=$3 peak=$4
if [ "${5:-}" = fraction ] && [ -z "$rate" ]; then
  fail "the sweep's own rate, $(printf '%.6g' "$sweep_rate") samples a second, is not a whole number, which a WAV" \
    "file needs: resample it with -r and a whole rate (-r 48000)"
fi
beyond() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a > b) }'; }

if [ "$scale" = yes ] && ! beyond "$peak" 0; then
  fail "$in is silent (every sample 0): there is no peak to scale"
fi
if beyond "$peak" 1 && [ "$scale" = no ]; then
  fail "the sweep peaks at $peak, beyond full scale (1): answer an amplitude of at most 1, or" \
    "scale it with -n"
fi

# The highest frequency of the sweep, and its first and last, from f.out beside the file. A
# sweep that reaches half its own rate is not in its samples: played or resampled, the sound
# folds back from there (2000 Hz sampled 1600 times a second sounds at 400 Hz).
freqs=$(dirname "$in")/f.out
if [ -r "$freqs" ]; then
  set -- $(awk '
    { sub(/\r$/, ""); f = ($2 < 0 ? -$2 : $2); if (f > top) top = f; if (NR == 1) first = $2; last = $2 }
    END { printf "%d %.9g %.9g %.9g\n", NR, top, first, last }' "$freqs")
  [ "$1" = "$rows" ] || fail "f.out beside $in holds $1 rows, $in $rows: they are not of one sweep"
  top=$2 first=$3 last=$4
  half=$(awk -v r="$sweep_rate" 'BEGIN { printf "%.9g", r / 2 }')
  if ! beyond "$half" "$top"; then
    fail "the sweep reaches $top Hz, but its samples, $sweep_rate a second, can hold only" \
      "frequencies below $half Hz (half their rate): above it they alias, and no sound made" \
      "from them is the sweep. Sweep upward instead, from $last Hz to $first Hz (sampled 16" \
      "times a period of $first Hz), and play it from its end: wav.sh -R d.out"
  fi
elif [ -n "$rate" ]; then
  fail "-r needs f.out beside $in, to see that $rate samples a second carry the sweep's" \
    "highest frequency; or leave -r out (the sweep's own rate)"
else
  echo "wav.sh: no f.out beside $in: whether its samples hold the sweep's highest frequency" \
    "is not checked" >&2
fi

# A new rate must carry the sweep's highest frequency within the resampler's passband (95 % of
# half the rate, SoX's rate -v).
if [ -n "$rate" ]; then
  if beyond "$top" "$(awk -v r="$rate" 'BEGIN { print 0.475 * r }')"; then
    fail "the sweep reaches $top Hz, and $rate samples a second carry at most" \
      "$(awk -v r="$rate" 'BEGIN { printf "%.9g", 0.475 * r }') Hz of it: choose -r" \
      "$(awk -v f="$top" 'BEGIN { n = f / 0.475; printf "%d", (n == int(n)) ? n : int(n) + 1 }')" \
      "or more, or leave -r out (the sweep's own rate)"
  fi
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/wav.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
# The samples as SoX takes them in: its text format (.dat) read as d.out is written, a time and
# a value a row after a header, then passed on as 64-bit floats with the sweep's rate, which
# the text format's header can only give as a whole number. SoX clips whatever it reads beyond
# full scale, so with -n the values are scaled to a peak of 1 first.
samples() {
  {
    printf '; Sample Rate 1\n; Channels 1\n'
    if [ "$scale" = yes ]; then
      awk -v p="$peak" '{ sub(/\r$/, ""); printf "%s %.17g\n", $1, $2 / p }' "$in"
    else
      tr -d '\r' <"$in"
    fi
  } | sox -D -V1 -t dat - -t f64 -
}
from_samples="-D -V1 -t f64 -c 1 -r $sweep_rate -"
# The peak of a WAV file, from SoX's statistics.
peak_of() {
  sox "$1" -n stat 2>&1 | awk '/^(Maximum|Minimum) amplitude/ { v = ($3 < 0 ? -$3 : $3); if (v > p) p = v } END { printf "%.9g\n", p }'
}
decibels() { awk -v g="$1" 'BEGIN { printf "%+.2f", 20 * log(g) / log(10) }'; }

said=
gain=1
[ "$scale" = yes ] && gain=$(awk -v p="$peak" 'BEGIN { printf "%.17g", 1 / p }')
if [ -n "$rate" ]; then
  # Resampled at half level into 32-bit samples, where the resampler's ringing at the sweep's
  # ends has room and nothing is clipped; the peak then says whether full scale holds it.
  # shellcheck disable=SC2086
  samples | sox $from_samples -e signed-integer -b 32 "$scratch/half.wav" vol 0.5 $reverse \
    rate -v "$rate"
  resampled=$(awk -v p="$(peak_of "$scratch/half.wav")" 'BEGIN { printf "%.9g\n", 2 * p }')
  # A peak within half a step of full scale rounds to full scale: nothing is lost.
  if [ "$scale" = no ] && beyond "$resampled" "$(awk -v b="$bits" 'BEGIN { print 1 + 2 ^ -b }')"; then
    fail "resampled to $rate Hz, the sweep peaks at $resampled (the resampler's ringing)," \
      "beyond full scale (1): answer an amplitude of at most" \
      "$(awk -v a="$peak" -v p="$resampled" 'BEGIN { printf "%.3f", int(1000 * a / p) / 1000 }'), or" \
      "scale it with -n"
  fi
  if [ "$scale" = yes ]; then
    sox -D -V1 "$scratch/half.wav" -b "$bits" -e signed-integer "$scratch/out.wav" norm
    gain=$(awk -v g="$gain" -v p="$resampled" 'BEGIN { printf "%.17g", g / p }')
  else
    sox -D -V1 "$scratch/half.wav" -b "$bits" -e signed-integer "$scratch/out.wav" vol 2
  fi
else
  # shellcheck disable=SC2086
  samples | sox $from_samples -b "$bits" -e signed-integer "$scratch/out.wav" $reverse
fi
[ "$scale" = yes ] && said=", scaled by $(decibels "$gain") dB"
mv "$scratch/out.wav" "$out"
echo "wav.sh: $out: $rows samples at $sweep_rate Hz${rate:+, resampled to $rate Hz}, $bits-bit$said${reverse:+, reversed}"
