#!/usr/bin/env bash
# The main job for now: builds corvane-helper and runs it by hand on a sandbox Codex home made from
# the real Codex files in tests/fixtures/codex. Nothing outside build/demo is touched.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/corvane-ccache}"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release --target corvane-helper -j "$(nproc)"

helper=build/release/helper/corvane-helper
home=build/demo/codex-home
rm -rf build/demo
mkdir -p "$home/sessions/2026/12/15"
cp tests/fixtures/codex/config_corvane.toml "$home/config.toml"
cp tests/fixtures/codex/session_exec_openai.jsonl "$home/sessions/2026/12/15/"

run() {
  echo "\$ corvane-helper $*"
  "$helper" "$@" || echo "(exit status $?)"
  echo
}

echo "sandbox Codex home: $home"
echo
run verify --codex-home "$home" --target corvane --env-key CORVANE_API_KEY
run verify --codex-home "$home" --target corvane --env-key OTHER_KEY
printf 'model_provider = "corvane"\n[model_providers.corvane]\nbase_url = "  "\n' >"$home/config.toml"
run verify --codex-home "$home"
run Verify
