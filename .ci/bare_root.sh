#!/usr/bin/env bash
# The README's two commands on a stock Debian 12 made with debootstrap --variant=minbase (no
# compiler, no CMake, no libraries), as root, each in a fresh root of its own, answers piped in
# and no terminal; then the Debian package installed, run and removed in a third.
#   .ci/bare_root.sh PACKAGE.deb
# Needs root and debootstrap. The downloaded packages are kept in $TAVREL_CI_CACHE
# (default /var/cache/tavrel-ci) between runs; every root is made anew from them.
set -euo pipefail
cd "$(dirname "$0")/.."
deb=$(realpath "$1")
cache=${TAVREL_CI_CACHE:-/var/cache/tavrel-ci}
suite=bookworm
scratch=$(mktemp -d /tmp/tavrel-bare.XXXXXX)
roots=()

unmount_all() {
  local root
  for root in "${roots[@]}"; do
    for m in dev/pts dev proc; do umount -l "$root/$m" 2>/dev/null || true; done
  done
}
trap 'unmount_all; rm -rf "$scratch"' EXIT

# The machine's own Debian mirror, from its apt configuration (deb822 or one-line form).
mirror=$(sed -n 's/^URIs:[[:space:]]*\([^[:space:]]*\/debian\)\/\{0,1\}$/\1/p' \
  /etc/apt/sources.list.d/*.sources 2>/dev/null | head -1)
if [ -z "$mirror" ]; then
  mirror=$(sed -n 's/^deb[[:space:]]\{1,\}\(\[[^]]*\][[:space:]]*\)\{0,1\}\([^[:space:]]*\/debian\)\/\{0,1\}[[:space:]].*/\2/p' \
    /etc/apt/sources.list 2>/dev/null | head -1)
fi
[ -n "$mirror" ] || { echo "bare root: no Debian mirror in the apt configuration"; exit 1; }
command -v debootstrap >/dev/null || { echo "bare root: debootstrap is not installed"; exit 1; }

mkdir -p "$cache"
tarball=$cache/$suite-minbase.tgz
if [ ! -s "$tarball" ]; then
  echo "bare root: downloading $suite (minbase) from $mirror"
  debootstrap --variant=minbase --make-tarball="$tarball.part" "$suite" "$scratch/download" \
    "$mirror" >"$scratch/download.log" 2>&1 || { tail -20 "$scratch/download.log"; exit 1; }
  mv "$tarball.part" "$tarball"
fi

# A fresh bare root with /proc, /dev and /dev/pts, a resolver, and a clean checkout at /src;
# its path in $made.
made=
make_root() {
  local root=$scratch/$1
  debootstrap --variant=minbase --unpack-tarball="$tarball" "$suite" "$root" "$mirror" \
    >"$scratch/$1.log" 2>&1 || { tail -20 "$scratch/$1.log"; return 1; }
  roots+=("$root")
  mount --bind /proc "$root/proc"
  mount --bind /dev "$root/dev"
  mount --bind /dev/pts "$root/dev/pts"
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  mkdir -p "$root/src"
  git archive --format=tar HEAD | tar -x -C "$root/src"
  made=$root
}

# Runs a command in the root, as root, in /src, with no terminal and the answers piped in.
in_root() {  # root, answers, command
  printf '%s\n' "$2" | setsid -w chroot "$1" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive /bin/sh -c "cd /src && $3"
}

# The first two sh blocks of the README, as they stand there.
. .ci/readme.sh
build_and_run=$(readme_block 1)
build_and_test=$(readme_block 2)
[ -n "$build_and_run" ] && [ -n "$build_and_test" ] ||
  { echo "bare root: the README does not open with two sh blocks"; exit 1; }

# Runs one of the README's commands in a fresh root of its own, its output in $scratch/NAME.out;
# the root's path in $root.
root=
readme_command() {  # name, answers, command, what it is
  started=$SECONDS
  make_root "$1"
  root=$made
  echo "bare root: the README's $4 ($((SECONDS - started)) s to make the root)"
  in_root "$root" "$2" "$3" >"$scratch/$1.out" 2>&1 ||
    { tail -60 "$scratch/$1.out"; echo "bare root: the $4 failed"; exit 1; }
}

readme_command run "10 20 1 1 1" "$build_and_run" "first command"
grep -q "cycles= 14.473831" "$scratch/run.out" ||
  { tail -40 "$scratch/run.out"; echo "bare root: the first command ran no sweep"; exit 1; }
[ "$(wc -l <"$root/src/d.out")" -eq 321 ] || { echo "bare root: d.out is not 321 rows"; exit 1; }
echo "bare root: first command passed in $((SECONDS - started)) s"

readme_command test "" "$build_and_test" "second command"
grep -E "tests passed|Skipped|Not Run" "$scratch/test.out" | tail -5
echo "bare root: second command passed in $((SECONDS - started)) s"

started=$SECONDS
make_root package
root=$made
cp "$deb" "$root/src/"
name=$(basename "$deb")
in_root "$root" "" "apt-get update -qq && apt-get install -y -qq ./$name" >"$scratch/pkg.out" 2>&1 ||
  { tail -30 "$scratch/pkg.out"; echo "bare root: the package did not install"; exit 1; }
in_root "$root" "10 20 1 1 2" "mkdir -p /tmp/sweep && cd /tmp/sweep && tavrel" \
  >"$scratch/pkg-run.out" 2>&1 || { cat "$scratch/pkg-run.out"; exit 1; }
grep -q "cycles= 15.046875" "$scratch/pkg-run.out" ||
  { cat "$scratch/pkg-run.out"; echo "bare root: tavrel from PATH ran no sweep"; exit 1; }
[ -f "$root/usr/share/man/man1/tavrel.1.gz" ] || { echo "bare root: no manual page"; exit 1; }
installed=$(chroot "$root" dpkg -L tavrel | while read -r f; do
  [ -f "$root$f" ] && echo "$f"; done)
[ -n "$installed" ] || { echo "bare root: the package lists no files"; exit 1; }
in_root "$root" "" "apt-get remove -y -qq tavrel" >>"$scratch/pkg.out" 2>&1 ||
  { tail -30 "$scratch/pkg.out"; echo "bare root: the package did not remove"; exit 1; }
left=0
for f in $installed; do
  if [ -e "$root$f" ]; then echo "bare root: $f is left after removal"; left=1; fi
done
[ "$left" -eq 0 ] || exit 1
echo "bare root: package installed, ran, removed $(echo "$installed" | wc -l) files" \
  "in $((SECONDS - started)) s"
