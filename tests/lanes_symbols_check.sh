#!/bin/sh
# The builds of the splitting steps in vector lanes are compiled with AVX2's or AVX-512's
# instructions throughout. A function they define for the rest of the program to share (an
# inline function or a template the compiler did not inline) could be the copy the linker keeps
# for every caller, and would then stop the program on a processor without those instructions.
# Each object must define, of the names the linker sees, its own namespace's split alone.
#   tests/lanes_symbols_check.sh NM OBJECT...
nm=$1
shift
status=0
for object in "$@"; do
  # Only code can carry the instructions: global functions ("T"), weak ones the linker picks
  # one copy of ("W"), and indirect ones ("i"). Data the compiler shares (a weak "V" typeinfo
  # that a sanitizer build emits) holds no instruction, whichever copy is kept.
  shared=$("$nm" --defined-only -C "$object" | awk '$2 ~ /^[TWi]$/')
  others=$(printf '%s\n' "$shared" | grep -v ' numtext_detail::lanes_[0-9]*::split(' || true)
  if [ -n "$others" ]; then
    printf '%s shares more than its split:\n%s\n' "$object" "$others"
    status=1
  fi
  if ! printf '%s\n' "$shared" | grep -q 'lanes_[0-9]*::split('; then
    printf '%s defines no split\n' "$object"
    status=1
  fi
done
exit $status
