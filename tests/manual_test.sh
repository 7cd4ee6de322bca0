#!/bin/sh
# The manual page reads right: man and groff warn of nothing, and no words run together in the
# rendered text (as .BR joins its arguments with no blank between them). A word of 16 letters
# or more is taken for words run together: the page's longest, "logarithmically", has 15.
#   tests/manual_test.sh MAN PAGE
set -eu
man=$1
page=$2
warned=$(MANWIDTH=80 "$man" --warnings -l "$page" 2>&1 >/dev/null)
[ -z "$warned" ] || { echo "FAIL: man or groff warned: $warned"; exit 1; }
# The text as a reader sees it, words hyphenated at a line end joined again.
text=$(MANWIDTH=80 "$man" -l "$page" 2>/dev/null | col -b |
  LC_ALL=C awk -v hyphen="$(printf '\342\200\220')" '
    { if (held != "") { sub(/^[ \t]+/, ""); $0 = held $0; held = "" } }
    substr($0, length($0) - 2) == hyphen { held = substr($0, 1, length($0) - 3); next }
    /[a-z]-$/ { held = substr($0, 1, length($0) - 1); next }
    { print }')
[ -n "$text" ] || { echo "FAIL: the page rendered no text"; exit 1; }
joined=$(printf '%s\n' "$text" | grep -oE '[A-Za-z]{16,}' || true)
[ -z "$joined" ] || { echo "FAIL: words run together: $joined"; exit 1; }
echo "manual page: reads right"
