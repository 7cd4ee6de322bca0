# The README's sh blocks, for the scripts that run its commands as they stand there. Each block
# follows a marker line "<!-- ci: NAME -->", so that a block added or moved changes no other
# block's name.
# readme_block NAME [FILE] prints the sh (or Windows bat) block marked NAME in FILE (README.md) whole, every line
# of it; nothing when there is no such block, which the caller must treat as a failure.
readme_block() {
  awk -v want="<!-- ci: $1 -->" '
    $0 == want { marked = 1; next }
    marked && /^```(sh|bat)$/ { inside = 1; marked = 0; next }
    inside && /^```$/ { exit }
    inside { print }
  ' "${2:-README.md}"
}

# readme_unmarked prints the line numbers of sh blocks that no marker names: blocks no script
# runs.
readme_unmarked() {
  awk '/^<!-- ci: [a-z-]* -->$/ { marked = NR; next } /^```sh$/ && marked != NR - 1 { print NR }' README.md
}
