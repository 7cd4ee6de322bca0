# The README's sh blocks, for the scripts that run its commands as they stand there.
# readme_block N prints the Nth ```sh block of README.md whole, every line of it; nothing when
# there is no such block, which the caller must treat as a failure.
readme_block() {
  awk -v want="$1" '
    /^```sh$/ { n++; inside = (n == want); next }
    inside && /^```$/ { exit }
    inside { print }
  ' README.md
}

# readme_block_count prints how many ```sh blocks README.md has.
readme_block_count() {
  grep -c '^```sh$' README.md
}
