# Prints the lines of the first ```sh block that follows the line of a
# Markdown file that starts with `start`, as the tests take the README's
# recipes from the README itself rather than retype them:
#   awk -v start='## Quick start' -f tests/readme_block.awk README.md
index($0, start) == 1 { text = 1 }
text && /^```sh/ { block = 1; next }
block && /^```/ { exit }
block { print }
