#!/bin/sh
# The path of the rows and of pow and sin is chosen by the processor's features on every
# processor: whole sweeps run under qemu-user as a processor with AVX2 and FMA but no AVX-512
# (Haswell) and one with neither (Nehalem) give the same transcript and files, byte for byte,
# as the build run natively. A path taken that the processor lacks dies of SIGILL.
#   cpu_features_check.sh TAVREL QEMU_X86_64
set -u
tavrel=$(realpath "$1")
qemu=$2
dir=$(mktemp -d /tmp/tavrel-cpu.XXXXXX)
trap 'rm -rf "$dir"' EXIT
failed=0
for answers in "20 2000 1 1 1" "20 2000 0.7 1 2" "1000 1000 1 0.5 1"; do
  for cpu in native Haswell Nehalem; do
    mkdir -p "$dir/$cpu"
    if [ "$cpu" = native ]; then
      (cd "$dir/$cpu" && echo "$answers" | setsid -w "$tavrel" >transcript 2>err)
    else
      (cd "$dir/$cpu" && echo "$answers" | setsid -w "$qemu" -cpu "$cpu" "$tavrel" >transcript 2>err)
    fi
    status=$?
    [ "$status" = 0 ] || { echo "FAIL: $answers as $cpu: status $status: $(grep -v 'TCG doesn' "$dir/$cpu/err")"; failed=1; }
    [ "$cpu" = native ] && continue
    for file in transcript d.out f.out; do
      cmp -s "$dir/native/$file" "$dir/$cpu/$file" ||
        { echo "FAIL: $answers as $cpu: $file differs from the native run's"; failed=1; }
    done
  done
done
[ "$failed" = 0 ] && echo "cpu features: the same bytes as Haswell and as Nehalem"
exit "$failed"
