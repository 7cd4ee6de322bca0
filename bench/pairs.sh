#!/usr/bin/env bash
# Times two commands as whole processes in turns, A B A B ..., and prints the median processor
# time (user + system, as the system accounts the finished process) of each, and the median of
# the ratios A/B taken pair by pair, which holds when the machine's speed drifts during the run.
#   bench/pairs.sh [-n RUNS] [-w WARMUPS] 'COMMAND A' 'COMMAND B'
# Each command is run by bash -c, its output thrown away.
set -euo pipefail
runs=5 warmups=1
while getopts n:w:h opt; do
  case $opt in
    n) runs=$OPTARG ;;
    w) warmups=$OPTARG ;;
    h) sed -n '2,6s/^# \{0,1\}//p' "$0"; exit 0 ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -eq 2 ] || { echo "usage: bench/pairs.sh [-n RUNS] [-w WARMUPS] 'COMMAND A' 'COMMAND B'" >&2; exit 2; }

# The processor time of one run of a command, in seconds.
cpu_of() {
  local TIMEFORMAT='%3U %3S' said
  said=$({ time bash -c "$1" >/dev/null 2>&1; } 2>&1)
  awk -v t="$said" 'BEGIN { split(t, p, " "); printf "%.3f\n", p[1] + p[2] }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

for _ in $(seq "$warmups"); do cpu_of "$1" >/dev/null; cpu_of "$2" >/dev/null; done
a_times=() b_times=() ratios=()
for _ in $(seq "$runs"); do
  a=$(cpu_of "$1") b=$(cpu_of "$2")
  a_times+=("$a") b_times+=("$b")
  ratios+=("$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.4f\n", (b > 0) ? a / b : 0 }')")
done
echo "A: $1"
echo "B: $2"
echo "processor time, median of $runs: A $(printf '%s\n' "${a_times[@]}" | median) s, B $(printf '%s\n' "${b_times[@]}" | median) s"
echo "A/B pair by pair: median $(printf '%s\n' "${ratios[@]}" | median)" \
  "(least $(printf '%s\n' "${ratios[@]}" | sort -g | head -1), greatest $(printf '%s\n' "${ratios[@]}" | sort -g | tail -1))"
