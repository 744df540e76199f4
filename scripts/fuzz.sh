#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang 16 (build/fuzz, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each one for a bounded time on a private copy of its seeds:
#   scripts/fuzz.sh [seconds-per-target, default 20] [target names without "fuzz_" …]
# The corpus grows in build/fuzz/corpus/<target>; the repository's seed folders are only read.
# A crash, leak, timeout or broken invariant is copied to tests/fuzz/crashes/<target>/ (replayed
# by ctest from then on) and the script ends with status 1 naming it.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-20}
shift || true
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/corvane-ccache}"
build=build/fuzz
# Readable stack traces when a symbolizer is installed (clang 16 brings none of its own).
if [ -z "${ASAN_SYMBOLIZER_PATH:-}" ] && command -v llvm-symbolizer >/dev/null 2>&1; then
  export ASAN_SYMBOLIZER_PATH="$(command -v llvm-symbolizer)"
fi

cmake -S . -B "$build" -G Ninja -DCORVANE_FUZZ=ON -DBUILD_TESTING=OFF \
  -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -gline-tables-only" >/dev/null
cmake --build "$build" --target corvane_fuzzers -j "$(nproc)"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for list in "$build"/tests/fuzz/fuzz_*.seeds; do
    name=$(basename "$list" .seeds)
    targets+=("${name#fuzz_}")
  done
fi

failed=()
for name in "${targets[@]}"; do
  corpus="$build/corpus/$name"
  artifacts="$build/artifacts/$name"
  log="$build/logs/$name.log"
  mkdir -p "$corpus" "$build/logs"
  rm -rf "$artifacts" && mkdir -p "$artifacts"
  # Seeds are copied under their digest, as libFuzzer names its own corpus files.
  while IFS= read -r seed; do
    [ -n "$seed" ] && [ -e "$seed" ] || continue
    find "$seed" -type f -print0 | while IFS= read -r -d '' file; do
      cp "$file" "$corpus/$(sha1sum <"$file" | cut -c1-40)"
    done
  done <"$build/tests/fuzz/fuzz_$name.seeds"
  options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048
    -artifact_prefix="$artifacts/" -print_final_stats=1)
  if [ -f "tests/fuzz/$name.dict" ]; then options+=(-dict="tests/fuzz/$name.dict"); fi
  echo "fuzz: $name for ${seconds}s (log: $log)"
  if "$build/tests/fuzz/fuzz_$name" "${options[@]}" "$corpus" >"$log" 2>&1; then
    grep -E '^stat::number_of_executed_units|^Done' "$log" | tr '\n' ' ' || true
    echo
    continue
  fi
  tail -n 40 "$log" >&2
  mkdir -p "tests/fuzz/crashes/$name"
  found=0
  for artifact in "$artifacts"/*; do
    [ -f "$artifact" ] || continue
    cp "$artifact" "tests/fuzz/crashes/$name/"
    echo "fuzz: $name failed; input kept as tests/fuzz/crashes/$name/$(basename "$artifact")" >&2
    found=1
  done
  if [ $found -eq 0 ]; then echo "fuzz: $name failed without an input (see $log)" >&2; fi
  failed+=("$name")
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: failed: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz: ${#targets[@]} targets ran ${seconds}s each without a finding"
