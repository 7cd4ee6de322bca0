#!/usr/bin/env bash
# The plot script draws a log and a linear sweep from the program's own files.
#   tests/plot_test.sh TAVREL PLOT_SCRIPT
set -euo pipefail
tavrel=$(realpath "$1")
script=$(realpath "$2")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
for case in "10 20 1 1 1|" "10 20 1 1 2|" "20 10 1 1 1|linear"; do
  answers=${case%|*}
  axis=${case#*|}
  printf '%s\n' "$answers" | setsid -w "$tavrel" >/dev/null
  rm -f sweep.png
  gnuplot -c "$script" $axis 2>gnuplot.err
  if [ -s gnuplot.err ]; then
    echo "gnuplot said, for $answers:"
    cat gnuplot.err
    exit 1
  fi
  [ "$(head -c 8 sweep.png | od -An -tx1 | tr -d ' \n')" = "89504e470d0a1a0a" ] ||
    { echo "no PNG drawn for $answers"; exit 1; }
  [ "$(stat -c %s sweep.png)" -gt 20000 ] || { echo "an empty picture for $answers"; exit 1; }
done
