#!/usr/bin/env bash
# Benchmark: cold start of the launcher to its first frame, offscreen, and its resident memory
# right after. Prints the figures, their targets, the measured medians and their ratios; it is not
# a timed test. Each run starts in a fresh private home (no saved session, no keychain access).
#
#   bench/launcher_startup.sh              builds build/release and measures its Corvane.app
#   CORVANE_APP=path/Corvane.app bench/launcher_startup.sh   measures that bundle instead
#   RUNS=20 bench/launcher_startup.sh      number of measured runs (default 10, after 1 warm-up)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/table.sh

runs=${RUNS:-10}
app=${CORVANE_APP:-}
if [ -z "$app" ]; then
  export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/corvane-ccache}"
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build/release --target Corvane -j "$(nproc)" >/dev/null
  app=build/release/Corvane.app
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/corvane-bench-start-XXXXXX")
trap 'rm -rf "$work"' EXIT

measure() {
  local home="$work/run-$1"
  mkdir -p "$home/home" "$home/config"
  mkdir -m 700 "$home/run"
  HOME="$home/home" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/run" \
    QT_QPA_PLATFORM=offscreen DBUS_SESSION_BUS_ADDRESS="unix:path=$home/run/none" \
    "$app/Contents/MacOS/Corvane" --startup-metrics
}

measure warmup >/dev/null
frames=()
memory=()
for i in $(seq "$runs"); do
  line=$(measure "$i")
  # "first frame after N ms; resident memory M MB"
  frames+=("$(sed -n 's/^first frame after \([0-9]*\) ms.*/\1/p' <<<"$line")")
  memory+=("$(sed -n 's/.*resident memory \([0-9.]*\) MB.*/\1/p' <<<"$line")")
done

median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
frame_ms=$(median "${frames[@]}")
rss_mb=$(median "${memory[@]}")

printf '%-44s %10s %10s %7s\n' "figure ($runs runs, median)" target measured ratio
awk -v f="$frame_ms" -v m="$rss_mb" 'BEGIN {
  printf "%-44s %10s %10s %7.2f\n", "launcher start to first frame (offscreen)", "1000 ms", f " ms", f / 1000
  printf "%-44s %10s %10s %7.2f\n", "resident memory after the first frame", "150 MB", m " MB", m / 150
}'
bench_row "launcher start to first frame (offscreen)" "< 1000 ms" "$frame_ms ms" \
  "$(awk -v f="$frame_ms" 'BEGIN { printf "%.2f", f / 1000 }')"
bench_row "launcher resident memory after the first frame" "< 150 MB" "$rss_mb MB" \
  "$(awk -v m="$rss_mb" 'BEGIN { printf "%.2f", m / 150 }')"
