#!/usr/bin/env bash
# Runs the README's own Verilog lines ("Loading the image") in Icarus Verilog
# and in Verilator, on images that ramhex makes of an input shorter than the
# memory, as long as it, and longer, and checks that each simulator does what
# the README's table and the man page's EXAMPLES say it does: what the words
# past a short image hold, whether it warns, and whether a long image loads
# its first words or stops the simulation. Then runs the README's 16-bit
# lines on an input of odd length, and checks the words the README promises
# for it. A claim changed in one document alone fails here.
#   bash tests/simulators_test.sh [PROGRAM]   (default: build/release/ramhex)
# Needs Debian's packages iverilog, verilator and xxd.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
program=$(realpath "${1:-$top/build/release/ramhex}")
fail() { echo "simulators test: $*" >&2; exit 1; }
for tool in iverilog vvp verilator xxd; do
  command -v "$tool" >/dev/null || fail "needs $tool (Debian's packages iverilog, verilator and xxd)"
done

# The Verilog block and the table's rows, from README.md itself.
verilog=$(awk '/^```verilog/ { block = 1; next } block && /^```/ { exit } block { print }' "$top/README.md")
[ -n "$verilog" ] || fail "README.md has no verilog block"
depth=$(printf '%s\n' "$verilog" | sed -n 's/.*\[0:\([0-9]*\)\].*/\1/p' | head -n 1)
[ -n "$depth" ] || fail "the README's memory has no [0:N] range"
words=$((depth + 1))
# What a document says simulator $2 does with an image that is shorter
# (column $3 = 1) or longer (2) than the memory: a cell of the README's
# table, or a line of the man page's entry for it; without backquotes.
claim() {
  case $1 in
    README) awk -F'|' -v name="$2" -v column="$3" '$2 ~ "^ *" name " *$" { print $(column + 2) }' "$top/README.md" ;;
    man) awk -v name="$2" -v column="$3" '
           $0 == ".B " name { entry = 1; next }
           entry && /^\./ { exit }
           entry && column == 1 && /^Shorter: / { print }
           entry && column == 2 && /^Longer: / { print }' "$top/doc/ramhex.1.in" ;;
  esac | tr -d '`'
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
# The first word, the last word of the image, the word just past it, and
# the memory's last word.
cat >tb.v <<VERILOG
module tb;
$verilog
initial begin
  #1;
  \$display("words %h %h %h %h", mem[0], mem[2], mem[3], mem[$depth]);
  \$finish;
end
endmodule
VERILOG
iverilog -o icarus.vvp tb.v || fail "Icarus cannot compile the README's lines"
verilator --binary -Wno-fatal --Mdir verilated -o tb tb.v >verilator.log 2>&1 ||
  { cat verilator.log >&2; fail "Verilator cannot compile the README's lines"; }

run() {  # simulator $1 on an image of $2 bytes; prints its output, then "status N"
  head -c "$2" /dev/urandom >input.bin
  "$program" input.bin || fail "ramhex failed on $2 bytes"
  local status=0
  case $1 in
    icarus) vvp -n icarus.vvp >out.txt 2>&1 || status=$? ;;
    verilator) ./verilated/tb >out.txt 2>&1 || status=$? ;;
  esac
  cat out.txt
  echo "status $status"
}

simulators=0 lines=0
for simulator in "Icarus Verilog:icarus" "Verilator:verilator"; do
  name=${simulator%%:*} tool=${simulator##*:}

  # An image as long as the memory: loaded whole, silently.
  exact=$(run "$tool" "$words")
  grep -q '^status 0$' <<<"$exact" || fail "$name: an image as long as the memory: $exact"
  ! grep -qi 'warn' <<<"$exact" || fail "$name warns on an image as long as the memory: $exact"
  short=$(run "$tool" 3)
  past=$(sed -n 's/^words [0-9a-f]* [0-9a-f]* \([0-9a-fx]*\) .*/\1/p' <<<"$short")
  long=$(run "$tool" $((words + 76)))

  for doc in README man; do
    shorter=$(claim "$doc" "$name" 1) longer=$(claim "$doc" "$name" 2)
    [ -n "$shorter" ] && [ -n "$longer" ] || fail "the $doc page says nothing of $name"
    case $shorter in
      *'(x)'*) [ "$past" = xx ] || fail "$name: the $doc page says x past a short image, the simulator gives '$past'" ;;
      *' are 0'*) [ "$past" = 00 ] || fail "$name: the $doc page says 0 past a short image, the simulator gives '$past'" ;;
      *) fail "$name: the $doc page's claim on a short image is not one this test knows: $shorter" ;;
    esac
    case $shorter in
      *'without a warning'*) ! grep -qi 'warn' <<<"$short" || fail "$name warns on a short image, against the $doc page" ;;
      *'with a warning'*) grep -qi 'warn' <<<"$short" || fail "$name does not warn on a short image, against the $doc page" ;;
      *) fail "$name: the $doc page says nothing of a warning on a short image" ;;
    esac
    case $longer in
      *"first $words lines are loaded, with a warning"*)
        grep -q '^status 0$' <<<"$long" && grep -qi 'warn' <<<"$long" && grep -q '^words ' <<<"$long" ||
          fail "$name: the $doc page says a long image loads its first words with a warning: $long" ;;
      *'stops with an error'*)
        ! grep -q '^status 0$' <<<"$long" && grep -qi 'error' <<<"$long" ||
          fail "$name: the $doc page says a long image stops the simulation: $long" ;;
      *) fail "$name: the $doc page's claim on a long image is not one this test knows: $longer" ;;
    esac
  done
  simulators=$((simulators + 1))
done

# The README's 16-bit lines, one by one, on the odd input that the README
# names, and the words it promises for each.
sixteen=$(awk -v start='ramhex always writes one byte per line' -f "$top/tests/readme_block.awk" "$top/README.md")
promise=$(tr '\n' ' ' <"$top/README.md" |
  sed -n 's/.*The bytes `\([0-9a-f ]*\)` give the words `\([0-9a-f ]*\)` with the `xxd` line and `\([0-9a-f ]*\)` with the `od` line.*/\1|\2|\3/p')
IFS='|' read -r bytes xxd_words od_words <<<"$promise"
[ -n "$sixteen" ] && [ -n "$bytes" ] || fail "README.md has no 16-bit lines, or no words promised for them"
printf "$(sed 's/\([0-9a-f][0-9a-f]\) */\\x\1/g' <<<"$bytes")" >firmware.bin
[ $(($(stat -c %s firmware.bin) % 2)) = 1 ] || fail "the README's 16-bit example is of even length: it proves nothing"
while IFS= read -r line; do
  bash -euo pipefail -c "$line" || fail "the README's line failed: $line"
  case $line in
    xxd*) expected=$xxd_words ;;
    od*) expected=$od_words ;;
    *) continue ;;
  esac
  got=$(tr '\n' ' ' <ram16.hex | sed 's/ *$//')
  [ "$got" = "$expected" ] || fail "the README promises '$expected' of '$line', which gives '$got'"
  lines=$((lines + 1))
done <<<"$sixteen"
[ "$simulators" = 2 ] && [ "$lines" = 2 ] || fail "checked $simulators simulators and $lines 16-bit lines, not 2 and 2"
echo "simulators test: the README's and the man page's claims hold for $simulators simulators" \
  "(Icarus Verilog, Verilator) and $lines 16-bit lines (xxd, od)"
