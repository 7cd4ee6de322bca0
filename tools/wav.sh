#!/bin/sh
# Turns tavrel's d.out into a WAV file with SoX, to play the sweep through a sound card into a
# loudspeaker or a shaker amplifier.
#
#   wav.sh [-b 16|24] [-r RATE] [-n] [d.out] [sweep.wav]
#
#   -b 16|24  bits a sample (default 16)
#   -r RATE   resample to RATE samples a second (e.g. 48000); by default the WAV keeps the
#             sweep's own rate, 16 samples per period of its ending frequency
#   -n        scale the sweep so that its peak is full scale; without it an amplitude beyond
#             full scale (1) is an error rather than clipped
#
# The sample rate is read from the time column: the rows are evenly spaced from t = 0, so the
# last time and the row count give it exactly, where one printed step (six decimals) would not.
# Samples are rounded to the nearest step, not dithered: a test signal stays the same from one
# conversion to the next.
set -eu

bits=16
rate=
scale=no
usage() {
  echo "usage: wav.sh [-b 16|24] [-r RATE] [-n] [d.out] [sweep.wav]" >&2
  exit 2
}
while getopts b:r:n opt; do
  case $opt in
    b) bits=$OPTARG ;;
    r) rate=$OPTARG ;;
    n) scale=yes ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
[ $# -le 2 ] || usage
in=${1:-d.out}
out=${2:-sweep.wav}
case $bits in 16 | 24) ;; *) echo "wav.sh: -b takes 16 or 24, not $bits" >&2; exit 2 ;; esac
if [ -n "$rate" ]; then
  case $rate in '' | *[!0-9]*) echo "wav.sh: -r takes a whole number of samples a second" >&2; exit 2 ;; esac
fi
command -v sox >/dev/null || { echo "wav.sh: sox is not installed (Debian: apt-get install sox)" >&2; exit 1; }
[ -r "$in" ] || { echo "wav.sh: cannot read $in" >&2; exit 1; }

# Rows, the sweep's rate and its peak, in one pass.
set -- $(awk '
  { t = $1; v = ($2 < 0 ? -$2 : $2); if (v > peak) peak = v; rows++ }
  $2 !~ /^-?[0-9]+(\.[0-9]+)?$/ { bad = NR }
  END {
    if (rows < 2 || t <= 0) { print "short"; exit }
    if (bad) { print "bad", bad; exit }
    printf "ok %d %.0f %.9g\n", rows, (rows - 1) / t, peak
  }' "$in")
case $1 in
  short) echo "wav.sh: $in holds fewer than two samples: no rate to read" >&2; exit 1 ;;
  bad) echo "wav.sh: row $2 of $in holds no number (nan or inf): no sound to make" >&2; exit 1 ;;
esac
rows=$2 sweep_rate=$3 peak=$4

gain=
if awk -v p="$peak" 'BEGIN { exit !(p > 1) }'; then
  if [ "$scale" = no ]; then
    echo "wav.sh: the sweep peaks at $peak, beyond full scale (1): answer an amplitude of at" \
      "most 1, or scale it with -n" >&2
    exit 1
  fi
fi
[ "$scale" = yes ] && gain="norm"

# SoX reads its own text format (.dat) as d.out is written: a time and a value a row, after a
# header that gives the rate.
{
  printf '; Sample Rate %s\n; Channels 1\n' "$sweep_rate"
  cat "$in"
} | sox -D -G -V1 -t dat - -b "$bits" -e signed-integer "$out" $gain ${rate:+rate -v "$rate"}
echo "wav.sh: $out: $rows samples at $sweep_rate Hz${rate:+, resampled to $rate Hz}, $bits-bit"
