#!/usr/bin/env bash
# A tour of the helper alone: builds corvane-helper and runs it by hand on a sandbox Codex home
# made from the real Codex files in tests/fixtures/codex. Nothing outside build/helper-demo is
# touched.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/corvane-ccache}"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release --target corvane-helper -j "$(nproc)"

helper=build/release/helper/corvane-helper
home=build/helper-demo/codex-home
rm -rf build/helper-demo
mkdir -p "$home/sessions/2026/12/15"
cp tests/fixtures/codex/session_exec_openai.jsonl "$home/sessions/2026/12/15/"

run() {
  echo "\$ corvane-helper $*"
  "$helper" "$@" || echo "(exit status $?)"
  echo
}

echo "sandbox Codex home: $home"
echo
cp tests/fixtures/configs/everyday.toml "$home/config.toml"
printf 'HTTPS_PROXY=http://proxy.local:8080\n' >"$home/.env"
# The entries are cut from the model list of the Codex CLI the user has (here the pinned one).
run model-catalog --cache tests/fixtures/codex/models_cache.json \
  --output "$home/corvane-model-catalog.json" --models gpt-5.6-terra,gpt-5.6-mini \
  --codex-cli .cache/codex-cli/node_modules/.bin/codex
# The key travels through the environment, never on the command line.
CORVANE_BEARER_TOKEN=sk-demo-key run configure --codex-home "$home" \
  --gateway http://127.0.0.1:8787/v1 --env-key CORVANE_API_KEY --target corvane \
  --model gpt-5.6-terra --catalog "$home/corvane-model-catalog.json"
echo "--- config.toml now:"; cat "$home/config.toml"; echo
run verify --codex-home "$home" --target corvane --env-key CORVANE_API_KEY
run verify --codex-home "$home" --target corvane --env-key OTHER_KEY
run native --codex-home "$home"
echo "--- config.toml back in native mode:"; cat "$home/config.toml"; echo
run Verify
