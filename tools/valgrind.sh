#!/usr/bin/env bash
# valgrind memcheck on a subset that reaches every entry point and exported
# function: the valid argument list of every target of the fuzzer's table, a
# small stochastic search (its normalisation runs in the 64-bit long double
# that valgrind emulates) and a fixed set of mutated calls. Fails on any
# memcheck error or a definite leak.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v valgrind >/dev/null 2>&1; then
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq valgrind >/dev/null
  fi
fi
command -v valgrind >/dev/null 2>&1 || { echo "valgrind: not installed"; exit 1; }
LIB="${QUILLMOOR_LIB:-$PWD/.lib}"
log="$(mktemp)"
done_file="$(mktemp)"
trap 'rm -f "$log" "$done_file"' EXIT
QUILLMOOR_MEMCHECK_DONE="$done_file" R_LIBS="$LIB" R --vanilla --quiet \
  -d "valgrind --tool=memcheck --leak-check=full --errors-for-leak-kinds=definite --error-exitcode=3 --log-file=$log" \
  -f tools/fuzz/memcheck-subset.R > /dev/null || true
status=0
grep -q "ERROR SUMMARY: 0 errors" "$log" || status=1
grep -E "definitely lost: [1-9]" "$log" && status=1
grep -q "memcheck subset done" "$done_file" || { echo "valgrind: the subset did not finish"; status=1; }
grep -E "ERROR SUMMARY|definitely lost|indirectly lost" "$log"
if [ "$status" != 0 ]; then
  grep -B2 -A25 -E "^==[0-9]+== (Invalid|Conditional|Use of|Mismatched|Syscall)|definitely lost in" "$log" | head -200
  exit 1
fi
echo "valgrind: 0 errors, no definite leaks"
