#!/usr/bin/env bash
# Runs the Windows build (tavrel.exe, cross-compiled; or the zip that holds it) under wine and
# holds it to the Linux build (platform_check.sh: same transcript and row counts, CR LF on
# every data row, values within one-ulp differences); then a count past 2^31, and the console
# key wait in a real console (wine inside a tmux pane).
# The exporter beside it (tavrel-export.exe, from the zip or beside tavrel.exe) makes the same
# files of the Windows rows as the Linux build's of Linux's, and the zip's guide's commands,
# typed as written from a console on another drive, make the files where it says.
#   tests/windows_under_wine.sh LINUX_TAVREL WINDOWS_TAVREL_EXE|WINDOWS_ZIP
set -euo pipefail
here=$(dirname "$(realpath "$0")")
linux=$(realpath "$1")
windows=$(realpath "$2")
linux_export=$(dirname "$linux")/tavrel-export
export TAVREL_EXPORT=$linux_export
wine=${WINE:-/usr/lib/wine/wine64}
scratch=$(mktemp -d)
socket=tavrel-wine-$$  # each run its own tmux server, so that two runs side by side keep theirs
trap 'umount "$scratch/small" 2>/dev/null || true; tmux -L "$socket" kill-server 2>/dev/null || true; rm -rf "$scratch"' EXIT
export WINEPREFIX=${WINEPREFIX:-$(dirname "$windows")/wineprefix} WINEDEBUG=-all
zip=
if [ "${windows%.zip}" != "$windows" ]; then
  zip=$windows
  mkdir "$scratch/unpacked" && (cd "$scratch/unpacked" && unzip -q "$windows")
  # One folder, named for the program and version, as the guide's commands name it.
  top=$(ls "$scratch/unpacked")
  [ "$top" = "$(basename "$windows" .zip)" ] && [ -d "$scratch/unpacked/$top" ] ||
    { echo "FAIL: the zip does not unpack into one folder named as it is: $top"; exit 1; }
  mv "$scratch/unpacked/$top" "$scratch/zip"
  [ -x "$scratch/zip/tavrel-export.exe" ] || { echo "FAIL: the zip holds no tavrel-export.exe"; exit 1; }
  for txt in README.txt LICENSE.txt; do
    [ "$(grep -c $'\r$' "$scratch/zip/$txt")" = "$(grep -c '' "$scratch/zip/$txt")" ] ||
      { echo "FAIL: $txt in the zip does not end its lines in CR LF"; exit 1; }
  done
  [ -s "$scratch/zip/plot.gp" ] || { echo "FAIL: the zip holds no plot.gp"; exit 1; }
  # Its guide is plain text for a Windows user, naming what the zip holds.
  bash "$here/shipped_docs_check.sh" "$scratch/zip" || exit 1
  for named in tavrel.exe tavrel-export.exe plot.gp LICENSE.txt; do
    grep -q "$named" "$scratch/zip/README.txt" || { echo "FAIL: README.txt does not name $named"; exit 1; }
  done
  ! grep -qE 'apt-get|cmake|/usr/' "$scratch/zip/README.txt" ||
    { echo "FAIL: README.txt tells a Windows user of Linux commands"; exit 1; }
  windows=$scratch/zip/tavrel.exe
fi
failures=0
passed=0
failed=0
skipped=0
case_done() {  # checks failed before the case began
  if [ "$failures" -eq "$1" ]; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
}
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# A check that cannot run here: skipped, or failed under CI=true, where every check must run.
cannot_check() {  # what, why
  if [ "${CI:-}" = true ]; then
    fail "$1: $2, and CI must check it"
    failed=$((failed + 1))
  else
    echo "skipped: $1 ($2)"
    skipped=$((skipped + 1))
  fi
}

# The first start of wine makes its prefix and says so on standard error: done once, aside.
mkdir -p "$scratch/warm" && (cd "$scratch/warm" && echo | timeout 600 "$wine" "$windows" \
  >/dev/null 2>&1 || true)

before=$failures
bash "$here/platform_check.sh" --crlf "$linux" "$wine" "$windows" || fail "the rows differ"
case_done "$before"

# Writes the rows of answers in folder by the Linux or the Windows build.
sweep_by() {  # linux|windows, folder, answers
  mkdir -p "$2"
  if [ "$1" = linux ]; then
    (cd "$2" && echo "$3" | setsid -w "$linux" >/dev/null)
  else
    (cd "$2" && echo "$3" | timeout 120 setsid -w "$wine" "$windows" >/dev/null 2>&1)
  fi
}

# The tools read the rows the Windows build wrote, CR LF and all, as they read Linux's: the WAV
# tool makes the same file, byte for byte, and the plot script says the same and draws.
tools=$here/../tools
if command -v sox >/dev/null && command -v gnuplot >/dev/null; then
  before=$failures
  for answers in "10 20 1 1 1" "100 2000 0.5 1 2"; do
    for build in linux windows; do
      sweep_by "$build" "$scratch/tools-$build" "$answers"
      (cd "$scratch/tools-$build" && sh "$tools/wav.sh" d.out sweep.wav >/dev/null &&
        gnuplot -c "$tools/plot.gp" >said 2>&1) || fail "the tools on $build's rows of $answers: $(cat "$scratch/tools-$build/said" 2>/dev/null)"
    done
    [ "$(grep -c $'\r$' "$scratch/tools-windows/d.out")" -gt 0 ] || fail "the Windows rows have no CR"
    cmp -s "$scratch/tools-linux/sweep.wav" "$scratch/tools-windows/sweep.wav" ||
      fail "wav.sh made another WAV of the Windows rows of $answers"
    cmp -s "$scratch/tools-linux/said" "$scratch/tools-windows/said" ||
      fail "plot.gp said, of the Windows rows of $answers: $(cat "$scratch/tools-windows/said")"
    [ -s "$scratch/tools-windows/sweep.png" ] || fail "plot.gp drew nothing of the Windows rows"
  done
  case_done "$before"
  echo "checked: the WAV tool and the plot script on the Windows build's rows"
else
  cannot_check "the tools on the Windows build's rows" "sox or gnuplot is not installed"
fi

# The exporter of the Windows build, on the rows the Windows build wrote (CR LF), makes the same
# UFF and WAV files, byte for byte, as the Linux build's on the Linux rows; the date of the
# UFF's ID line 3 is set alike.
windows_export=$(dirname "$windows")/tavrel-export.exe
if [ -e "$windows_export" ]; then
  before=$failures
  answers="100 1000 0.8 1 1"
  for build in linux windows; do
    sweep_by "$build" "$scratch/export-$build" "$answers"
  done
  [ "$(grep -c $'\r$' "$scratch/export-windows/d.out")" -gt 0 ] || fail "the Windows rows have no CR"
  for form in "uff" "uff --binary --units V" "wav" "wav -b 24" "wav -b 32 -R" "wav --fade 0.05"; do
    name=$(echo "$form" | tr ' ' _)
    # shellcheck disable=SC2086
    (cd "$scratch/export-linux" && SOURCE_DATE_EPOCH=1800000000 "$linux_export" $form -o "$name" >/dev/null) ||
      fail "tavrel-export $form failed on the Linux rows"
    # shellcheck disable=SC2086
    (cd "$scratch/export-windows" && SOURCE_DATE_EPOCH=1800000000 timeout 120 setsid -w "$wine" "$windows_export" $form -o "$name" >out 2>err) ||
      fail "tavrel-export.exe $form failed on the Windows rows: $(cat "$scratch/export-windows/err")"
    cmp -s "$scratch/export-linux/$name" "$scratch/export-windows/$name" ||
      fail "tavrel-export.exe $form made another file of the Windows rows than Linux's of its own"
  done
  case_done "$before"
  echo "checked: tavrel-export.exe's files of the Windows rows"
else
  fail "no tavrel-export.exe beside $windows"
fi

# The guide's commands, in the order written, from a console on another drive (Z:), with the
# zip unpacked into C:\ as the guide says: one cmd session, so that each "cd /d" holds for the
# lines after it. The line that runs the program for a person to answer ends at once here, with
# no console; gnuplot for Windows is not installed, so its line is left out.
if [ -n "$zip" ]; then
  before=$failures
  drive_c=$WINEPREFIX/drive_c
  rm -rf "$drive_c/sweeps" "$drive_c/$(basename "$zip" .zip)"
  cp -r "$scratch/zip" "$drive_c/$(basename "$zip" .zip)"
  guide=$scratch/zip/README.txt
  tr -d '\r' <"$guide" | sed -n 's/^  \(if not exist .*\|cd \/d .*\|echo .*\|C:\\.*\)$/\1/p' >"$scratch/guide.cmds"
  grep -q "tavrel-export.exe uff" "$scratch/guide.cmds" && grep -q "tavrel-export.exe wav" "$scratch/guide.cmds" ||
    fail "the guide has no exporter commands: $(cat "$scratch/guide.cmds")"
  sed 's/$/\r/' "$scratch/guide.cmds" >"$scratch/guide.bat"
  mkdir -p "$scratch/elsewhere"
  (cd "$scratch/elsewhere" && timeout 300 setsid -w "$wine" cmd /c "$scratch/guide.bat" </dev/null >out 2>&1) || true
  for file in d.out f.out answers.txt sweep.uff sweep.wav; do
    [ -s "$drive_c/sweeps/$file" ] ||
      fail "the guide's commands made no $file in C:\\sweeps: $(tr -d '\r' <"$scratch/elsewhere/out" | tail -5)"
  done
  [ ! -e "$scratch/elsewhere/d.out" ] || fail "the guide's commands wrote d.out on the drive the console started on"
  grep -q "cycles= 14.473831" "$scratch/elsewhere/out" ||
    fail "the guide's answers file did not sweep 10 20 1 1 1: $(tr -d '\r' <"$scratch/elsewhere/out" | tail -3)"
  case_done "$before"
  echo "checked: the guide's commands from another drive"
fi

# A count past 2^31 (long is 32 bits on Windows) is reported whole. On a 1 MiB disk the sweep
# is then refused for want of room, so nothing is written; this needs root to mount it.
mkdir -p "$scratch/small"
if mount -t tmpfs -o size=1m tavrel-wine "$scratch/small" 2>/dev/null; then
  before=$failures
  (cd "$scratch/small" && printf '1 0.0625 1 4294967295.5 2\n' |
    timeout 120 setsid -w "$wine" "$windows" >"$scratch/big-out" 2>"$scratch/big-err") || true
  grep -q "ntimes = 4294967295 " "$scratch/big-out" || fail "the ntimes report is not 4294967295"
  grep -q "not enough free space" "$scratch/big-err" || fail "the huge sweep was not refused"
  case_done "$before"
  echo "checked: ntimes = 4294967295"
  # In a folder whose path is long enough that the system's final path of a file in it (with
  # its \\?\ prefix) passes MAX_PATH, a sweep that cannot fit is still refused before a row.
  before=$failures
  long=$scratch/small/$(printf 'a%.0s' $(seq 100))/$(printf 'b%.0s' $(seq 100))
  long=$long/$(printf 'c%.0s' $(seq $((248 - ${#long}))))
  mkdir -p "$long"
  (cd "$long" && printf '20 20000 1 1 1\n' |
    timeout 120 setsid -w "$wine" "$windows" >"$scratch/long-out" 2>"$scratch/long-err") || true
  grep -q "not enough free space for d.out and f.out" "$scratch/long-err" ||
    fail "a long folder path: $(tr -d '\r' <"$scratch/long-err" | tail -1)"
  rm -rf "$scratch/small/"*
  case_done "$before"
  echo "checked: the room in a folder of ${#long} characters"
else
  cannot_check "ntimes past 2^31 and a long folder path" "cannot mount a small file system here"
fi

# The README's Windows commands, each line as typed at the cmd prompt, in a folder that holds
# tavrel.exe: they write what the README says they write.
before=$failures
. "$here/../.ci/readme.sh"
folder=$scratch/readme-cmd
mkdir -p "$folder"
cp "$windows" "$folder/tavrel.exe"
commands=$(readme_block windows-cmd "$here/../README.md")
[ -n "$commands" ] || fail "the README has no bat block marked windows-cmd"
while IFS= read -r line; do
  (cd "$folder" && timeout 60 setsid -w "$wine" cmd /c "$line" </dev/null >>out 2>&1) ||
    fail "the README's Windows command failed: $line"
done <<<"$commands"
[ "$(tr -d '\r' <"$folder/answers.txt")" = "10 20 1 1 1 " ] ||
  fail "the README's answer file holds: $(od -c "$folder/answers.txt" | head -2)"
grep -q "sweep rate = 1.000000 octaves/sec" "$folder/out" && grep -q "cycles= 14.473831" "$folder/out" ||
  fail "the README's commands did not sweep 10 20 1 1 1: $(tr -d '\r' <"$folder/out" | tail -3)"
case_done "$before"
echo "checked: the README's Windows commands"

# A second run in the same folder, while the first holds its files (waiting at its first
# question), is refused by the share mode and leaves them as they are.
before=$failures
mkdir -p "$scratch/two"
# The first run's answers come through a FIFO that this script holds open: it waits at its
# first question until the FIFO is closed.
mkfifo "$scratch/two/answers"
(cd "$scratch/two" && timeout 60 "$wine" "$windows" <answers >first 2>&1) &
exec 3>"$scratch/two/answers"
for _ in $(seq 300); do grep -q "enter starting frequency" "$scratch/two/first" 2>/dev/null && break; sleep 0.1; done
(cd "$scratch/two" && printf '10 20 1 1 1\n' | timeout 60 setsid -w "$wine" "$windows" >second 2>&1) &&
  fail "the second run in the same folder was not refused"
grep -q "d.out is open in another program, which keeps it from this run" "$scratch/two/second" ||
  fail "the second run did not say which file is in use: $(tail -2 "$scratch/two/second")"
[ ! -s "$scratch/two/d.out" ] || fail "the second run wrote into the first run's d.out"
exec 3>&-
wait || true
case_done "$before"
echo "checked: a second run in the same folder"

# Other Windows programs, through a small helper (tests/win/holder.c) built with the same cross
# compiler: byte-range locks, a holder that lets others write, and a launcher that starts the
# program with no standard handles.
mingw_cc=${MINGW_CC:-x86_64-w64-mingw32-gcc}
if command -v "$mingw_cc" >/dev/null; then
  helper=$scratch/holder.exe
  "$mingw_cc" -O2 -Wall -Wextra -Werror -o "$helper" "$here/win/holder.c"
  # Starts the helper holding file in folder the way it is told, and waits until it holds it;
  # it lets go when descriptor 4, its standard input, is closed.
  hold() {  # way, folder, file
    rm -f "$2/holder-in" "$2/holder-out"
    mkfifo "$2/holder-in"
    (cd "$2" && timeout 120 "$wine" "$helper" "$1" "$3" <holder-in >holder-out 2>&1) &
    exec 4>"$2/holder-in"
    for _ in $(seq 600); do grep -q held "$2/holder-out" 2>/dev/null && return 0; sleep 0.1; done
    fail "the helper did not take $3 ($1): $(cat "$2/holder-out" 2>/dev/null)"
  }
  let_go() { exec 4>&-; wait || true; }
  # Runs the program in folder with the answers 10 20 1 1 1; its stderr in folder/err.
  run_in() {  # folder
    (cd "$1" && printf '10 20 1 1 1\n' | timeout 60 setsid -w "$wine" "$windows" >out 2>err)
  }

  # Another program's byte-range lock, shared or exclusive, on d.out: refused before anything
  # is emptied, named as a lock. The system does not say whose.
  for way in lock-shared lock-exclusive; do
    before=$failures
    folder=$scratch/$way
    mkdir -p "$folder"
    for f in d.out a.out f.out; do echo "rows of an earlier run" >"$folder/$f"; done
    hold "$way" "$folder" d.out
    run_in "$folder" && fail "$way: the run was not refused"
    grep -q "d.out is locked by another program; it was left as it is" "$folder/err" ||
      fail "$way: $(tr -d '\r' <"$folder/err" | tail -1)"
    for f in d.out a.out f.out; do
      [ "$(cat "$folder/$f")" = "rows of an earlier run" ] || fail "$way: $f was not left as it was"
    done
    let_go
    case_done "$before"
    echo "checked: another program's $way on d.out"
  done

  # A program that has d.out open for writing and lets others write it too: the run's own
  # share mode cannot be had, and the message does not say the holder lets nobody write.
  before=$failures
  folder=$scratch/open-writing
  mkdir -p "$folder"
  hold open-writing "$folder" d.out
  run_in "$folder" && fail "open for writing elsewhere: the run was not refused"
  grep -q "d.out is open in another program, which keeps it from this run" "$folder/err" ||
    fail "open for writing elsewhere: $(tr -d '\r' <"$folder/err" | tail -1)"
  let_go
  case_done "$before"
  echo "checked: d.out open for writing in another program"

  # The shell's own redirections and two names of one file are refused for what they are, not
  # for a stranger's share mode: the run's or the shell's own handle is the holder.
  before=$failures
  folder=$scratch/redirect
  mkdir -p "$folder"
  printf '10 20 1 1 1\n' >"$folder/answers"
  cp "$windows" "$folder/tavrel.exe"
  for redirect in "> d.out:standard output is d.out" "2> a.out:standard error is a.out" \
    "< f.out:standard input is f.out"; do
    touch "$folder/f.out"
    what=${redirect%%:*} want=${redirect#*:}
    input="< answers"
    [ "$what" = "< f.out" ] && input=""
    (cd "$folder" && timeout 60 "$wine" cmd /c "tavrel.exe $input $what" >cmd-out 2>cmd-err) &&
      fail "$what: the run was not refused"
    tr -d '\r' <"$folder/cmd-out" >"$folder/said"
    tr -d '\r' <"$folder/cmd-err" >>"$folder/said"
    cat "$folder"/a.out >>"$folder/said" 2>/dev/null || true
    grep -q "$want" "$folder/said" || fail "$what: $(tail -2 "$folder/said")"
    rm -f "$folder"/d.out "$folder"/a.out "$folder"/f.out
  done
  touch "$folder/d.out"
  ln "$folder/d.out" "$folder/f.out"
  run_in "$folder" && fail "a hard link: the run was not refused"
  grep -q "d.out and f.out are the same file" "$folder/err" ||
    fail "a hard link: $(tr -d '\r' <"$folder/err" | tail -1)"
  case_done "$before"
  echo "checked: redirections and two names of one file"

  # A folder in the way of a data file is named as one.
  before=$failures
  folder=$scratch/folder-in-the-way
  mkdir -p "$folder/f.out"
  run_in "$folder" && fail "a folder in the way: the run was not refused"
  grep -q "cannot open f.out for writing: Is a directory" "$folder/err" ||
    fail "a folder in the way: $(tr -d '\r' <"$folder/err" | tail -1)"
  case_done "$before"
  echo "checked: a folder in the way"

  # Started detached, with no standard output or error handle (as some launchers and services
  # start programs): the sweep is written whole and the run succeeds, as on Linux with its
  # standard streams closed.
  before=$failures
  folder=$scratch/detached
  mkdir -p "$folder"
  printf '10 20 1 1 1\n' >"$folder/answers"
  (cd "$folder" && timeout 60 "$wine" "$helper" detached "$windows" answers >said 2>&1) ||
    fail "detached: the helper failed: $(cat "$folder/said")"
  grep -q "exit 0" "$folder/said" || fail "detached: $(tr -d '\r' <"$folder/said")"
  [ "$(grep -c '' "$folder/d.out" 2>/dev/null)" = 321 ] || fail "detached: d.out is not 321 rows"
  case_done "$before"
  echo "checked: started with no standard handles"
else
  cannot_check "other programs' holds" "$mingw_cc is not installed (Debian: gcc-mingw-w64-x86-64)"
fi

# The key wait in a real console: wine inside a tmux pane. The answers' line end and text
# typed ahead do not end the wait; one letter key does; every row is on disk; the pane's
# terminal settings are the same before and after.
if command -v tmux >/dev/null; then
  before=$failures
  pane=$scratch/pane
  mkdir -p "$pane"
  tmux -L "$socket" -f /dev/null new-session -d -x 150 -y 50 \
    "cd '$pane' && stty -g >stty.before && '$wine' '$windows'; echo \$? >status; echo 'after the run'; stty -g >stty.after; sleep 600"
  screen() { tmux -L "$socket" capture-pane -p -S -200; }
  wait_for() {  # text on the screen, seconds
    for _ in $(seq $((10 * $2))); do screen | grep -qF "$1" && return 0; sleep 0.1; done
    return 1
  }
  if wait_for "enter starting frequency" 120; then
    tmux -L "$socket" send-keys -l $'10 20 1 1 2\rxyz\r'
    wait_for "Press any key to exit." 60 || fail "console: the run did not reach the key wait"
    sleep 2
    [ ! -e "$pane/status" ] || fail "console: the line end or the typed-ahead text ended the wait"
    tmux -L "$socket" send-keys -l k
    for _ in $(seq 100); do [ -e "$pane/status" ] && break; sleep 0.1; done
    [ "$(cat "$pane/status" 2>/dev/null)" = 0 ] || fail "console: one letter key did not end it"
    # The console, not the transcript, gets the last prompt's line end: what follows the run
    # starts a line of its own.
    for _ in $(seq 50); do screen | grep -q "after the run" && break; sleep 0.1; done
    screen | grep -q "^after the run" ||
      fail "console: no line end after the key: $(screen | grep "after the run")"
    for _ in $(seq 50); do [ -e "$pane/stty.after" ] && break; sleep 0.1; done
    cmp -s "$pane/stty.before" "$pane/stty.after" ||
      fail "console: the terminal settings changed: $(cat "$pane/stty.before") $(cat "$pane/stty.after" 2>/dev/null)"
    [ "$(grep -c '' "$pane/d.out")" = 321 ] && [ "$(grep -c '' "$pane/f.out")" = 321 ] ||
      fail "console: the files do not hold all 321 rows"
  else
    fail "console: no prompt in the tmux pane: $(screen | tail -5)"
  fi
  case_done "$before"
  echo "checked: the console key wait"
else
  cannot_check "the console key wait" "tmux is not installed"
fi

echo "windows: $passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
