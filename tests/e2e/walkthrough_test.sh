#!/usr/bin/env bash
# The demo's headless run as a test: a copy of the bundle pointed at devgateway and a fresh Codex
# home signs in and presses the primary button through its own window (--walkthrough); the three
# screenshots must exist and the home must name the gateway. The account's figures and the check of
# Codex answer late: the dashboard's picture still shows them, and no install button before the
# check has said Codex is missing. The switch quits a stand-in Codex.app
# of this session and leaves one of another login alone. When the pinned Codex CLI is there,
# `codex exec` with nothing but that home must get devgateway's answer.
# Run inside tests/launcher/private_session.sh --keyring.
#
#   walkthrough_test.sh BUNDLE_DIR DEVGATEWAY CODEX_CLI
set -euo pipefail
source "$(dirname "$0")/../support/gateway_bundle.sh"
bundle=$1 devgateway=$2 codex=$3

work=$(mktemp -d "${TMPDIR:-/tmp}/corvane-walkthrough.XXXXXX")
gateway_pid=""
stand_ins=()
finish() {
  status=$?
  [ -n "$gateway_pid" ] && kill "$gateway_pid" 2>/dev/null
  for pid in "${stand_ins[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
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

# Stand-in desktops: one started in this session, one as another login of this user starts it
# (its own runtime folder and session bus).
stand_in() {
  mkdir -p "$1/Contents/MacOS"
  printf '#!/bin/sh\nwhile :; do sleep 1; done\n' >"$1/Contents/MacOS/Codex"
  chmod +x "$1/Contents/MacOS/Codex"
}
# Whether process $1 still runs the stand-in $2 (an ended one may linger as a zombie, with no
# command line).
runs() { grep -qaF "$2" "/proc/$1/cmdline" 2>/dev/null; }
stand_in "$work/here/Codex.app"
stand_in "$work/elsewhere/Codex.app"
"$work/here/Codex.app/Contents/MacOS/Codex" </dev/null >/dev/null 2>&1 &
here_pid=$!
mkdir -m 700 "$work/other-run"
XDG_RUNTIME_DIR="$work/other-run" DBUS_SESSION_BUS_ADDRESS="unix:path=$work/other-run/bus" \
  "$work/elsewhere/Codex.app/Contents/MacOS/Codex" </dev/null >/dev/null 2>&1 &
elsewhere_pid=$!
stand_ins=("$here_pid" "$elsewhere_pid")

# Slow answers for the balance, the spending and the bills.
for path in /launcher/me /launcher/usage; do
  curl -fsS -X POST -H 'Content-Type: application/json' \
    -d "{\"path\": \"$path\", \"delay_ms\": 2500, \"times\": 1}" "$url/__test/faults" >/dev/null ||
    fail "devgateway took no fault for $path"
done

PATH="$(dirname "$codex"):$PATH" timeout 90 "$work/Corvane.app/Contents/MacOS/Corvane" \
  --walkthrough "$work/shots" >"$work/walkthrough.out" 2>&1 ||
  fail "the walkthrough failed: $(cat "$work/walkthrough.out")"
cat "$work/walkthrough.out"
# What the dashboard's picture shows: the demo account's figures, and the Codex CLI found on PATH.
shown=$(sed -n 's/^walkthrough: shown: //p' "$work/walkthrough.out")
demo_bills=$(curl -fsS "$url/__test/accounts/13800138000" |
  python3 -c 'import json, sys; print(len(json.load(sys.stdin)["items"]))') ||
  fail "devgateway did not describe the demo account"
[[ "$shown" == *"balanceAmount=¥128.50 |"* ]] || fail "the dashboard was shown with: $shown"
[[ "$shown" == *"billsButton=账单明细（$demo_bills 条） |"* ]] ||
  fail "the dashboard was shown without its $demo_bills bills: $shown"
[[ "$shown" != *"检测中"* ]] || fail "the dashboard was shown before the check of Codex: $shown"
if [ -x "$codex" ]; then
  [[ "$shown" == *"desktopStatus=已安装 · Codex CLI"* && "$shown" == *"buttons: " ]] ||
    fail "the dashboard offers an install with the Codex CLI on PATH: $shown"
fi
! runs "$here_pid" "$work/here/Codex.app" || fail "the switch left this session's Codex running"
runs "$elsewhere_pid" "$work/elsewhere/Codex.app" ||
  fail "the switch ended a Codex of another login session"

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
  CODEX_HOME="$work/codex-home" timeout 60 \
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
