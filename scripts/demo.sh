#!/usr/bin/env bash
# The main job: builds the launcher and runs it against devgateway, a local gateway service on
# 127.0.0.1 with a demo account (13800138000 / demo1234), on a sandbox Codex home. Everything the
# run writes stays in build/demo: the Codex home, the launcher's settings, and a private keyring
# (its own D-Bus session), so neither your ~/.codex nor your own keyring is touched.
#
# With a display the window opens and the run ends when it is closed; without one the launcher
# runs offscreen and saves a screenshot (its path is printed).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/corvane-ccache}"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release --target Corvane devgateway -j "$(nproc)"

demo="$PWD/build/demo"
rm -rf "$demo"
mkdir -p "$demo/codex-home" "$demo/home" "$demo/config" "$demo/data" "$demo/cache"
mkdir -m 700 "$demo/run"

# The gateway service, on a port it picks.
build/release/devgateway/devgateway --host 127.0.0.1 --port 0 --seed-demo >"$demo/devgateway.log" 2>&1 &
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
cp -r build/release/Corvane.app "$demo/"
python3 - "$demo/Corvane.app/Contents/Info.plist" "$url" "$demo/codex-home" <<'PY'
import plistlib, sys
path, url, codex_home = sys.argv[1:]
with open(path, "rb") as f:
    info = plistlib.load(f)
info.update(CorvaneServerURL=url, CorvaneTrialMode=True, CorvaneEnableKeyMode=True,
            CorvaneCodexHome=codex_home)
with open(path, "wb") as f:
    plistlib.dump(info, f)
PY

echo "devgateway:          $url (demo account 13800138000, password demo1234)"
echo "sandbox Codex home:  $demo/codex-home"

launcher=("$demo/Corvane.app/Contents/MacOS/Corvane")
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export QT_QPA_PLATFORM=offscreen
  launcher+=(--screenshot "$demo/corvane.png" --screenshot-delay 3000)
  echo "no display: running offscreen"
fi

export HOME="$demo/home" XDG_RUNTIME_DIR="$demo/run" XDG_CONFIG_HOME="$demo/config"
export XDG_DATA_HOME="$demo/data" XDG_CACHE_HOME="$demo/cache"
dbus-run-session -- sh -c '
  printf %s demo-keyring-password | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  exec "$@"' sh "${launcher[@]}"
