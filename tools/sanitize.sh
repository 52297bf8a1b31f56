#!/usr/bin/env bash
# Builds quillmoor with AddressSanitizer and UndefinedBehaviorSanitizer (with
# float-cast-overflow, which -fsanitize=undefined leaves out in GCC) into
# .lib-sanitize and runs the whole test suite, which includes the fixed-seed
# fuzz sample, with the ASan runtime preloaded into R. Any sanitizer report
# (or a failed test) makes it exit non-zero.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$PWD"
LIB="$ROOT/.lib-sanitize"
REPORTS="$(mktemp -d)"
trap 'rm -rf "$REPORTS" "${BUILD:-}"' EXIT

# The sanitizer runtimes come with GCC; install them where they are missing.
asan="$(g++ -print-file-name=libasan.so)"
if [ ! -e "$asan" ] || [ "$asan" = "libasan.so" ]; then
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq libasan8 libubsan1 >/dev/null
    asan="$(g++ -print-file-name=libasan.so)"
  fi
fi
[ -e "$asan" ] || { echo "sanitize: no libasan.so for $(g++ --version | head -1)"; exit 1; }
asan="$(readlink -f "$asan")"

flags="-fsanitize=address,undefined,float-cast-overflow -fno-omit-frame-pointer"
BUILD="$(mktemp -d)"
cat > "$BUILD/Makevars" <<MAKEVARS
CXX17FLAGS = -g -O1 $flags -Wall -Wextra -Wno-cast-function-type
LDFLAGS += $flags
MAKEVARS
mkdir -p "$BUILD/quillmoor" "$LIB"
cp -r DESCRIPTION NAMESPACE R src man "$BUILD/quillmoor/"
[ -d inst ] && cp -r inst "$BUILD/quillmoor/"
rm -f "$BUILD"/quillmoor/src/*.o "$BUILD"/quillmoor/src/*/*.o "$BUILD"/quillmoor/src/*.so
echo "sanitize: building into $LIB"
# Loading the built library for lazy loading needs the runtime preloaded too.
if ! LD_PRELOAD="$asan" ASAN_OPTIONS="detect_leaks=0" \
     MAKEFLAGS=-j"$(nproc)" R_MAKEVARS_USER="$BUILD/Makevars" QUILLMOOR_TEST_BUILD=1 \
     R CMD INSTALL --no-multiarch --no-test-load --library="$LIB" "$BUILD/quillmoor" \
     > "$LIB/install.log" 2>&1; then
  cat "$LIB/install.log"
  exit 1
fi

echo "sanitize: running the tests and the fuzz sample under ASan and UBSan"
status=0
LD_PRELOAD="$asan" \
ASAN_OPTIONS="detect_leaks=0:log_path=$REPORTS/asan:allow_user_segv_handler=1:handle_segv=0" \
UBSAN_OPTIONS="print_stacktrace=1:log_path=$REPORTS/ubsan" \
QUILLMOOR_LIB="$LIB" R_LIBS="$LIB" QUILLMOOR_TEST_BUILD=1 \
  Rscript --vanilla tools/run-tests.R || status=$?

reports=$(find "$REPORTS" -type f | wc -l)
if [ "$reports" -gt 0 ]; then
  echo "sanitize: $reports sanitizer report(s):"
  for f in "$REPORTS"/*; do echo "== $f"; head -60 "$f"; done
  exit 1
fi
[ "$status" = 0 ] || { echo "sanitize: the tests failed"; exit "$status"; }
echo "sanitize: no sanitizer reports"
