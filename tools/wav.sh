#!/bin/sh
# Turns tavrel's d.out into a WAV file, to play the sweep through a sound card into a loudspeaker
# or a shaker amplifier: tavrel-export checks the rows and makes the WAV at the sweep's own rate;
# SoX resamples it where -r asks for another.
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
# What the rows must be, and what is refused (a peak beyond full scale, an aliased sweep, a rate
# that is not whole without -r, a file that is no sweep's), is tavrel-export's, in its words.
# Resampled, the sweep keeps its level unless the resampler's ringing at its ends would pass
# full scale: then the whole sweep is lowered just enough, and the tool says by how many dB.
# Samples are rounded to the nearest step, not dithered.
set -eu

bits=16
rate=
scale=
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
  -r RATE     resample to RATE samples a second (48000 for most sound cards) with SoX; needs
              f.out beside d.out, to check that RATE carries the sweep's highest frequency
  -n          scale the sweep so that its peak is full scale; without it a peak beyond full
              scale (an amplitude above 1) is refused rather than clipped
  -R          play the sweep from its last sample to its first, so that an upward sweep falls
  -h, --help  show this text

The rows are checked and the WAV made by tavrel-export (tavrel-export wav, which also writes
32-bit float and fades); it refuses, with a message and no file, what it cannot play as the
sweep. Resampled, a sweep whose ringing at its ends would pass full scale is lowered just
enough, and the tool says by how many dB.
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
    n) scale=-n ;;
    R) reverse=-R ;;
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
# tavrel-export: where TAVREL_EXPORT says, on the PATH, or in the build folder beside tools/.
exporter=${TAVREL_EXPORT:-$(command -v tavrel-export || echo "$(dirname "$0")/../build/tavrel-export")}
[ -x "$exporter" ] || fail "tavrel-export is not installed (it comes with tavrel; or set TAVREL_EXPORT)"

if [ -z "$rate" ]; then
  # shellcheck disable=SC2086
  exec "$exporter" wav -b "$bits" $scale $reverse -o "$out" "$in"
fi

command -v sox >/dev/null || fail "sox is not installed (Debian: apt-get install sox)"
[ -r "$(dirname "$in")/f.out" ] ||
  fail "-r needs f.out beside $in, to see that $rate samples a second carry the sweep's" \
    "highest frequency; or leave -r out (the sweep's own rate)"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/wav.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
# The sweep at its own rate as 32-bit floats, checked; its exact rate and top from what it says.
# shellcheck disable=SC2086
said=$("$exporter" wav -b 32 --any-rate $scale $reverse -o "$scratch/own.wav" "$in") || exit 1
set -- $(echo "$said" | awk '{ for (k = 1; k < NF; k++) { if ($k == "at") r = $(k + 1); if ($k == "reaches") t = $(k + 1) } } END { print r, t }')
sweep_rate=$1 top=$2
rows=$(soxi -s "$scratch/own.wav")

# A new rate must carry the sweep's highest frequency within the resampler's passband (95 % of
# half the rate, SoX's rate -v).
if awk -v f="$top" -v r="$rate" 'BEGIN { exit !(f > 0.475 * r) }'; then
  fail "the sweep reaches $top Hz, and $rate samples a second carry at most" \
    "$(awk -v r="$rate" 'BEGIN { printf "%.9g", 0.475 * r }') Hz of it: choose -r" \
    "$(awk -v f="$top" 'BEGIN { n = f / 0.475; printf "%d", (n == int(n)) ? n : int(n) + 1 }')" \
    "or more, or leave -r out (the sweep's own rate)"
fi
# Resampled at half level into 32-bit samples, where the ringing at the sweep's ends has room
# (SoX's own samples clip at full scale); the peak then says how much of full scale it needs.
sox -D -V1 -r "$sweep_rate" "$scratch/own.wav" -e signed-integer -b 32 "$scratch/half.wav" \
  vol 0.5 rate -v "$rate"
peak=$(sox "$scratch/half.wav" -n stat 2>&1 | awk '/^(Maximum|Minimum) amplitude/ { v = ($3 < 0 ? -$3 : $3); if (v > p) p = v } END { printf "%.9g\n", 2 * p }')
# Within half a step of full scale rounds to full scale: nothing is lost.
gain=2
level=
if [ -n "$scale" ] || awk -v p="$peak" -v b="$bits" 'BEGIN { exit !(p > 1 + 2 ^ -b) }'; then
  gain=$(awk -v p="$peak" 'BEGIN { printf "%.17g", 2 / p }')
  db=$(awk -v p="$peak" 'BEGIN { printf "%+.2f", -20 * log(p) / log(10) }')
  if [ -n "$scale" ]; then
    level=", its peak scaled to full scale (by $db dB after resampling)"
  else
    level=", lowered by ${db#-} dB: the resampler's ringing at the sweep's ends peaks at $peak of full scale"
  fi
fi
sox -D -V1 "$scratch/half.wav" -b "$bits" -e signed-integer "$scratch/out.wav" vol "$gain"
mv "$scratch/out.wav" "$out" 2>/dev/null || fail "cannot write $out"
echo "wav.sh: $out: $rows samples at $sweep_rate Hz, resampled to $rate Hz, $bits-bit$level${reverse:+, reversed}"
