#!/bin/sh
# Every message the program can print stands, word for word, in each
# document that lists the messages: the README, the man page and the
# Windows readme. A message changed in src/main.cpp alone fails here. Every
# link between the Markdown documents leads to a file that exists. The
# README's uninstall recipe names exactly the files that an install puts
# under its prefix, and the man page's promise of whole lines names BUGS,
# where what can still cut one is said. The README keeps to 200 lines. The
# share of lines held off from signals that design.md gives is the one that
# the program, run under strace on a tmpfs, shows (skipped, with the reason,
# where it cannot be run so). Each figure checked is named in the output.
#   docs_test.sh SOURCE_DIR BUILD_DIR PROGRAM [EMULATOR]
set -eu
cd "$1"
build=$2 program=$3 emulator=${4:-}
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

# The files that the uninstall recipe removes, and those an install puts.
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR=$stage cmake --install "$build" --prefix /prefix >/dev/null
installed=$(cd "$stage/prefix" && find . -type f | sed 's|^\./||' | sort)
recipe=$(awk -v start='To uninstall what `cmake --install`' -f tests/readme_block.awk README.md)
removed=$(printf '%s\n' "$recipe" | sed -n 's/^rm \([^-].*\)/\1/p' | tr ' ' '\n' | sort)
[ -n "$removed" ] && [ "$removed" = "$installed" ] || {
  echo "docs test: the README's uninstall recipe removes [$removed], an install puts [$installed]" >&2
  status=1
}

# DESCRIPTION's sentences that promise whole lines send the reader to BUGS.
awk '/^\.SH DESCRIPTION/ { on = 1; next } /^\.SH/ { on = 0 } on && !/^\./ { printf "%s ", $0 }' doc/ramhex.1.in |
  tr '.' '\n' | grep -i 'whole' | grep -v 'BUGS' | while IFS= read -r sentence; do
    echo "docs test: the man page promises whole lines without naming BUGS: $sentence" >&2
    exit 1
  done || status=1

lines=$(wc -l <README.md)
if [ "$lines" -le 200 ]; then
  echo "docs test: README.md has $lines lines, at most 200"
else
  echo "docs test: README.md has $lines lines, more than 200" >&2
  status=1
fi

# One line in N is held off from signals on a local file: each that spans
# two pages, two rt_sigprocmask calls each, the first of them SIG_BLOCK of
# every signal.
claimed=$(grep -o 'one line in [0-9,]*' doc/design.md | head -n 1 | sed 's/one line in //; s/,//g')
if [ -z "$claimed" ]; then
  echo "docs test: doc/design.md says nowhere how many lines are held off (one line in N)" >&2
  status=1
elif [ -n "$emulator" ]; then
  echo "docs test: skipped the count of held lines: under an emulator strace sees the emulator's calls"
elif ! command -v strace >/dev/null || [ "$(stat -f -c %T /dev/shm 2>/dev/null)" != tmpfs ]; then
  echo "docs test: skipped the count of held lines: it needs strace and a tmpfs on /dev/shm"
else
  shm=$(mktemp -d /dev/shm/ramhex-docs-test.XXXXXX)
  head -c 65536 /dev/zero >"$shm/in.bin"
  (cd "$shm" && ASAN_OPTIONS=detect_leaks=0 strace -f --seccomp-bpf -o trace -e trace=rt_sigprocmask "$program" in.bin) || true
  held=$(grep -c 'SIG_BLOCK, ~\[\]' "$shm/trace" || true)
  rm -rf "$shm"
  if [ "$held" -gt 0 ] && [ $((65536 / held)) = "$claimed" ]; then
    echo "docs test: doc/design.md's one line in $claimed held off: $held of 65536 lines on a tmpfs"
  else
    echo "docs test: doc/design.md says one line in $claimed is held off; the program held $held of 65536" >&2
    status=1
  fi
fi
exit $status
