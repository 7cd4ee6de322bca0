#!/usr/bin/env bash
# The documents a package ships link only what ships beside them: every relative link of each
# Markdown page leads to a file in the tree, and a plain-text guide holds no Markdown.
#   tests/shipped_docs_check.sh TREE                  a tree as unpacked (the zip)
#   tests/shipped_docs_check.sh --install CMAKE BUILD  the build's install, into a scratch tree
set -euo pipefail
if [ "$1" = --install ]; then
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  DESTDIR=$scratch "$2" --install "$3" --prefix /usr >/dev/null
  tree=$scratch
else
  tree=$1
fi
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}
checked=0
while IFS= read -r -d '' page; do
  checked=$((checked + 1))
  # Links as Markdown writes them, [text](target) and ![alt](target), outside code blocks.
  while IFS= read -r target; do
    case $target in '' | '#'* | *://* | mailto:*) continue ;; esac
    [ -e "$(dirname "$page")/${target%%#*}" ] ||
      fail "${page#"$tree"/} links $target, which is not shipped beside it"
  done < <(awk '/^```/ { fence = !fence; next } !fence' "$page" | grep -o '\](\([^)]*\))' | sed 's/^](\(.*\))$/\1/')
done < <(find "$tree" -name '*.md' -print0)
while IFS= read -r -d '' guide; do
  checked=$((checked + 1))
  if grep -nE '<!--|\]\(|^```|^#+ ' "$guide" >"$tree/.said"; then
    fail "${guide#"$tree"/} holds Markdown: $(head -3 "$tree/.said")"
  fi
  rm -f "$tree/.said"
done < <(find "$tree" -name 'README*.txt' -print0)
[ "$checked" -gt 0 ] || fail "no document found in $tree"
[ "$failed" -eq 0 ] && echo "shipped documents: $checked checked, every link ships"
exit "$failed"
