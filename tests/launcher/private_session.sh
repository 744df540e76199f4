#!/usr/bin/env bash
# Runs a launcher test in a private session: its own home, runtime, configuration and data
# folders (removed afterwards unless the test failed, and then named), offscreen, and either
#   --keyring     a private D-Bus session with an unlocked gnome-keyring (a real Secret Service), or
#   --no-keyring  no D-Bus session at all, so the keychain is unavailable.
set -euo pipefail
mode=$1
shift

sandbox=$(mktemp -d "${TMPDIR:-/tmp}/corvane-session.XXXXXX")
mkdir -m 700 "$sandbox/run"
# Named now: a test that CTest ends at its timeout never reaches the last line.
echo "private_session: working in $sandbox (kept when the test fails)" >&2
mkdir -p "$sandbox/home" "$sandbox/config" "$sandbox/data" "$sandbox/cache"
export CORVANE_PRIVATE_SESSION="$sandbox"
export HOME="$sandbox/home" XDG_RUNTIME_DIR="$sandbox/run" XDG_CONFIG_HOME="$sandbox/config"
export XDG_DATA_HOME="$sandbox/data" XDG_CACHE_HOME="$sandbox/cache"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
unset DISPLAY WAYLAND_DISPLAY

# Qt Test prints a crashed test's stack through the first gdb on PATH and waits for it without a
# limit; a debugger that cannot attach would hold the test until CTest's timeout. This gdb gives
# up after 20 s, so a crash still shows its stack and the test ends at once after it.
if real_gdb=$(command -v gdb); then
  mkdir "$sandbox/bin"
  printf '#!/bin/sh\nexec timeout -k 5 20 %q "$@"\n' "$real_gdb" >"$sandbox/bin/gdb"
  chmod +x "$sandbox/bin/gdb"
  export PATH="$sandbox/bin:$PATH"
fi

status=0
case "$mode" in
  --keyring)
    dbus-run-session -- sh -c '
      printf %s throwaway-password | gnome-keyring-daemon --unlock --components=secrets >/dev/null
      exec "$@"' sh "$@" || status=$?
    ;;
  --no-keyring)
    DBUS_SESSION_BUS_ADDRESS="unix:path=$sandbox/run/no-such-bus" "$@" || status=$?
    ;;
  *)
    echo "usage: $0 --keyring|--no-keyring command..." >&2
    exit 2
    ;;
esac

# What the test left running (a crashed test's devgateway or app-server, a daemonised keyring)
# carries this session's marker in its environment. Left alive it would keep CTest's output pipe
# open, so that a test that has ended would still count as running until its timeout.
# (grep and sed run without the marker, so that they do not find themselves.)
leftovers() {
  env -u CORVANE_PRIVATE_SESSION grep -lzxF "CORVANE_PRIVATE_SESSION=$sandbox" \
    /proc/[0-9]*/environ 2>/dev/null |
    env -u CORVANE_PRIVATE_SESSION sed -n 's|^/proc/\([0-9]*\)/environ$|\1|p' || true
}
for _ in $(seq 50); do
  pids=$(leftovers)
  [ -n "$pids" ] || break
  for pid in $pids; do
    echo "private_session: ending what the test left running: $pid $(tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline")" >&2
    kill -9 "$pid" 2>/dev/null || true
  done
  sleep 0.1
done

if [ "$status" -eq 0 ]; then
  rm -rf "$sandbox"
else
  echo "private_session: kept $sandbox for inspection" >&2
fi
exit "$status"
