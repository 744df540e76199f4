#!/usr/bin/env bash
# The main job: builds the launcher and runs it against devgateway, a local gateway service on
# 127.0.0.1 with a demo account (13800138000 / demo1234), on a sandbox Codex home. Everything the
# run writes stays in build/demo: the Codex home, the launcher's settings, and a private keyring
# (its own D-Bus session), so neither your ~/.codex nor your own keyring is touched. The pinned
# Codex CLI (scripts/setup.sh puts it in .cache/codex-cli) is first on PATH.
#
# With a display the window opens: sign in with the demo account and press the primary button
# ("启动 Corvane" before the first switch, "启动 Codex" after it); the launcher configures the
# sandbox home for the gateway and opens Codex in a terminal, in a demo project of its own
# (build/demo/demo-project) rather than in this clone. The run ends
# when the window is closed. Without a display the launcher walks those steps itself, offscreen
# (--walkthrough), saving a screenshot of each, and then `codex exec` asks Codex one question
# with nothing but the sandbox home to find the gateway and its key.
#
# With --terminal the same job runs through the terminal
# commands instead of the window, as over SSH with no keyring: `corvane login`, `status`,
# `models`, `switch` and `corvane run -- exec`.
#
# CORVANE_BUILD_DIR names the build folder (default build/release).
set -euo pipefail
cd "$(dirname "$0")/.."
terminal=0
case "${1:-}" in
  --terminal) terminal=1 ;;
  "") ;;
  *)
    echo "usage: scripts/demo.sh [--terminal]" >&2
    exit 2
    ;;
esac

scripts/setup.sh
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/corvane-ccache}"
build="${CORVANE_BUILD_DIR:-build/release}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target Corvane corvane-cli devgateway -j "$(nproc)"
codex_bin="$PWD/.cache/codex-cli/node_modules/.bin"
export PATH="$codex_bin:$PATH"

demo="$PWD/build/demo"
rm -rf "$demo"
mkdir -p "$demo/codex-home" "$demo/home" "$demo/config" "$demo/data" "$demo/cache"
mkdir -m 700 "$demo/run"

# The gateway service, on a port it picks.
"$build"/devgateway/devgateway --host 127.0.0.1 --port 0 --seed-demo >"$demo/devgateway.log" 2>&1 &
gateway_pid=$!
trap 'kill "$gateway_pid" 2>/dev/null || true' EXIT
url=""
for _ in $(seq 100); do
  url=$(sed -n 's/^listening on //p' "$demo/devgateway.log")
  [ -n "$url" ] && break
  sleep 0.1
done
if [ -z "$url" ]; then
  echo "demo: devgateway did not start:" >&2
  cat "$demo/devgateway.log" >&2
  exit 1
fi

# A copy of the bundle whose Info.plist names this gateway, a trial build with the key mode on,
# and the sandbox Codex home.
cp -r "$build"/Corvane.app "$demo/"
python3 - "$demo/Corvane.app/Contents/Info.plist" "$url" "$demo/codex-home" <<'PY'
import plistlib, sys
path, url, codex_home = sys.argv[1:]
with open(path, "rb") as f:
    info = plistlib.load(f)
info.update(CorvaneServerURL=url, CorvaneTrialMode=True, CorvaneEnableKeyMode=True,
            CorvaneTrialPhone="13800138000", CorvaneTrialPassword="demo1234",
            CorvaneCodexHome=codex_home)
with open(path, "wb") as f:
    plistlib.dump(info, f)
PY

# The folder Codex starts in: a small project of its own, with a repository of its own, so that
# Codex asks to trust it and not this clone around it. The launcher keeps its folder in its settings
# ("CorvaneCodexFolder"), which stay in the sandbox too.
project="$demo/demo-project"
mkdir -p "$project"
printf '%s\n' "# Demo project" "" "A folder for trying Codex on the Corvane line." >"$project/README.md"
git -C "$project" init -q
mkdir -m 700 -p "$demo/config/Corvane"
(umask 077; printf '[General]\nCorvaneCodexFolder=%s\n' "$project" >"$demo/config/Corvane/Corvane.conf")

summary() {
  echo "devgateway:          $url (demo account 13800138000, password demo1234)"
  echo "sandbox Codex home:  $demo/codex-home"
  echo "Codex opens in:      $project"
  echo "Codex CLI:           $codex_bin/codex ($("$codex_bin/codex" --version))"
}
summary

export HOME="$demo/home" XDG_RUNTIME_DIR="$demo/run" XDG_CONFIG_HOME="$demo/config"
export XDG_DATA_HOME="$demo/data" XDG_CACHE_HOME="$demo/cache"
# The launcher in a private D-Bus session with its own unlocked keyring.
run_launcher() {
  dbus-run-session -- sh -c '
    printf %s demo-keyring-password | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    exec "$@"' sh "$demo/Corvane.app/Contents/MacOS/Corvane" "$@"
}

if [ "$terminal" = 1 ]; then
  # As over SSH: no display and no session bus, so the token goes to the private file.
  cli="$demo/Corvane.app/Contents/MacOS/corvane-cli"
  corvane() {
    env -u DISPLAY -u WAYLAND_DISPLAY -u OPENAI_API_KEY -u CODEX_API_KEY -u CORVANE_API_KEY \
      -u OPENAI_BASE_URL DBUS_SESSION_BUS_ADDRESS="unix:path=$demo/run/no-bus" "$cli" "$@"
  }
  echo
  echo "$ echo demo1234 | corvane login --phone 13800138000 --password-stdin"
  echo demo1234 | corvane login --phone 13800138000 --password-stdin
  for step in status models switch; do
    echo
    echo "$ corvane $step"
    corvane "$step"
  done
  echo
  echo "$ corvane run -- exec --skip-git-repo-check \"Say hello in one short sentence.\""
  status=0
  corvane run -- exec --skip-git-repo-check "Say hello in one short sentence." \
    </dev/null 2>"$demo/codex-exec.err" || status=$?
  echo "  (exit status $status; Codex's own log: $demo/codex-exec.err)"
  echo
  summary
  exit "$status"
fi

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  echo
  echo "In the window: sign in with 13800138000 / demo1234 (\"填入\" fills them in), then press"
  echo "the big blue button (\"启动 Corvane\"; \"启动 Codex\" once switched). The launcher points"
  echo "the sandbox home at devgateway and opens a terminal running codex: ask it anything, the"
  echo "answer comes from devgateway. Without a terminal emulator, run it yourself:"
  echo "  cd $project && CODEX_HOME=$demo/codex-home $codex_bin/codex"
  run_launcher
  exit 0
fi

# No display: the real window, offscreen, walks the same steps.
export QT_QPA_PLATFORM=offscreen
shots="$demo/walkthrough"
echo "no display: the launcher signs in and presses its primary button by itself, offscreen"
run_launcher --walkthrough "$shots"

# Codex alone: no key in its environment, only the configuration and .env the switch wrote.
echo
echo "codex exec, with CODEX_HOME=$demo/codex-home:"
curl -fsS -X DELETE "$url/__test/requests" >/dev/null
status=0
env -u OPENAI_API_KEY -u CODEX_API_KEY -u CORVANE_API_KEY -u OPENAI_BASE_URL \
  CODEX_HOME="$demo/codex-home" timeout 120 \
  codex exec --skip-git-repo-check --cd "$project" "Say hello in one short sentence." \
  </dev/null >"$demo/codex-exec.out" 2>"$demo/codex-exec.err" || status=$?
sed 's/^/  /' "$demo/codex-exec.out"
echo "  (exit status $status; Codex's own log: $demo/codex-exec.err)"
echo "devgateway's request log (GET $url/__test/requests) during codex exec:"
curl -fsS "$url/__test/requests" | python3 -c '
import json, sys
for entry in json.load(sys.stdin):
    print("  %s %s model=%s key=%s" % (entry["method"], entry["path"], entry.get("model"),
                                      "yes" if entry.get("authorization") else "no"))'

echo
summary
echo "screenshots:         $shots/01-login.png $shots/02-dashboard.png $shots/03-switched.png"
echo "codex exec:          exit status $status, answer in $demo/codex-exec.out"
exit "$status"
