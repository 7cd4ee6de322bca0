#!/bin/sh
# The vector builds (the number text's split, the sweep's pow and sin, the rows, the sweep's
# arithmetic) are compiled with AVX2's or AVX-512's instructions throughout. A function they define for the rest of the program to
# share (an inline function or a template the compiler did not inline) could be the copy the
# linker keeps for every caller, and would then stop the program on a processor without those
# instructions. Each object must define, of the names the linker sees, only what matches
# ALLOWED (a basic regular expression), and at least one of them.
#   tests/lanes_symbols_check.sh NM ALLOWED OBJECT...
nm=$1
allowed=$2
shift 2
status=0
for object in "$@"; do
  # Only code can carry the instructions: global functions ("T"), weak ones the linker picks
  # one copy of ("W"), and indirect ones ("i"). Data the compiler shares (a weak "V" typeinfo
  # that a sanitizer build emits) holds no instruction, whichever copy is kept.
  shared=$("$nm" --defined-only -C "$object" | awk '$2 ~ /^[TWi]$/')
  others=$(printf '%s\n' "$shared" | grep -v " $allowed" || true)
  if [ -n "$others" ]; then
    printf '%s shares more than %s:\n%s\n' "$object" "$allowed" "$others"
    status=1
  fi
  if ! printf '%s\n' "$shared" | grep -q " $allowed"; then
    printf '%s defines nothing matching %s\n' "$object" "$allowed"
    status=1
  fi
done
exit $status
