#!/bin/sh
# The pages agree on the remedy for a downward sweep of more than three octaves: each names the
# upward sweep played or drawn from its end (-R, falling), and none tells the reader to read or
# reverse the rows themselves, which keep their own times (the README says why that fails).
#   remedies_agree_check.sh MAN README GUIDE_TXT MANUAL_PAGE...
set -u
man=$1 readme=$2 guide=$3
shift 3
failed=0
check() {  # name, text
  printf '%s\n' "$2" | tr '\n' ' ' | tr -s ' ' >"$dir/text"
  grep -qE "Sweep upward instead" "$dir/text" || { echo "FAIL: $1 gives no upward sweep as the remedy"; failed=1; }
  grep -qE -- "(-R|falling)" "$dir/text" || { echo "FAIL: $1 does not say to play or draw it from its end"; failed=1; }
  if grep -qiE "(read|play|draw)[a-z]* the rows in reverse|reverse the rows( |\.|,)" "$dir/text" &&
    ! grep -qiE "(reversing|reverse) the rows[^.]*(does not|do not|cannot)" "$dir/text"; then
    echo "FAIL: $1 tells the reader to reverse the rows: $(grep -oiE '.{60}(rows in reverse|reverse the rows).{40}' "$dir/text")"
    failed=1
  fi
}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
check README "$(cat "$readme")"
check "the Windows guide" "$(cat "$guide")"
for page in "$@"; do
  check "$(basename "$page")" "$(MANWIDTH=200 "$man" -l "$page" 2>/dev/null | col -b | sed 's/\xe2\x80\x90//g')"
done
[ "$failed" = 0 ] && echo "remedies: the pages agree"
exit "$failed"
