#!/usr/bin/env bash
# clang-format over every C++ file git tracks (.clang-format at the top). With --check it changes
# nothing and fails naming the files that differ from the format; without it, it formats them.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=fix
if [[ ${1:-} == --check ]]; then
  mode=check
fi
clang_format=${CLANG_FORMAT:-clang-format}

# Tracked and new files, without those deleted in the work tree.
files=()
while IFS= read -r file; do
  [[ -f $file ]] && files+=("$file")
done < <(git ls-files --cached --others --exclude-standard '*.cpp' '*.h' | sort -u)
if [[ $mode == check ]]; then
  unformatted=()
  for file in "${files[@]}"; do
    if ! "$clang_format" --dry-run -Werror "$file" 2>/dev/null; then
      unformatted+=("$file")
    fi
  done
  if ((${#unformatted[@]})); then
    printf 'not clang-formatted (run scripts/format.sh):\n' >&2
    printf '  %s\n' "${unformatted[@]}" >&2
    exit 1
  fi
  echo "format: ${#files[@]} files clang-formatted"
else
  "$clang_format" -i "${files[@]}"
fi
