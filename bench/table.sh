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
