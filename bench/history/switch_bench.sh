#!/usr/bin/env bash
# Benchmarks of switching a heavy user's history between providers: the first switch (each file
# rewritten whole, once) and the later ones (the provider's slot written in place), `migrate` and
# `restore` each, against their floors. Every figure is printed beside its floor; each floor and
# each figure is the median of several runs taken in the same state (the files in memory, as they
# are right after the run before), so that one slow sync does not make a floor look too high. It
# is not a timed test.
#
#   bench/history/switch_bench.sh          200 files of 1.5 MiB, 1,000 of 4 KiB
#   bench/history/switch_bench.sh --full   2,000 files of 1.5 MiB (3 GiB), 1,000 of 4 KiB
#   CORVANE_HELPER=path bench/history/switch_bench.sh   measure that binary
#   RUNS=5 bench/history/switch_bench.sh   runs per median (default 3)
#
# Data goes to build-switch-bench/ (removed at the end); the script checks the free space first.
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/table.sh

files=200
if [ "${1:-}" = --full ]; then files=2000; fi
size=$((3 * 512 * 1024))
small_files=1000
small=4096
runs=${RUNS:-3}

helper=$(bench_helper)

work=$(pwd)/build-switch-bench
needed=$((3 * files * size + 3 * small_files * small + (1 << 30)))
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
bench_needs_free "$work" "$needed"

# Arithmetic in awk with fixed-point output: never "3.22123e+09", never a failing bc.
calc() { awk "BEGIN { printf \"%.6f\", $1 }"; }
secs() { awk "BEGIN { printf \"%.3f s\", $1 }"; }
ratio() { awk "BEGIN { printf \"%.2f\", $1 / $2 }"; }
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# timed COMMAND…: the command's wall time in seconds.
timed() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  calc "$end - $start"
}

# The in-place floor: read one 4 KiB block of every file and write it back where it was, then
# one sync of the file system.
cat >"$work/block_floor.pl" <<'PERL'
use strict;
use warnings;
use Fcntl qw(O_RDWR SEEK_SET);
my $root = shift;
my @files = split /\n/, `find "$root" -name '*.jsonl' -type f`;
for my $file (@files) {
  sysopen(my $fd, $file, O_RDWR) or die "$file: $!";
  sysread($fd, my $block, 4096) // die "$file: $!";
  sysseek($fd, 0, SEEK_SET) or die "$file: $!";
  syswrite($fd, $block) == length($block) or die "$file: $!";
  close $fd;
}
system('sync', '-f', $root) == 0 or die "sync: $?";
PERL

migrate_args=(--target corvane --sources openai)
migrate() { "$helper" migrate --codex-home "$1" --backup-root "$1-backups" "${migrate_args[@]}"; }
restore() {
  "$helper" restore --codex-home "$1" --manifest "$(ls -d "$1"-backups/provider-migration-*)/manifest.json"
}

# Bytes the helper writes into the session files during COMMAND…, per file: every write and
# pwrite that strace sees go to a `*.jsonl` path below sessions/ (the database, the manifest and
# temporaries of whole rewrites are other paths and are not counted).
session_bytes_written() {
  local count=$1
  shift
  strace -f -qq -y -e trace=write,pwrite64 -o "$work/strace.txt" "$@" >/dev/null
  awk -v n="$count" '/\/sessions\/[^>]*\.jsonl>/ { if (match($0, /= [0-9]+$/)) s += substr($0, RSTART + 2) }
    END { printf "%.0f", s / n }' "$work/strace.txt"
}

row() { printf '%-58s %-12s %-34s %s\n' "$@"; }

echo "generating $files files of 1.5 MiB with first lines of Codex's real length"
perl bench/history/make_home.pl "$work/home" "$files" "$size" 0
echo "generating $small_files files of 4 KiB"
perl bench/history/make_home.pl "$work/small" "$small_files" "$small" 0
sync
echo
row figure target "measured / floor (medians of $runs)" ratio

# The first switch: cp of the files and one sync, and cp + rm of as many old files + sync.
floor_cp() { # floor_cp FOLDER: one run of cp of FOLDER and one sync
  rm -rf "$work/copy" && sync
  timed sh -c "cp -r '$1' '$work/copy' && sync"
}
floor_cp_rm() { # floor_cp_rm FOLDER: cp of FOLDER, rm of an older copy, one sync
  rm -rf "$work/copy" "$work/old" && cp -r "$1" "$work/old" && sync
  timed sh -c "cp -r '$1' '$work/copy' && rm -rf '$work/old' && sync"
}
first_switch() { # first_switch HOME FLOOR: medians of the first migrate and of its floor
  local home=$1 floor=$2 pristine="$work/pristine"
  rm -rf "$pristine" && cp -a "$home" "$pristine"
  local times=() floors=()
  for _ in $(seq "$runs"); do
    rm -rf "$home" "$home-backups" && cp -a "$pristine" "$home" && sync
    times+=("$(timed migrate "$home")")
    floors+=("$("$floor" "$pristine/sessions")")
  done
  rm -rf "$work/copy" "$work/old" "$pristine"
  first_time=$(printf '%s\n' "${times[@]}" | median)
  first_floor=$(printf '%s\n' "${floors[@]}" | median)
}

first_switch "$work/home" floor_cp
row "first migrate, $files x 1.5 MiB / cp + sync" "< 1.3" \
  "$(secs "$first_time") / $(secs "$first_floor")" "$(ratio "$(ratio "$first_time" "$first_floor")" 1.3)"
bench_row "first migrate: $files files of 1.5 MiB / cp + sync" "< 1.3" \
  "$(ratio "$first_time" "$first_floor") ($(secs "$first_time") / $(secs "$first_floor"))" \
  "$(ratio "$(ratio "$first_time" "$first_floor")" 1.3)"
first_switch "$work/small" floor_cp_rm
row "first migrate, $small_files x 4 KiB / cp + rm + sync" "< 2" \
  "$(secs "$first_time") / $(secs "$first_floor")" "$(ratio "$(ratio "$first_time" "$first_floor")" 2)"
bench_row "first migrate: $small_files files of 4 KiB / cp + rm + sync" "< 2" \
  "$(ratio "$first_time" "$first_floor") ($(secs "$first_time") / $(secs "$first_floor"))" \
  "$(ratio "$(ratio "$first_time" "$first_floor")" 2)"
restore "$work/small" >/dev/null
restore "$work/home" >/dev/null

# Later switches: the files carry their slots now. Each run of migrate is followed by one of
# restore, so every run starts in the same state; the floor runs between them.
migrations=() restores=() floors=()
for _ in $(seq "$runs"); do
  sync
  migrations+=("$(timed migrate "$work/home")")
  sync
  floors+=("$(timed perl "$work/block_floor.pl" "$work/home/sessions")")
  sync
  restores+=("$(timed restore "$work/home")")
done
later_migrate=$(printf '%s\n' "${migrations[@]}" | median)
later_restore=$(printf '%s\n' "${restores[@]}" | median)
floor=$(printf '%s\n' "${floors[@]}" | median)
for pair in "migrate:$later_migrate" "restore:$later_restore"; do
  name=${pair%%:*}
  value=${pair#*:}
  row "later $name, $files x 1.5 MiB / in-place floor" "< 3" \
    "$(secs "$value") / $(secs "$floor")" "$(ratio "$(ratio "$value" "$floor")" 3)"
  bench_row "later $name: $files files of 1.5 MiB / one 4 KiB block each + sync" "< 3" \
    "$(ratio "$value" "$floor") ($(secs "$value") / $(secs "$floor"))" \
    "$(ratio "$(ratio "$value" "$floor")" 3)"
  row "later $name, $files x 1.5 MiB" "< 0.5 s" "$(secs "$value")" "$(ratio "$value" 0.5)"
  bench_row "later $name: $files files of 1.5 MiB" "< 0.5 s" "$(secs "$value")" \
    "$(ratio "$value" 0.5)"
done

written_migrate=$(session_bytes_written "$files" "$helper" migrate --codex-home "$work/home" \
  --backup-root "$work/home-backups" "${migrate_args[@]}")
written_restore=$(session_bytes_written "$files" "$helper" restore --codex-home "$work/home" \
  --manifest "$(ls -d "$work"/home-backups/provider-migration-*)/manifest.json")
for pair in "migrate:$written_migrate" "restore:$written_restore"; do
  name=${pair%%:*}
  value=${pair#*:}
  row "later $name: bytes written per conversation" "<= 4096" "$value B" "$(ratio "$value" 4096)"
  bench_row "later $name: bytes written to session files per conversation" "<= 4096 B" \
    "$value B" "$(ratio "$value" 4096)"
done
