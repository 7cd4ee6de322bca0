#!/bin/sh
# tavrel-export built for another platform (run under qemu-user) writes the same UFF and WAV
# files, byte for byte, as the x86-64 build, of the same rows.
#   export_platform_check.sh TAVREL TAVREL_EXPORT QEMU OTHER_TAVREL_EXPORT
set -u
tavrel=$(realpath "$1")
native=$(realpath "$2")
qemu=$3
other=$(realpath "$4")
dir=$(mktemp -d /tmp/tavrel-export-platform.XXXXXX)
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
export SOURCE_DATE_EPOCH=1800000000
failed=0
for answers in "100 1000 0.8 1 1" "10 44.1 0.5 2 2"; do
  echo "$answers" | setsid -w "$tavrel" >/dev/null
  for form in "uff" "uff --binary --units V" "wav --any-rate" "wav -b 24 -R --any-rate" \
    "wav -b 32 --fade 0.05 --any-rate"; do
    # shellcheck disable=SC2086
    "$native" $form -o native.out >/dev/null 2>&1 || { echo "FAIL: $answers, $form: the x86-64 build failed"; failed=1; }
    # shellcheck disable=SC2086
    "$qemu" "$other" $form -o other.out >/dev/null 2>&1 || { echo "FAIL: $answers, $form: the other build failed"; failed=1; }
    cmp -s native.out other.out || { echo "FAIL: $answers, $form: another file than the x86-64 build's"; failed=1; }
    rm -f native.out other.out
  done
done
[ "$failed" = 0 ] && echo "export platform: the same files as the x86-64 build"
exit "$failed"
