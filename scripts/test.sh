#!/usr/bin/env bash
# Sets up, checks the C++ format (scripts/format.sh --check), builds and runs every test: one
# Release build and its Debian package checked as installed (tests/package/package_test.sh), then
# one build with AddressSanitizer and UndefinedBehaviorSanitizer, then a short libFuzzer run of
# every fuzz target.
# Build folders: build/release, build/sanitize and build/fuzz.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
# Every C++ file as clang-format writes it (.clang-format); scripts/format.sh fixes them.
scripts/format.sh --check

jobs=$(nproc)
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/corvane-ccache}"
export CTEST_OUTPUT_ON_FAILURE=1

run_suite() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja "$@"
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" -j "$jobs" --timeout 900
}

run_suite build/release -DCMAKE_BUILD_TYPE=Release
# The Debian package of that build, unpacked and checked as installed.
tests/package/package_test.sh build/release
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build/sanitize -DCMAKE_BUILD_TYPE=Debug -DCORVANE_SANITIZE=ON
scripts/fuzz.sh 20
echo "all tests passed"
