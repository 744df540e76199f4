#!/usr/bin/env bash
# The demo's headless run as a test: a copy of the bundle pointed at devgateway and a fresh Codex
# home signs in and presses the primary button through its own window (--walkthrough); the three
# screenshots must exist and the home must name the gateway. When the pinned Codex CLI is there,
# `codex exec` with nothing but that home must get devgateway's answer.
# Run inside tests/launcher/private_session.sh --keyring.
#
#   walkthrough_test.sh BUNDLE_DIR DEVGATEWAY CODEX_CLI
set -euo pipefail
source "$(dirname "$0")/../support/gateway_bundle.sh"
bundle=$1 devgateway=$2 codex=$3

work=$(mktemp -d "${TMPDIR:-/tmp}/corvane-walkthrough.XXXXXX")
gateway_pid=""
finish() {
  status=$?
  [ -n "$gateway_pid" ] && kill "$gateway_pid" 2>/dev/null
  if [ "$status" -eq 0 ]; then rm -rf "$work"; else echo "walkthrough_test: kept $work" >&2; fi
}
trap finish EXIT
fail() {
  echo "walkthrough_test: $*" >&2
  exit 1
}

start_devgateway "$devgateway" "$work/devgateway.log" || true
url=$gateway_url
[ -n "$url" ] || fail "devgateway did not start: $(cat "$work/devgateway.log")"

mkdir "$work/codex-home"
cp -r "$bundle" "$work/Corvane.app"
point_bundle_at "$work/Corvane.app/Contents/Info.plist" "$url" "$work/codex-home"

PATH="$(dirname "$codex"):$PATH" timeout 180 "$work/Corvane.app/Contents/MacOS/Corvane" \
  --walkthrough "$work/shots" >"$work/walkthrough.out" 2>&1 ||
  fail "the walkthrough failed: $(cat "$work/walkthrough.out")"
cat "$work/walkthrough.out"

for shot in 01-login 02-dashboard 03-switched; do
  python3 - "$work/shots/$shot.png" <<'PY' || fail "$shot.png is missing or not a PNG"
import sys
with open(sys.argv[1], "rb") as f:
    assert f.read(8) == b"\x89PNG\r\n\x1a\n"
PY
done
grep -qF "$url" "$work/codex-home/config.toml" ||
  fail "config.toml does not name $url: $(cat "$work/codex-home/config.toml")"

if [ ! -x "$codex" ]; then
  echo "walkthrough_test: skipping codex exec: no Codex CLI at $codex (scripts/setup.sh)"
  exit 0
fi
answer=$(env -u OPENAI_API_KEY -u CODEX_API_KEY -u CORVANE_API_KEY -u OPENAI_BASE_URL \
  CODEX_HOME="$work/codex-home" timeout 120 \
  "$codex" exec --skip-git-repo-check "say hi" </dev/null 2>"$work/codex.err") ||
  fail "codex exec failed: $(tail -20 "$work/codex.err")"
[[ "$answer" == *"Hello from devgateway."* ]] || fail "codex answered: $answer"
python3 - "$url" <<'PY' || fail "devgateway recorded no keyed POST /v1/responses"
import json, sys, urllib.request
entries = json.load(urllib.request.urlopen(sys.argv[1] + "/__test/requests"))
assert any(e["method"] == "POST" and e["path"] == "/v1/responses" and e["authorization"]
           for e in entries)
PY
echo "walkthrough_test: codex exec answered: $answer"
