#!/usr/bin/env bash
# Benchmarks of `inspect` and `migrate` on synthetic Codex homes (make_home.pl: session files of
# the recorded shape, `threads` rows in Codex's schema). Prints each figure with its target, what
# was measured and the ratio, all from this one run; it is not a timed test.
#
#   bench/history/history_bench.sh          modest sizes: 1,000 files for inspect, 200 for migrate
#   bench/history/history_bench.sh --full   the sizes the targets name: 5,000 and 2,000 files
#   ROWS=50000 bench/history/history_bench.sh   threads rows for `migrate --skip-sessions`
#   CORVANE_HELPER=path bench/history/history_bench.sh   measure that binary
#
# Data goes to build-history-bench/ (removed at the end); the script checks the free space first.
# Default rows: 200,000 (the size of the target). `migrate` syncs every file and the database it
# changes while cp does not, so the copies are measured a second time until they reach the disk;
# the synced write speed of the disk is printed first to read the figures against.
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/table.sh

inspect_files=1000
migrate_files=200
round_trip_files=200
small_files=1000
if [ "${1:-}" = --full ]; then
  inspect_files=5000
  migrate_files=2000
  round_trip_files=2000
fi
round_trip_size=$((3 * 512 * 1024))
tiny=4096
rows=${ROWS:-200000}
big=$((2 * 1024 * 1024))
small=2048

helper=$(bench_helper)

work=$(pwd)/build-history-bench
needed=$(((inspect_files * (big + small) + 3 * migrate_files * big) + 3 * rows * 2048 +
  3 * round_trip_files * round_trip_size + (1 << 30)))
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
bench_needs_free "$work" "$needed"
make_home() { perl bench/history/make_home.pl "$@"; }

# measure COMMAND…: sets $wall (seconds) and $rss (MiB) of the command.
measure() {
  sync
  local start end
  start=$(date +%s.%N)
  /usr/bin/time -v -o "$work/time.txt" "$@" >/dev/null
  end=$(date +%s.%N)
  wall=$(echo "$end - $start" | bc -l)
  rss=$(awk -F: '/Maximum resident set size/ { printf "%.1f", $2 / 1024 }' "$work/time.txt")
}

# median RUNS PREPARE COMMAND…: $wall is the median of RUNS runs of COMMAND, each after the
# shell command PREPARE (which puts things back in the same state). Floors are measured this way:
# one measurement right after writing fresh files can come out several times too high.
median() {
  local runs=$1 prepare=$2 walls=()
  shift 2
  for _ in $(seq "$runs"); do
    sh -c "$prepare"
    measure "$@"
    walls+=("$wall")
  done
  wall=$(printf '%s\n' "${walls[@]}" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
}

# best WALL-VARIABLE RUNS COMMAND…: the fastest of some runs, as noise only ever adds time.
best() {
  local runs=$1 best_wall=
  shift
  for _ in $(seq "$runs"); do
    measure "$@"
    if [ -z "$best_wall" ] || [ "$(echo "$wall < $best_wall" | bc -l)" = 1 ]; then
      best_wall=$wall
    fi
  done
  wall=$best_wall
}

row() { printf '%-50s %-10s %-24s %s\n' "$@"; }
ratio() { printf '%.2f' "$(echo "$1 / $2" | bc -l)"; }
secs() { printf '%.2f s' "$1"; }
migrate_args=(--target corvane --sources openai --available-models gpt-5.6-terra,gpt-6.3-astra
  --default-model gpt-5.6-terra)

echo "generating: $inspect_files files of 2 MiB and of 2 KiB, $migrate_files of 2 MiB, $rows rows"
make_home "$work/inspect-big" "$inspect_files" "$big" 0
make_home "$work/inspect-small" "$inspect_files" "$small" 0
make_home "$work/migrate" "$migrate_files" "$big" 0
make_home "$work/rows" 0 0 "$rows"
measure dd if=/dev/zero of="$work/dd" bs=1M count=256 conv=fsync status=none
rm -f "$work/dd"
echo "disk: 256 MiB written and synced in $(secs "$wall") ($(printf '%.0f' "$(echo "256 / $wall" | bc -l)") MiB/s)"
echo
row figure target measured ratio

best 3 "$helper" inspect --codex-home "$work/inspect-big"
inspect_big=$wall
best 3 "$helper" inspect --codex-home "$work/inspect-small"
inspect_small=$wall
row "inspect $inspect_files x 2 MiB / $inspect_files x 2 KiB" "< 1.5" \
  "$(secs "$inspect_big") / $(secs "$inspect_small")" "$(ratio "$inspect_big" "$inspect_small")"
inspect_ratio=$(ratio "$inspect_big" "$inspect_small")
bench_row "inspect: $inspect_files files of 2 MiB / of 2 KiB" "< 1.5" \
  "$inspect_ratio ($(secs "$inspect_big") / $(secs "$inspect_small"))" "$(ratio "$inspect_ratio" 1.5)"

copies="cp -r '$work/migrate/sessions' '$work/copy-1' && cp -r '$work/migrate/sessions' '$work/copy-2'"
clean_copies="rm -rf '$work/copy-1' '$work/copy-2' && sync"
median 3 "$clean_copies" sh -c "$copies"
copy_twice=$wall
# migrate syncs every file it replaces; cp leaves its bytes in the page cache, so the copies are
# also measured until they are on disk.
median 3 "$clean_copies" sh -c "$copies && sync"
copy_twice_synced=$wall
rm -rf "$work/copy-1" "$work/copy-2"
measure "$helper" migrate --codex-home "$work/migrate" --backup-root "$work/migrate-backups" \
  "${migrate_args[@]}"
row "migrate $migrate_files x 2 MiB / cp of them twice" "<= 1.5" \
  "$(secs "$wall") / $(secs "$copy_twice")" "$(ratio "$wall" "$copy_twice")"
row "  the same / cp of them twice, then sync" "-" \
  "$(secs "$wall") / $(secs "$copy_twice_synced")" "$(ratio "$wall" "$copy_twice_synced")"
row "migrate $migrate_files x 2 MiB peak memory" "< 64 MiB" "$rss MiB" "$(ratio "$rss" 64)"
migrate_ratio=$(ratio "$wall" "$copy_twice")
bench_row "migrate: $migrate_files files of 2 MiB / cp of them twice" "<= 1.5" \
  "$migrate_ratio ($(secs "$wall") / $(secs "$copy_twice"))" "$(ratio "$migrate_ratio" 1.5)"
bench_row "migrate: $migrate_files files of 2 MiB, peak memory" "< 64 MiB" "$rss MiB" "$(ratio "$rss" 64)"
rm -rf "$work/migrate" "$work/migrate-backups"

database="$work/rows/state_5.sqlite"
measure cp "$database" "$work/db-copy"
copy_db=$wall
rm -f "$work/db-copy"
measure "$helper" migrate --codex-home "$work/rows" --backup-root "$work/rows-backups" \
  "${migrate_args[@]}" --skip-sessions
row "migrate --skip-sessions, $rows rows" "< 2 s" "$(secs "$wall")" "$(ratio "$wall" 2)"
bench_row "migrate --skip-sessions: $rows rows" "< 2 s" "$(secs "$wall")" "$(ratio "$wall" 2)"
row "  the same / cp of state_5.sqlite ($(du -m "$database" | cut -f1) MiB)" "-" \
  "$(secs "$wall") / $(secs "$copy_db")" "$(ratio "$wall" "$copy_db")"
row "migrate --skip-sessions peak memory" "< 64 MiB" "$rss MiB" "$(ratio "$rss" 64)"
bench_row "migrate --skip-sessions: peak memory" "< 64 MiB" "$rss MiB" "$(ratio "$rss" 64)"
measure "$helper" restore --codex-home "$work/rows" --manifest "$(ls -d "$work"/rows-backups/provider-migration-*)/manifest.json"
row "restore of that migration" "-" "$(secs "$wall"), $rss MiB" "-"

# A switch to the gateway and back on a heavy user's history: the disk it costs for good (after
# migrate and restore) and while in gateway mode, as parts of the history's size.
make_home "$work/round-trip" "$round_trip_files" "$round_trip_size" 0
# Sums printed in full (awk's default would print 3.22123e+09, which bc cannot read).
used() { { du -s -B1 "$work/round-trip" "$work/round-trip-backups" 2>/dev/null || true; } | awk "{ s += \$1 } END { printf \"%.0f\", s }"; }
history_bytes=$(du -s -B1 "$work/round-trip/sessions" | cut -f1)
before=$(used)
"$helper" migrate --codex-home "$work/round-trip" --backup-root "$work/round-trip-backups" \
  "${migrate_args[@]}" >"$work/round-trip.json"
during=$(used)
"$helper" restore --codex-home "$work/round-trip" --manifest "$(ls -d "$work"/round-trip-backups/provider-migration-*)/manifest.json" \
  >/dev/null
after=$(used)
percent() { printf '%.2f %%' "$(echo "100 * $1 / $2" | bc -l)"; }
extra_during=$(echo "$during - $before" | bc)
extra_after=$(echo "$after - $before" | bc)
row "round trip: disk left after migrate + restore" "< 1 %" "$(percent "$extra_after" "$history_bytes")" \
  "$(ratio "$(echo "100 * $extra_after / $history_bytes" | bc -l)" 1)"
bench_row "round trip, $round_trip_files files of 1.5 MiB: disk left / history" "< 1 %" \
  "$(percent "$extra_after" "$history_bytes")" "$(ratio "$(echo "100 * $extra_after / $history_bytes" | bc -l)" 1)"
row "round trip: extra disk in gateway mode" "< 1 %" "$(percent "$extra_during" "$history_bytes")" \
  "$(ratio "$(echo "100 * $extra_during / $history_bytes" | bc -l)" 1)"
bench_row "round trip, $round_trip_files files of 1.5 MiB: extra disk in gateway mode / history" \
  "< 1 %" "$(percent "$extra_during" "$history_bytes")" \
  "$(ratio "$(echo "100 * $extra_during / $history_bytes" | bc -l)" 1)"
rm -rf "$work/round-trip" "$work/round-trip-backups"

# Many small conversations: the cost of making each rewrite durable.
make_home "$work/small" "$small_files" "$tiny" 0
median 3 "rm -rf '$work/small-copy' && sync" sh -c "cp -r '$work/small/sessions' '$work/small-copy' && sync"
copy_small=$wall
rm -rf "$work/small-copy"
# Replacing a file frees the blocks of the old one, which cp into fresh names never does; on a file
# system mounted with online discard that costs milliseconds per file, so it is measured too, and
# with it the floor of replacing the files: cp of them, rm of as many old ones, one sync.
cp -r "$work/small/sessions" "$work/small-copy" && sync
measure sh -c "rm -rf '$work/small-copy' && sync"
free_small=$wall
floor() { # floor FOLDER: sets $wall to cp of FOLDER + rm of an older copy of it + sync (median)
  median 3 "rm -rf '$work/floor-new' '$work/floor-old' && cp -r '$1' '$work/floor-old' && sync" \
    sh -c "cp -r '$1' '$work/floor-new' && rm -rf '$work/floor-old' && sync"
  rm -rf "$work/floor-new"
}
floor "$work/small/sessions"
floor_small=$wall
measure "$helper" migrate --codex-home "$work/small" --backup-root "$work/small-backups" \
  "${migrate_args[@]}"
row "  freeing as many files of 4 KiB (rm and sync)" "-" "$(secs "$free_small")" "-"
row "migrate $small_files x 4 KiB / cp of them and sync" "< 3" \
  "$(secs "$wall") / $(secs "$copy_small")" "$(ratio "$(ratio "$wall" "$copy_small")" 3)"
bench_row "migrate: $small_files files of 4 KiB / cp of them and one sync" "< 3" \
  "$(ratio "$wall" "$copy_small") ($(secs "$wall") / $(secs "$copy_small"))" \
  "$(ratio "$(ratio "$wall" "$copy_small")" 3)"
row "  the same / cp, rm of the old ones, sync (floor)" "-" \
  "$(secs "$wall") / $(secs "$floor_small")" "$(ratio "$wall" "$floor_small")"
bench_row "migrate: $small_files files of 4 KiB / the floor: cp, rm of the old ones, sync" "-" \
  "$(ratio "$wall" "$floor_small") ($(secs "$wall") / $(secs "$floor_small"))" "-"
rm -rf "$work/small" "$work/small-backups"

# Large conversations: one read and one durable write of each byte is the floor.
make_home "$work/large" "$migrate_files" "$big" 0
median 3 "rm -rf '$work/large-copy' && sync" sh -c "cp -r '$work/large/sessions' '$work/large-copy' && sync"
copy_large=$wall
rm -rf "$work/large-copy"
floor "$work/large/sessions"
floor_large=$wall
measure "$helper" migrate --codex-home "$work/large" --backup-root "$work/large-backups" \
  "${migrate_args[@]}"
row "migrate $migrate_files x 2 MiB / cp of them and sync" "< 1.3" \
  "$(secs "$wall") / $(secs "$copy_large")" "$(ratio "$(ratio "$wall" "$copy_large")" 1.3)"
bench_row "migrate: $migrate_files files of 2 MiB / cp of them and one sync" "< 1.3" \
  "$(ratio "$wall" "$copy_large") ($(secs "$wall") / $(secs "$copy_large"))" \
  "$(ratio "$(ratio "$wall" "$copy_large")" 1.3)"
row "  the same / cp, rm of the old ones, sync (floor)" "-" \
  "$(secs "$wall") / $(secs "$floor_large")" "$(ratio "$wall" "$floor_large")"
bench_row "migrate: $migrate_files files of 2 MiB / the floor: cp, rm of the old ones, sync" "-" \
  "$(ratio "$wall" "$floor_large") ($(secs "$wall") / $(secs "$floor_large"))" "-"
rm -rf "$work/large" "$work/large-backups"
