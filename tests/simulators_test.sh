#!/usr/bin/env bash
# Runs the README's own Verilog lines ("Loading the image") in Icarus Verilog
# and in Verilator, on images that ramhex makes of an input shorter than the
# memory, as long as it, and longer, and checks that each simulator does what
# the README's table says it does: what the words past a short image hold,
# whether it warns, and whether a long image loads its first words or stops
# the simulation. A claim changed in the README alone fails here.
#   bash tests/simulators_test.sh [PROGRAM]   (default: build/release/ramhex)
# Needs Debian's packages iverilog and verilator.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
program=$(realpath "${1:-$top/build/release/ramhex}")
fail() { echo "simulators test: $*" >&2; exit 1; }
for tool in iverilog vvp verilator; do command -v "$tool" >/dev/null || fail "needs $tool (Debian's packages iverilog and verilator)"; done

# The Verilog block and the table's rows, from README.md itself.
verilog=$(awk '/^```verilog/ { block = 1; next } block && /^```/ { exit } block { print }' "$top/README.md")
[ -n "$verilog" ] || fail "README.md has no verilog block"
depth=$(printf '%s\n' "$verilog" | sed -n 's/.*\[0:\([0-9]*\)\].*/\1/p' | head -n 1)
[ -n "$depth" ] || fail "the README's memory has no [0:N] range"
words=$((depth + 1))
claim() {  # the cell of the README's table for simulator $1, column $2 (1: shorter, 2: longer)
  awk -F'|' -v name="$1" -v column="$2" '$2 ~ "^ *" name " *$" { print $(column + 2) }' "$top/README.md"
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

checked=0
for simulator in "Icarus Verilog:icarus" "Verilator:verilator"; do
  name=${simulator%%:*} tool=${simulator##*:}
  shorter=$(claim "$name" 1) longer=$(claim "$name" 2)
  [ -n "$shorter" ] && [ -n "$longer" ] || fail "README.md's table has no row for $name"

  # An image as long as the memory: loaded whole, silently.
  exact=$(run "$tool" "$words")
  grep -q '^status 0$' <<<"$exact" || fail "$name: an image as long as the memory: $exact"
  ! grep -qi 'warn' <<<"$exact" || fail "$name warns on an image as long as the memory: $exact"

  short=$(run "$tool" 3)
  past=$(sed -n 's/^words [0-9a-f]* [0-9a-f]* \([0-9a-fx]*\) .*/\1/p' <<<"$short")
  case $shorter in
    *'(`x`)'*) [ "$past" = xx ] || fail "$name: README says x past a short image, the simulator gives '$past'" ;;
    *' are 0'*) [ "$past" = 00 ] || fail "$name: README says 0 past a short image, the simulator gives '$past'" ;;
    *) fail "$name: the README's claim on a short image is not one this test knows: $shorter" ;;
  esac
  case $shorter in
    *'without a warning'*) ! grep -qi 'warn' <<<"$short" || fail "$name warns on a short image, against the README" ;;
    *'with a warning'*) grep -qi 'warn' <<<"$short" || fail "$name does not warn on a short image, against the README" ;;
    *) fail "$name: the README says nothing of a warning on a short image" ;;
  esac

  long=$(run "$tool" $((words + 76)))
  case $longer in
    *"first $words lines are loaded, with a warning"*)
      grep -q '^status 0$' <<<"$long" && grep -qi 'warn' <<<"$long" && grep -q '^words ' <<<"$long" ||
        fail "$name: README says a long image loads its first words with a warning: $long" ;;
    *'stops with an error'*)
      ! grep -q '^status 0$' <<<"$long" && grep -qi 'error' <<<"$long" ||
        fail "$name: README says a long image stops the simulation: $long" ;;
    *) fail "$name: the README's claim on a long image is not one this test knows: $longer" ;;
  esac
  checked=$((checked + 1))
done
echo "simulators test: the README's claims hold for $checked simulators"
