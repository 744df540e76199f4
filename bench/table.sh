# Sourced by the benchmark scripts. bench_row FIGURE TARGET MEASURED RATIO appends one row to the
# table bench/run prints (the file named by BENCH_TABLE); outside bench/run it does nothing.
bench_row() {
  if [ -n "${BENCH_TABLE:-}" ]; then printf '%s\t%s\t%s\t%s\n' "$@" >>"$BENCH_TABLE"; fi
  return 0
}

# bench_helper: the corvane-helper to measure, as an absolute path: $CORVANE_HELPER, or else a
# RelWithDebInfo build of it in build-history-release/.
bench_helper() {
  local helper=${CORVANE_HELPER:-}
  if [ -z "$helper" ]; then
    cmake -S . -B build-history-release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DBUILD_TESTING=OFF >/dev/null
    cmake --build build-history-release --target corvane-helper -j1 >/dev/null
    helper=build-history-release/helper/corvane-helper
  fi
  realpath "$helper"
}

# bench_needs_free DIR BYTES: ends the benchmark when the file system of DIR has less than BYTES
# free, saying how much it needs.
bench_needs_free() {
  local available
  available=$(df --output=avail -B1 "$1" | tail -1)
  if [ "$available" -lt "$2" ]; then
    echo "needs $(($2 >> 20)) MiB free in $1, has $((available >> 20)) MiB" >&2
    exit 1
  fi
}
