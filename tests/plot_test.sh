#!/usr/bin/env bash
# The plot script draws log and linear sweeps from the program's own files, on the frequency
# axis their law needs (a linear sweep from 0 Hz too), or on the one it is told.
#   tests/plot_test.sh TAVREL PLOT_SCRIPT
set -euo pipefail
tavrel=$(realpath "$1")
script=$(realpath "$2")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
for case in "10 20 1 1 1||log" "10 20 1 1 2||linear" "20 10 1 1 1||log" "0 20 1 1 2||linear" \
  "2000 100 1 2 2||linear" "20 10 1 1 1|linear|linear" "10 20 1 1 2|log|log"; do
  IFS='|' read -r answers axis want <<<"$case"
  printf '%s\n' "$answers" | setsid -w "$tavrel" >/dev/null
  rm -f sweep.png
  said=$(gnuplot -c "$script" $axis 2>gnuplot.err)
  [ "$said" = "frequency axis: $want" ] ||
    { echo "for $answers ${axis:+($axis) }the script chose: $said; wanted $want"; exit 1; }
  if [ -s gnuplot.err ]; then
    echo "gnuplot said, for $answers:"
    cat gnuplot.err
    exit 1
  fi
  [ "$(head -c 8 sweep.png | od -An -tx1 | tr -d ' \n')" = "89504e470d0a1a0a" ] ||
    { echo "no PNG drawn for $answers"; exit 1; }
  [ "$(stat -c %s sweep.png)" -gt 20000 ] || { echo "an empty picture for $answers"; exit 1; }
done
