#!/usr/bin/env bash
# Benchmark: the launcher's configuration transaction (write step, adoption of the conversations
# with their session files, verify, clean-up) without the waits for Codex to quit, on a synthetic
# Codex home of 1,000 conversations. Prints each helper run and the whole against its target of
# 0.5 s, and the second switch (the home switched once and back before) against 0.3 s beside the
# floor of a switch in place, the medians of one run of this script; it is not a timed test.
#
#   bench/transaction_bench.sh              builds build/release and measures there
#   CORVANE_BUILD_DIR=dir bench/transaction_bench.sh   builds and measures in that folder instead
#   JOBS=1 bench/transaction_bench.sh       parallel build jobs (default: one per core)
#   RUNS=9 bench/transaction_bench.sh       measured runs (default 5, after one warm-up run)
#   BYTES=2097152 bench/transaction_bench.sh   bytes per session file (default 64 KiB)
#   CONVERSATIONS=2000 bench/transaction_bench.sh   session files and `threads` rows (default 1000)
#
# The home (make_home.pl: session files of the recorded first-line shape, one `threads` row per
# session file with the same id, Codex's models cache, an everyday config.toml) and the copies
# each run works on go to a folder under build/ that is removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/table.sh

runs=${RUNS:-5}
bytes=${BYTES:-65536}
conversations=${CONVERSATIONS:-1000}
build=${CORVANE_BUILD_DIR:-build/release}

export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/corvane-ccache}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target transaction_bench corvane-helper -j "${JOBS:-$(nproc)}" >/dev/null

mkdir -p build
work=$(mktemp -d "$(pwd)/build/transaction-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
# The home, its copy switched once and back, the copy a pass works on, and the migration's backups.
needed=$((6 * conversations * (bytes + 4096) + (256 << 20)))
bench_needs_free "$work" "$needed"

home="$work/codex"
perl bench/history/make_home.pl "$home" "$conversations" "$bytes" "$conversations"
cp tests/fixtures/codex/models_cache.json "$home/models_cache.json"
cp tests/fixtures/configs/everyday.toml "$home/config.toml"

"$build/bench/transaction_bench" "$home" --runs "$runs"
