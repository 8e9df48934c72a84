#!/bin/sh
# Every message the program can print stands, word for word, in each
# document that lists the messages: the README, the man page and the
# Windows readme. A message changed in src/main.cpp alone fails here. And
# every link between the Markdown documents leads to a file that exists.
#   docs_test.sh SOURCE_DIR
set -eu
cd "$1"
messages=$(grep -o 'report("[^"]*"' src/main.cpp | sed 's/^report("/Error: /; s/"$//; s/ *$//')
[ -n "$messages" ] || { echo "docs test: no messages found in src/main.cpp" >&2; exit 1; }
status=0
for doc in README.md doc/ramhex.1.in doc/readme-windows.txt.in; do
  printf '%s\n' "$messages" | while IFS= read -r message; do
    grep -qF -- "$message" "$doc" || { echo "docs test: $doc lacks \"$message\"" >&2; exit 1; }
  done || status=1
done
for doc in README.md doc/*.md bench/*.md; do
  for target in $(grep -o '](\([^)#]*\)' "$doc" | sed 's/^](//' | grep -v '^[a-z]*:'); do
    [ -e "$(dirname "$doc")/$target" ] || { echo "docs test: $doc links to $target, which does not exist" >&2; status=1; }
  done
done
exit $status
