#!/usr/bin/env bash
# Memory and manifest size of switching histories, against their targets: the peak resident
# memory of each `migrate` and `restore` (from /usr/bin/time -v of the helper's process) on many
# conversations, on conversations with first lines of Codex's real length, and on one
# conversation whose first line runs to 73 MB; and what the manifest of a switch to the gateway
# costs on disk beside the history. It is not a timed test.
#
#   bench/history/memory_bench.sh          100,000 conversations of 4 KiB, 3,000 of 64 KiB
#   CONVERSATIONS=20000 bench/history/memory_bench.sh   fewer conversations of 4 KiB
#   CORVANE_HELPER=path bench/history/memory_bench.sh   measure that binary
#
# Data goes to build-memory-bench/ (removed at the end); the script checks the free space first.
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/table.sh

many=${CONVERSATIONS:-100000}
real=3000
real_size=$((64 * 1024))
line_bytes=73000000

helper=$(bench_helper)

work=$(pwd)/build-memory-bench
needed=$((2 * many * 4096 + 2 * real * real_size + 3 * line_bytes + (1 << 30)))
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
bench_needs_free "$work" "$needed"

ratio() { awk "BEGIN { printf \"%.2f\", $1 / $2 }"; }
row() { printf '%-62s %-12s %-22s %s\n' "$@"; }

# peak WORDS…: the peak resident memory in MiB (fixed point) of the helper run that `migrate` or
# `restore` with these words spells (the paths hold no spaces).
peak() {
  local command
  read -r -a command <<<"$("$@")"
  /usr/bin/time -v -o "$work/time.txt" "${command[@]}" >/dev/null
  awk -F: '/Maximum resident set size/ { printf "%.1f", $2 / 1024 }' "$work/time.txt"
}
migrate() { # migrate HOME TARGET SOURCE
  echo "$helper" migrate --codex-home "$1" --backup-root "$1-backups-$2" --target "$2" \
    --sources "$3"
}
restore() { # restore HOME TARGET: the manifest of the last migrate to TARGET
  echo "$helper" restore --codex-home "$1" \
    --manifest "$(ls -d "$1-backups-$2"/provider-migration-* | tail -1)/manifest.json"
}
report() { # report FIGURE TARGET-TEXT TARGET-MIB MEASURED-MIB
  row "$1" "$2" "$4 MiB" "$(ratio "$4" "$3")"
  bench_row "$1" "$2" "$4 MiB" "$(ratio "$4" "$3")"
}

echo "generating $many conversations of 4 KiB, $real of 64 KiB with first lines of Codex's real"
echo "length, and one with a first line of $line_bytes bytes"
perl bench/history/make_home.pl "$work/many" "$many" 4096 0
perl bench/history/make_home.pl "$work/real" "$real" "$real_size" 0
mkdir -p "$work/long/sessions/2026/12/15"
perl - "$work/long/sessions/2026/12/15/rollout-long.jsonl" "$line_bytes" <<'PERL'
use strict;
use warnings;
my ($file, $bytes) = @ARGV;
open(my $in, '<:raw', 'tests/fixtures/codex/session_exec_openai.jsonl') or die "fixture: $!";
my $first = <$in>;
my $rest = do { local $/; <$in> };
my $text = '"base_instructions":{"text":"';
my $at = index($first, $text) + length($text);
my $filler = 'You are Codex. ' x int(($bytes - length($first)) / 15);
substr($first, $at, 0) = $filler;
open(my $out, '>:raw', $file) or die "$file: $!";
print $out $first, $rest;
close $out or die "$file: $!";
PERL
line_mib=$(awk "BEGIN { printf \"%.1f\", $line_bytes / 1048576 }")
sync
echo
row figure target measured ratio

report "migrate, $many conversations, first switch: peak memory" "< 64 MiB" 64 \
  "$(peak migrate "$work/many" corvane openai)"
report "restore of it: peak memory" "< 64 MiB" 64 "$(peak restore "$work/many" corvane)"
peak migrate "$work/many" corvane openai >/dev/null
report "migrate, $many conversations, later switch: peak memory" "< 64 MiB" 64 \
  "$(peak migrate "$work/many" openai corvane)"

report "migrate, $real x 64 KiB with real first lines: peak memory" "< 64 MiB" 64 \
  "$(peak migrate "$work/real" corvane openai)"
# In gateway mode the manifest stays on disk beside the history.
history_bytes=$(du -s -B1 "$work/real/sessions" | cut -f1)
manifest=$(ls -d "$work/real-backups-corvane"/provider-migration-* | tail -1)/manifest.json
manifest_bytes=$(stat -c %s "$manifest")
percent=$(awk "BEGIN { printf \"%.3f\", 100 * $manifest_bytes / $history_bytes }")
row "  manifest / history in gateway mode ($manifest_bytes / $history_bytes B)" "< 1 %" \
  "$percent %" "$(ratio "$percent" 1)"
bench_row "manifest of $real conversations with real first lines / their history" "< 1 %" \
  "$percent % ($manifest_bytes / $history_bytes B)" "$(ratio "$percent" 1)"
report "restore of it: peak memory" "< 64 MiB" 64 "$(peak restore "$work/real" corvane)"

# A first line of 73 MB is held once, not several times: twice its size is the bound.
bound=$(awk "BEGIN { printf \"%.1f\", 2 * $line_mib }")
report "migrate, first line of $line_mib MiB, first switch: peak memory" "< $bound MiB" "$bound" \
  "$(peak migrate "$work/long" corvane openai)"
report "restore of it: peak memory" "< $bound MiB" "$bound" "$(peak restore "$work/long" corvane)"
peak migrate "$work/long" corvane openai >/dev/null
report "migrate, first line of $line_mib MiB, later switch: peak memory" "< $bound MiB" "$bound" \
  "$(peak migrate "$work/long" openai corvane)"
