#!/usr/bin/env bash
# The README's Debian commands on stock Debian 12 roots made with debootstrap --variant=minbase
# (no compiler, no CMake, no libraries), as root, as written, answers piped in and no terminal,
# each section after only what the README says it follows: a user's (build and run; then, each
# alone, the falling remedy, the plot, the UFF, the WAV, the sound, the package installed and
# run; then, each
# alone, the script and the removal), a developer's (every test; then each speed command) and
# the Windows cross build.
#   .ci/bare_root.sh
# Needs root and debootstrap. The downloaded packages are kept in $TAVREL_CI_CACHE
# (default /var/cache/tavrel-ci) between runs; every root is made anew from them.
set -euo pipefail
cd "$(dirname "$0")/.."
cache=${TAVREL_CI_CACHE:-/var/cache/tavrel-ci}
suite=bookworm
scratch=$(mktemp -d /tmp/tavrel-bare.XXXXXX)
roots=()

unmount_all() {
  local root
  for root in "${roots[@]}"; do unmount_root "$root"; done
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

# Where each root holds the source: the release archive of this commit in root's home, which only
# root may enter (mode 0700), unpacked there by the README's own command into its folder; a test
# that runs the program as another user must still pass.
version=$(sed -n 's/^project(tavrel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
archive=tavrel-$version.tar.gz
checkout=/root/tavrel-$version

# Mounts /proc, /sys, /dev and /dev/pts in a root, and takes them away again.
mount_root() {  # root
  mount --bind /proc "$1/proc"
  mount --bind /sys "$1/sys"
  mount --bind /dev "$1/dev"
  mount --bind /dev/pts "$1/dev/pts"
}
unmount_root() {  # root
  for m in dev/pts dev sys proc; do umount -l "$1/$m" 2>/dev/null || true; done
}

# A fresh bare root with /proc, /sys, /dev and /dev/pts, a resolver, and a clean checkout at
# $checkout; its path in $made.
made=
make_root() {
  local root=$scratch/$1
  debootstrap --variant=minbase --unpack-tarball="$tarball" "$suite" "$root" "$mirror" \
    >"$scratch/$1.log" 2>&1 || { tail -20 "$scratch/$1.log"; return 1; }
  roots+=("$root")
  mount_root "$root"
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  chmod 700 "$root/root"
  git archive --format=tar.gz --prefix="tavrel-$version/" HEAD >"$root/root/$archive"
  # The README's first command, where a user starts: in root's home, with the archive.
  printf '' | setsid -w chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root /bin/sh -c "cd /root && $(readme_block source)" >"$scratch/$1.source.out" 2>&1 ||
    { cat "$scratch/$1.source.out"; echo "bare root: the README's source block failed"; return 1; }
  [ -f "$root$checkout/CMakeLists.txt" ] ||
    { echo "bare root: the source block made no $checkout"; return 1; }
  made=$root
}

# A copy of a root as a section left it, for a section that follows that one alone; its path
# in $made.
copy_root() {  # name, root
  local root=$scratch/$1
  unmount_root "$2"
  cp -a "$2" "$root"
  mount_root "$2"
  mount_root "$root"
  roots+=("$root")
  made=$root
}

# Runs a command in the root, as root, in the checkout, with no terminal and the answers piped in.
in_root() {  # root, answers, command
  printf '%s\n' "$2" | setsid -w chroot "$1" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive TAVREL_SWEEP_SECONDS=0.5 \
    TAVREL_BENCH_DURATION=0.1 BENCHMARK_MIN_TIME=0.01 /bin/sh -c "cd $checkout && $3"
}

# The README's sh blocks, as they stand there, each by its marker: run, test, plot, sound,
# install, Windows, the two speed commands (shortened from the environment, as the README says,
# to check that they run), and last the checks under the sanitizers and the fuzzers, which
# .ci/run runs on this machine itself (they need clang and take the longest). A block added to
# the README must be given a marker, and its place here.
. .ci/readme.sh
unmarked=$(readme_unmarked)
[ -z "$unmarked" ] || { echo "bare root: README sh blocks with no marker, at lines $unmarked"; exit 1; }
for name in source run falling script test plot uff wav sound install remove windows speed-process speed-bench harder; do
  [ -n "$(readme_block $name)" ] || { echo "bare root: the README has no sh block marked $name"; exit 1; }
done

# Runs the README's sh block marked name (or its line l) in root, answers piped in, its output
# appended to $scratch/NAME.out; stops CI with the output's tail when it fails.
readme_command() {  # root, output name, answers, block name, [line l]
  local command
  command=$(readme_block "$4")
  [ -z "${5:-}" ] || command=$(printf '%s\n' "$command" | sed -n "${5}p")
  echo "bare root: the README's block $4${5:+, line $5}: $(printf '%s' "$command" | cut -c1-80)..."
  in_root "$1" "$3" "$command" >>"$scratch/$2.out" 2>&1 ||
    { tail -60 "$scratch/$2.out"; echo "bare root: the README's block $4 failed"; exit 1; }
}

expect_in() {  # file, text, what failed
  grep -q -- "$2" "$1" || { tail -40 "$1"; echo "bare root: $3"; exit 1; }
}

# A user's root: the first command. Each section that follows it alone (the falling remedy,
# the plot, the sound, Install) then runs in a copy of that root; the sections that follow
# Install (the script, the removal) in copies of Install's.
started=$SECONDS
make_root user
ran=$made
readme_command "$ran" run "10 20 1 1 1" run
expect_in "$scratch/run.out" "cycles= 14.473831" "the first command ran no sweep"
[ "$(wc -l <"$ran$checkout/d.out")" -eq 321 ] || { echo "bare root: d.out is not 321 rows"; exit 1; }

copy_root falling "$ran"
readme_command "$made" falling "" falling
[ "$(wc -l <"$made$checkout/falling.out")" -eq 321 ] ||
  { echo "bare root: the falling command wrote no falling.out of 321 rows"; exit 1; }

copy_root plot "$ran"
readme_command "$made" plot "" plot
[ -s "$made$checkout/sweep.png" ] || { echo "bare root: the plot command drew no sweep.png"; exit 1; }

copy_root uff "$ran"
readme_command "$made" uff "" uff
grep -q "^    58$" "$made$checkout/sweep.uff" ||
  { echo "bare root: the UFF command wrote no dataset 58"; exit 1; }

copy_root wav "$ran"
readme_command "$made" wav "" wav
[ "$(head -c 4 "$made$checkout/sweep.wav")" = RIFF ] ||
  { echo "bare root: the WAV command wrote no WAV file"; exit 1; }

copy_root sound "$ran"
readme_command "$made" sound "" sound
[ "$(chroot "$made" soxi -r "$checkout/sweep.wav")" = 48000 ] ||
  { echo "bare root: the sound command made no 48 kHz sweep.wav"; exit 1; }

copy_root install "$ran"
installed_root=$made
readme_command "$installed_root" install "" install
expect_in "$scratch/install.out" "cycles= 15.046875" "tavrel from PATH ran no sweep"
expect_in "$scratch/install.out" "generate a sine sweep time history" "man tavrel showed no page"
# What the package's tools do from where it installs them, with the tools they suggest.
in_root "$installed_root" "" "apt-get install -y --no-install-recommends gnuplot-nox sox && cd /tmp/sweep &&
  gnuplot -c /usr/share/tavrel/plot.gp && sh /usr/share/tavrel/wav.sh d.out sweep.wav &&
  tavrel-export uff && man tavrel-export | grep -q 'UFF dataset 58'" \
  >>"$scratch/install.out" 2>&1 ||
  { tail -40 "$scratch/install.out"; echo "bare root: the installed tools failed"; exit 1; }
[ -s "$installed_root/tmp/sweep/sweep.png" ] && [ -s "$installed_root/tmp/sweep/sweep.wav" ] &&
  [ -s "$installed_root/tmp/sweep/sweep.uff" ] ||
  { echo "bare root: the installed plot script and WAV tool made no files"; exit 1; }

copy_root script "$installed_root"
readme_command "$made" script "" script
for f2 in 1000 2000 4000; do
  [ "$(wc -l <"$made$checkout/sweep-$f2/d.out")" -eq $((32 * f2 + 1)) ] ||
    { echo "bare root: the script's sweep to $f2 Hz is not whole"; exit 1; }
  grep -q "cycles= " "$made$checkout/sweep-$f2/transcript.txt" ||
    { echo "bare root: the script's transcript for $f2 Hz has no summary"; exit 1; }
done

copy_root remove "$installed_root"
root=$made
installed=$(chroot "$root" dpkg -L tavrel | while read -r f; do [ -f "$root$f" ] && echo "$f"; done)
[ -n "$installed" ] || { echo "bare root: the package lists no files"; exit 1; }
readme_command "$root" remove "" remove
left=0
for f in $installed; do
  if [ -e "$root$f" ]; then echo "bare root: $f is left after removal"; left=1; fi
done
[ "$left" -eq 0 ] || exit 1
echo "bare root: run, then each of falling, plot, uff, wav, sound and install after it alone, then the" \
  "script and the removal ($(echo "$installed" | wc -l) files) after install alone, in" \
  "$((SECONDS - started)) s"

# A developer's root: every test, then each speed command in a copy of that root.
started=$SECONDS
make_root test
tested=$made
readme_command "$tested" test "" test
grep -E "tests passed|Skipped|Not Run" "$scratch/test.out" | tail -5
copy_root speed-process "$tested"
readme_command "$made" speed "" speed-process
expect_in "$scratch/speed.out" "times faster than" "hyperfine compared nothing"
copy_root speed-bench "$tested"
readme_command "$made" speed "" speed-bench
expect_in "$scratch/speed.out" "floor, pair by pair" "the benchmark gave no floor ratio"
echo "bare root: tests, then each speed command after them alone, passed in $((SECONDS - started)) s"

# The Windows zip, cross-built.
started=$SECONDS
make_root windows
readme_command "$made" windows "" windows
ls "$made$checkout"/build-win/tavrel-*-win64.zip >/dev/null ||
  { echo "bare root: the Windows command made no zip"; exit 1; }
echo "bare root: the Windows zip built in $((SECONDS - started)) s"
