#!/usr/bin/env bash
# The launcher's folders include only downwards: base ← platform ← service ← codex inside the core
# (launcher/core), and the core never includes the window (app/, ui/). A file may include its own
# folder and any folder below it.
set -euo pipefail
core="$(cd "$(dirname "$0")/../../launcher/core" && pwd)"
layers=(base platform service codex)

failures=0
for ((level = 0; level < ${#layers[@]}; ++level)); do
  folder=${layers[level]}
  allowed=("${layers[@]:0:level+1}")
  while IFS= read -r line; do
    file=${line%%:*}
    target=$(sed -E 's/.*#include "([^"]+)".*/\1/' <<<"$line")
    [[ $target == */* ]] || continue
    top=${target%%/*}
    ok=0
    for name in "${allowed[@]}"; do
      [[ $top == "$name" ]] && ok=1
    done
    if ((!ok)); then
      echo "launcher/core/${file#"$core"/} includes \"$target\": $folder may include only ${allowed[*]}"
      failures=$((failures + 1))
    fi
  done < <(grep -rH '^#include "' "$core/$folder" --include='*.h' --include='*.cpp' || true)
done

# Every folder of the core is a layer above.
for dir in "$core"/*/; do
  name=$(basename "$dir")
  if [[ ! " ${layers[*]} " == *" $name "* ]]; then
    echo "launcher/core/$name is no layer of core_layers_test.sh"
    failures=$((failures + 1))
  fi
done

if ((failures)); then
  exit 1
fi
echo "core layers: ${layers[*]} include only downwards"
