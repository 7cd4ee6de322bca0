#!/bin/bash
# tavrel-export end to end, on rows the program writes: the UFF read back by a reader written
# from the published dataset 58 description and the WAV by SoX, Python's wave module and SciPy,
# each every row's digits or the stated rounding of them; the same files from the rows users'
# own tools make of them; what it refuses, in words that say which row and what to do; no
# partial file at the user's path; help, usage and statuses; a stop by Ctrl-C.
#   export_program_test.sh TAVREL TAVREL_EXPORT
set -u
tavrel=$(realpath "$1")
export_=$(realpath "$2")
here=$(dirname "$(realpath "$0")")
reader=$here/uff58_read.py
python=/usr/bin/python3
dir=$(mktemp -d /tmp/tavrel-export.XXXXXX)
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
export SOURCE_DATE_EPOCH=1800000000
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

sweep() {  # folder, answers
  mkdir -p "$1" && (cd "$1" && echo "$2" | setsid -w "$tavrel" >/dev/null)
}
# Runs the exporter in folder; its status in $status, standard error in folder/err.
run() {  # folder, arguments...
  local folder=$1
  shift
  (cd "$folder" && setsid -w "$export_" "$@" >out 2>err)
  status=$?
}
# The values a UFF file holds, each printed with "%lf", one a line.
uff_values() { "$python" "$reader" "$1" | sed -n '/^data:$/,$p' | tail -n +2; }
uff_field() { "$python" "$reader" "$1" | sed -n "s/^$2=//p"; }

# Every row's digits, ASCII and binary, and the header a reader finds.
sweep s "100 1000 0.8 2 1"
for form in "" --binary; do
  run s uff $form --units V -o "s$form.uff"
  [ "$status" = 0 ] || fail "uff $form: status $status: $(cat s/err)"
  uff_values "s/s$form.uff" | cmp -s - <(cut -d ' ' -f 2 s/d.out) ||
    fail "uff $form: the values read back are not d.out's text on every row"
  [ "$(uff_field "s/s$form.uff" values)" = 32001 ] || fail "uff $form: not 32001 values"
  [ "$(uff_field "s/s$form.uff" dx)" = 6.25e-05 ] || fail "uff $form: dx $(uff_field "s/s$form.uff" dx)"
  [ "$(uff_field "s/s$form.uff" function_type)" = 1 ] || fail "uff $form: not a time response"
  [ "$(uff_field "s/s$form.uff" ordinate_type)" = 4 ] || fail "uff $form: not real double"
  [ "$(uff_field "s/s$form.uff" axis0)" = "17,Time,s" ] || fail "uff $form: abscissa $(uff_field "s/s$form.uff" axis0)"
  [ "$(uff_field "s/s$form.uff" axis1)" = "1,Amplitude,V" ] || fail "uff $form: ordinate $(uff_field "s/s$form.uff" axis1)"
  [ "$(uff_field "s/s$form.uff" id1)" = "Logarithmic sine sweep, 100 Hz to 1000 Hz in 2 s" ] ||
    fail "uff $form: ID line 1 is $(uff_field "s/s$form.uff" id1)"
  [ "$(uff_field "s/s$form.uff" id3)" = "15-Jan-27 08:00:00" ] || fail "uff $form: the date is $(uff_field "s/s$form.uff" id3)"
done
# A rate record 7's six digits cannot hold is said, in parts per million.
sweep r "10 44.1 0.8 2 2"
run r uff
[ "$status" = 0 ] || fail "uff at 705.6 a second: status $status: $(cat r/err)"
grep -qF "record 7 holds the time step as 1.41723E-03 s" r/err && grep -qE "is -?[0-9.]+ ppm off the sweep's 705.6 a second" r/err ||
  fail "the step record 7 cannot hold was not said: $(cat r/err)"
[ "$(uff_field r/sweep.uff id1)" = "Linear sine sweep, 10 Hz to 44.1 Hz in 2 s" ] ||
  fail "ID line 1 of a linear sweep: $(uff_field r/sweep.uff id1)"
# Amplitudes past ASCII's 13 digits: refused before anything is written, binary keeps them.
sweep big "100 1000 20000000 0.01 1"
run big uff
[ "$status" = 1 ] && grep -qF "which the ASCII form's 13 significant digits cannot hold: export it with --binary" big/err ||
  fail "amplitude 2e7 in ASCII: status $status, $(cat big/err)"
[ ! -e big/sweep.uff ] || fail "a refused UFF left a file"
run big uff --binary
uff_values big/sweep.uff | cmp -s - <(cut -d ' ' -f 2 big/d.out) || fail "amplitude 2e7 in binary: digits lost"

# The WAV: rate, length and every sample, as SoX, wave and SciPy read them.
sweep w "100 1000 1 2 1"
for bits in 16 24 32; do
  run w wav -b "$bits" -o "w$bits.wav"
  [ "$status" = 0 ] || fail "wav -b $bits: status $status: $(cat w/err)"
  [ "$(soxi -r "w/w$bits.wav")" = 16000 ] || fail "wav -b $bits: rate $(soxi -r "w/w$bits.wav")"
  [ "$(soxi -s "w/w$bits.wav")" = 32001 ] || fail "wav -b $bits: $(soxi -s "w/w$bits.wav") samples"
  [ "$(soxi -b "w/w$bits.wav")" = "$bits" ] || fail "wav -b $bits: $(soxi -b "w/w$bits.wav") bits"
done
sox w/w16.wav -n stat 2>&1 | grep -q "Maximum amplitude: *0.99996" ||
  fail "sox stat of the 16-bit sweep: $(sox w/w16.wav -n stat 2>&1 | grep Maximum)"
"$python" - w <<'PY' || fail "the WAV samples are not the stated rounding of d.out's values"
import sys, wave
import numpy as np
from scipy.io import wavfile
d = sys.argv[1]
values = np.array([float(l.split()[1]) for l in open(d + "/d.out")])
def steps(bits):
    full = 2.0 ** (bits - 1)
    s = np.sign(values) * np.floor(np.abs(values) * full + 0.5)
    return np.clip(s, -full, full - 1).astype(np.int64)
w = wave.open(d + "/w16.wav")
assert (w.getframerate(), w.getnframes(), w.getsampwidth(), w.getnchannels()) == (16000, 32001, 2, 1)
got = np.frombuffer(w.readframes(32001), dtype="<i2").astype(np.int64)
assert (got == steps(16)).all(), "wave, 16-bit"
w = wave.open(d + "/w24.wav")
raw = np.frombuffer(w.readframes(32001), dtype=np.uint8).reshape(-1, 3).astype(np.int64)
got = raw[:, 0] | raw[:, 1] << 8 | raw[:, 2] << 16
got = np.where(got >= 1 << 23, got - (1 << 24), got)
assert (got == steps(24)).all(), "wave, 24-bit"
for bits, want in ((16, steps(16)), (24, None), (32, values.astype(np.float32))):
    rate, data = wavfile.read(d + "/w%d.wav" % bits)
    assert rate == 16000 and len(data) == 32001, (bits, rate, len(data))
    if bits == 24:
        assert (data.astype(np.int64) >> 8 == steps(24)).all(), "scipy, 24-bit"
    else:
        assert (data == want).all(), "scipy, %d-bit" % bits
PY
# Reversed and faded: the samples of the plain file, in reverse, and ends at 0.
run w wav -R -o r.wav && run w wav --fade 0.05 -o fade.wav
"$python" - w <<'PY' || fail "-R or --fade did not do what they say"
import sys
import numpy as np
from scipy.io import wavfile
d = sys.argv[1]
_, plain = wavfile.read(d + "/w16.wav")
_, rev = wavfile.read(d + "/r.wav")
assert (rev == plain[::-1]).all(), "-R"
_, fade = wavfile.read(d + "/fade.wav")
assert fade[0] == 0 and fade[-1] == 0, "the first and last samples"
assert (fade[800:-800] == plain[800:-800]).all(), "past the fade"
assert abs(int(fade[400])) <= abs(int(plain[400])) * 0.51 + 1, "the fade's middle"
PY
grep -qF "faded in and out over 0.05 s" w/out || fail "--fade not said: $(cat w/out)"

# The rows users' own tools make of the files: the same UFF and WAV files, byte for byte.
for form in uff "uff --binary" wav "wav -b 24"; do
  # shellcheck disable=SC2086
  run w $form -o "clean"
  cp w/clean "clean-${form// /_}"
done
variant() {  # name, awk program for d.out, and for f.out
  mkdir -p "v-$1"
  awk "$2" w/d.out >"v-$1/d.out"
  awk "$3" w/f.out >"v-$1/f.out"
  for form in uff "uff --binary" wav "wav -b 24"; do
    # shellcheck disable=SC2086
    run "v-$1" $form -o out.file
    [ "$status" = 0 ] || { fail "$1, $form: status $status: $(cat "v-$1/err")"; continue; }
    cmp -s "v-$1/out.file" "clean-${form// /_}" || fail "$1, $form: another file than the clean rows give"
  done
}
variant "CR LF" '{ printf "%s\r\n", $0 }' '{ printf "%s\r\n", $0 }'
variant tabs '{ $1 = $1; OFS = "\t"; $1 = $1; print }' '{ OFS = "\t"; $1 = $1; print }'
variant "CSV with a header" 'NR == 1 { print "time,amplitude" } { OFS = ","; $1 = $1; print }' \
  'NR == 1 { print "t,f,arg" } { OFS = ","; $1 = $1; print }'
variant "no line end after the last row" '{ printf "%s%s", (NR > 1 ? "\r\n" : ""), $0 }' \
  '{ printf "%s%s", (NR > 1 ? "\n" : ""), $0 }'
mkdir -p v-numpy
"$python" -c "
import numpy as np
for name in ('d.out', 'f.out'):
    np.savetxt('v-numpy/' + name, np.loadtxt('w/' + name, ndmin=2), fmt='%.18e')
"
for form in uff "uff --binary" wav "wav -b 24"; do
  # shellcheck disable=SC2086
  run v-numpy $form -o out.file
  cmp -s v-numpy/out.file "clean-${form// /_}" || fail "numpy's %.18e rows, $form: another file: $(cat v-numpy/err)"
done

# Refused, with the words that say what and what to do, status 1, and no file.
refuses() {  # folder, the words, arguments...
  local folder=$1 words=$2
  shift 2
  rm -f "$folder/refused.file"
  run "$folder" "$@" -o refused.file
  [ "$status" = 1 ] || fail "$folder $*: status $status, not 1"
  grep -qF -- "$words" "$folder/err" || fail "$folder $*: $(cat "$folder/err")"
  [ ! -e "$folder/refused.file" ] || fail "$folder $*: a refused export left a file"
  ! ls "$folder" | grep -q '\.part-' || fail "$folder $*: a scratch file was left"
}
sweep loud "100 1000 2 1 1"
refuses loud "the sweep peaks at 2, beyond full scale (1): answer an amplitude of at most 1, or scale it with -n" wav
run loud wav -n -o scaled.wav
grep -qF "scaled by -6.02 dB" loud/out || fail "-n did not say its gain: $(cat loud/out)"
sweep down "2000 100 1 2 1"
refuses down "the sweep reaches 2000 Hz, but its samples, 1600 a second, can hold only frequencies below 800 Hz (half their rate)" wav
grep -qF "Sweep upward instead, from 100 Hz to 2000 Hz (sampled 16 times a period of 2000 Hz), and play it from its end: tavrel-export wav -R" down/err ||
  fail "no remedy for the aliased sweep: $(cat down/err)"
# At exactly half the rate: 160 Hz sampled 320 times a second.
sweep half "160 20 1 1 1"
refuses half "the sweep reaches 160 Hz, but its samples, 320 a second, can hold only frequencies below 160 Hz" wav
sweep frac "10 44.1 0.8 1 1"
refuses frac "the sweep's own rate, 705.6 samples a second, is not a whole number, which a WAV file needs" wav
sweep quiet "100 1000 1e-9 1 1"
refuses quiet "every sample of d.out is 0: the sweep is silent" wav
refuses quiet "every amplitude in d.out is 0: the sweep is silent" uff
sweep nan "20k 20000 1 1 1"
refuses nan "row 1 of d.out holds \"-nan -nan\", not a number: the answers made no sweep" uff
mkdir -p none
refuses none "no d.out: there is no sweep to export" uff
# f.out of another sweep beside d.out: not used for the alias check.
sweep other "100 1000 1 2 1"
sweep other2 "100 2000 1 1 1"
cp other2/f.out other/f.out
refuses other "they are not the rows of one sweep" wav
# A torn row (kill -9): the README's remedy, followed to the letter, mends it.
sweep torn "100 1000 1 2 1"
head -c 300000 torn/d.out >torn/d.cut && mv torn/d.cut torn/d.out
head -n 9000 torn/f.out >torn/f.cut && mv torn/f.cut torn/f.out
refuses torn "Count the whole rows of each (wc -l d.out f.out, which counts no torn row) and cut both to the smaller count, which keeps whole rows only: head -n 9000 d.out > d.even && mv d.even d.out, and the same for f.out" uff
remedy=$(sed -n 's/.*keeps whole rows only: \(.*\), and the same for f.out.*/\1/p' torn/err)
(cd torn && eval "$remedy" && eval "$(echo "$remedy" | sed 's/d\./f./g')") || fail "the remedy failed: $remedy"
run torn uff
[ "$status" = 0 ] || fail "the remedy followed, the export still fails: $(cat torn/err)"
# f.out missing: what could not be checked is said, and the WAV made.
sweep alone "100 1000 1 1 1"
rm alone/f.out
run alone wav
[ "$status" = 0 ] && grep -qF "no f.out beside d.out: whether its samples hold the sweep's highest frequency is not checked" alone/err ||
  fail "without f.out: status $status, $(cat alone/err)"
# A file of d.out's form under another name, with f.out beside it.
mkdir -p named && cp w/d.out named/falling.out && cp w/f.out named/f.out
run . wav -o named.wav named/falling.out
[ "$status" = 0 ] && cmp -s named.wav clean-wav || fail "a file named as d.out's form: $(cat err)"

# The user's path holds the old file or the whole new one, and a folder it cannot write is
# named by the path the user gave.
echo old >w/kept.wav
printf '0.000000 0.000000\n0.000062 nan\n' >w/bad.out
run . wav -o w/kept.wav w/bad.out
[ "$(cat w/kept.wav)" = old ] || fail "a refused export changed the file at the user's path"
run w wav -o /proc/sweep.wav
[ "$status" = 1 ] && grep -q "^tavrel-export: cannot write /proc/sweep.wav: " w/err && ! grep -q part w/err ||
  fail "an unwritable place: status $status, $(cat w/err)"
run w wav -o d.out
[ "$status" = 1 ] && grep -qF "d.out is one of the files the sweep is read from" w/err ||
  fail "-o d.out: status $status, $(cat w/err)"

# Help, version and usage errors touch no file.
for word in -h --help; do
  run w "$word"
  [ "$status" = 0 ] && head -1 w/out | grep -qF "usage: tavrel-export uff" && [ ! -s w/err ] ||
    fail "$word: status $status"
done
run w --version
[ "$status" = 0 ] && grep -qx "tavrel-export [0-9.]*" w/out || fail "--version: $(cat w/out)"
for args in "" "mp3" "wav -b 8" "uff --fade 1" "wav --fade x" "uff --units $(printf 'a\033b')" "wav a b"; do
  # shellcheck disable=SC2086
  run w $args
  [ "$status" = 2 ] || fail "'$args': status $status, not 2"
  ! grep -q $'\033' w/err || fail "'$args': a control byte printed raw"
done

# Ctrl-C while a long sweep is read: the run stops, and nothing is left.
sweep long "20 20000 1 10 1"
(cd long && setsid -w "$export_" wav -b 24 >out 2>err) &
sleep 0.15
pkill -INT -f "tavrel-export wav -b 24" || true
wait $!
status=$?
if [ "$status" = 0 ]; then
  echo "note: the export ended before Ctrl-C reached it"
else
  [ "$status" = 130 ] || fail "Ctrl-C: status $status, not 130"
  [ ! -e long/sweep.wav ] && ! ls long | grep -q part || fail "Ctrl-C left a file"
fi

[ "$failed" = 0 ] && echo "export: all checks passed"
exit "$failed"
