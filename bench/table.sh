# Sourced by the benchmark scripts. bench_row FIGURE TARGET MEASURED RATIO appends one row to the
# table bench/run prints (the file named by BENCH_TABLE); outside bench/run it does nothing.
bench_row() {
  if [ -n "${BENCH_TABLE:-}" ]; then printf '%s\t%s\t%s\t%s\n' "$@" >>"$BENCH_TABLE"; fi
  return 0
}
