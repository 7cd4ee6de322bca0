#!/usr/bin/env bash
# A 32-bit build writes d.out past 2 GiB: "20 20000 1e300 22 2" makes 7,040,001 rows of about 320
# bytes. The build runs natively where the kernel runs its programs (a 64-bit x86 kernel with
# 32-bit support), and under the emulator given otherwise; under qemu-user on a 64-bit host
# every file is opened with 64-bit offsets, which hides a build without them, so the check then
# holds the rows alone and says so. Checked: status 0 and nothing on standard error; d.out past
# 2 GiB, ending in a whole row; as many rows in d.out and f.out as the ntimes report promises;
# f.out (no libm in a linear sweep's frequencies) byte for byte the native build's; the times of
# d.out those of f.out. The files are deleted after.
#   tests/large_file_check.sh NATIVE_TAVREL 32BIT_TAVREL EMULATOR
set -euo pipefail
native=$(realpath "$1")
narrow=$(realpath "$2")
emulator=$3
# Not /tmp, which may be a small memory file system.
scratch=$(mktemp -d /var/tmp/tavrel-large.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
answers="20 20000 1e300 22 2"

runner=()
mkdir "$scratch/probe"
if ! (cd "$scratch/probe" && setsid -w "$narrow" </dev/null >/dev/null 2>&1); then
  runner=("$emulator")
  echo "large files: this kernel runs no 32-bit programs; under $emulator, which hides the limit"
fi

mkdir "$scratch/narrow" "$scratch/native"
status=0
(cd "$scratch/narrow" && printf '%s\n' "$answers" |
  timeout 1200 setsid -w "${runner[@]}" "$narrow" >out 2>err) || status=$?
[ "$status" -eq 0 ] || { echo "FAIL: the 32-bit build ended with status $status: $(cat "$scratch/narrow/err")"; exit 1; }
[ ! -s "$scratch/narrow/err" ] || { echo "FAIL: $(cat "$scratch/narrow/err")"; exit 1; }
size=$(stat -c %s "$scratch/narrow/d.out")
[ "$size" -gt 2147483648 ] || { echo "FAIL: d.out holds $size bytes, not past 2 GiB"; exit 1; }
[ "$(tail -c 1 "$scratch/narrow/d.out" | od -An -c | tr -d ' ')" = '\n' ] ||
  { echo "FAIL: d.out ends in a torn row"; exit 1; }
ntimes=$(sed -n 's/.*ntimes = \([0-9]*\) .*/\1/p' "$scratch/narrow/out")
for data in d.out f.out; do
  rows=$(wc -l <"$scratch/narrow/$data")
  [ "$rows" -eq $((ntimes + 1)) ] || { echo "FAIL: $data holds $rows rows, not $((ntimes + 1))"; exit 1; }
done

(cd "$scratch/native" && printf '%s\n' "$answers" | setsid -w "$native" >out 2>err)
rm -f "$scratch/native/d.out"
cmp "$scratch/narrow/f.out" "$scratch/native/f.out" || { echo "FAIL: f.out differs"; exit 1; }
cut -d' ' -f1 "$scratch/narrow/d.out" | cmp - <(cut -d' ' -f1 "$scratch/narrow/f.out") ||
  { echo "FAIL: the times of d.out are not those of f.out"; exit 1; }
echo "checked: the 32-bit build wrote $size bytes into d.out, $((ntimes + 1)) whole rows"
