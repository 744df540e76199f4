#!/usr/bin/env bash
# Benchmark: `corvane-helper model-catalog` as a whole process, on a models cache of the real shape
# (the 15 models Codex caches, full-length instructions) and 50 model ids offered by the gateway.
# Prints the figure, the target, the measured median and their ratio; it is not a timed test.
#
#   bench/model_catalog.sh            builds build/release and measures its corvane-helper
#   CORVANE_HELPER=path bench/model_catalog.sh   measures that binary instead
#   RUNS=50 bench/model_catalog.sh    number of measured runs (default 30, after 3 warm-up runs)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/table.sh

target_ms=50
runs=${RUNS:-30}
helper=${CORVANE_HELPER:-}
if [ -z "$helper" ]; then
  export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/corvane-ccache}"
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build/release --target corvane-helper -j "$(nproc)" >/dev/null
  helper=build/release/helper/corvane-helper
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/corvane-bench-catalog-XXXXXX")
trap 'rm -rf "$work"' EXIT
cache="$work/models_cache.json"

# The fixture keeps 2 of Codex's 15 cached models, with long strings cut to
# "…[probe: truncated, N chars total]". Restore every such string to its full length and give the
# cache 15 models again, alternating the two kept descriptions.
perl -MJSON::PP -e '
  my ($in, $out) = @ARGV;
  open my $fh, "<", $in or die "$in: $!";
  my $json = JSON::PP->new->utf8->canonical(0);
  my $cache = $json->decode(do { local $/; <$fh> });
  sub expand {
    my ($value) = @_;
    if (ref $value eq "HASH") { $value->{$_} = expand($value->{$_}) for keys %$value; return $value }
    if (ref $value eq "ARRAY") { return [map { expand($_) } @$value] }
    if (defined $value && !ref $value && $value =~ /^(.*)\.\.\.\[probe: truncated, (\d+) chars total\]$/s) {
      my ($head, $length) = ($1, $2);
      my $text = $head;
      $text .= " " . $head while length($text) < $length;
      return substr($text, 0, $length);
    }
    return $value;
  }
  my @kept = map { expand($_) } @{ $cache->{models} };
  my @slugs = qw(gpt-6.3-astra gpt-6.2-sol gpt-5.6-sol gpt-5.6-terra gpt-5.6-luna gpt-5.6 gpt-5.5
                 gpt-5.4 gpt-5.4-mini gpt-5.3-codex-spark gpt-5.2 gpt-5.1 gpt-image-2
                 codex-auto-review gpt-6.1-nova);
  my @models;
  for my $i (0 .. $#slugs) {
    my $model = $json->decode($json->encode($kept[$i % 2]));
    $model->{slug} = $slugs[$i];
    $model->{priority} = $i + 1;
    push @models, $model;
  }
  $cache->{models} = \@models;
  delete $cache->{_probe_note};
  open my $oh, ">", $out or die "$out: $!";
  print $oh JSON::PP->new->utf8->pretty->encode($cache);
' tests/fixtures/codex/models_cache.json "$cache"

# 50 ids: the cached text models, their "-0.3x" pool variants, ids served by a prefix's entry or
# by the default entry, and image models that are filtered out.
ids=(gpt-6.3-astra gpt-6.2-sol gpt-5.6-sol gpt-5.6-terra gpt-5.6-luna gpt-5.6 gpt-5.5 gpt-5.4
  gpt-5.4-mini gpt-5.3-codex-spark gpt-5.2 gpt-5.1 gpt-6.1-nova)
for id in "${ids[@]:0:13}"; do ids+=("$id-0.3x"); done
for n in $(seq 1 20); do ids+=("gpt-7.$n-preview-$n"); done
ids+=(gpt-image-2 gpt-image-1 codex-auto-review gpt-5.5)
models=$(IFS=,; echo "${ids[*]}")

# CPU seconds (user + sys) used so far by the waited-for children of this shell. `times` must run
# in this very shell (a subshell starts from zero), so it writes to a file.
child_cpu() {
  times >"$work/times"
  tail -n 1 "$work/times" | awk '{ n = 0; for (i = 1; i <= 2; i++) { split($i, p, "m"); n += p[1] * 60 + p[2] } printf "%.4f", n }'
}

# Median, fastest and slowest wall time in ms of `runs` runs (after 3 warm-up runs) writing the
# catalog into the folder $1, then the mean CPU time per run in ms.
measure() {
  local out=$1 i start end cpu_before times=()
  local run=("$helper" model-catalog --cache "$cache" --output "$out/corvane-model-catalog.json"
    --models "$models")
  for _ in 1 2 3; do "${run[@]}" >"$work/report.json"; done
  child_cpu >"$work/cpu"
  cpu_before=$(<"$work/cpu")
  for ((i = 0; i < runs; i++)); do
    start=$EPOCHREALTIME
    "${run[@]}" >"$work/report.json"
    end=$EPOCHREALTIME
    times+=("$start $end")
  done
  child_cpu >"$work/cpu.after"
  local cpu_ms
  cpu_ms=$(awk -v a="$cpu_before" -v b="$(<"$work/cpu.after")" -v n="$runs" 'BEGIN { printf "%.1f", (b - a) * 1000 / n }')
  printf '%s\n' "${times[@]}" | awk '{ printf "%.1f\n", ($2 - $1) * 1000 }' | sort -n | awk -v cpu="$cpu_ms" '{ v[NR] = $1 } END {
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.1f %s %s %s\n", m, v[1], v[NR], cpu }'
}

ratio() { awk -v m="$1" -v t="$target_ms" 'BEGIN { printf "%.2f", m / t }'; }

read -r median fastest slowest cpu < <(measure "$work")
cache_kib=$(($(stat -c %s "$cache") / 1024))
catalog_kib=$(($(stat -c %s "$work/corvane-model-catalog.json") / 1024))
entries=$(grep -c '^    "' "$work/report.json" || true)

echo "figure   : model-catalog as a whole process; cache of the real shape (15 models, ${cache_kib} KiB),"
echo "           ${#ids[@]} model ids offered, ${entries} catalog entries written (${catalog_kib} KiB)"
echo "target   : under ${target_ms} ms"
echo "measured : ${median} ms (median of ${runs} runs; fastest ${fastest} ms, slowest ${slowest} ms;"
echo "           output on $(df --output=fstype "$work" | tail -n 1), with the writer's full sync)"
echo "ratio    : $(ratio "$median") (measured / target; below 1.00 meets the target)"
bench_row "model-catalog as a whole process (${#ids[@]} ids, real cache shape)" "< ${target_ms} ms" \
  "${median} ms" "$(ratio "$median")"
# Wall time includes waiting for a core on a busy machine; the CPU time does not.
echo "CPU time : ${cpu} ms per run (user + system), ratio $(ratio "$cpu")"
# The same runs with the output on tmpfs, where the sync costs nothing: what the helper itself takes.
if [ -d /dev/shm ] && [ "$(df --output=fstype /dev/shm | tail -n 1)" = tmpfs ]; then
  shm=$(mktemp -d /dev/shm/corvane-bench-catalog-XXXXXX)
  trap 'rm -rf "$work" "$shm"' EXIT
  read -r median_shm _ _ cpu_shm < <(measure "$shm")
  echo "without the disk sync (output on tmpfs): ${median_shm} ms, ratio $(ratio "$median_shm");" \
    "CPU time ${cpu_shm} ms"
fi
echo "machine load (1, 5, 15 min): $(cut -d ' ' -f 1-3 /proc/loadavg) on $(nproc) cores"
