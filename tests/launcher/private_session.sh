#!/usr/bin/env bash
# Runs a launcher test in a private session: its own home, runtime, configuration and data
# folders (removed afterwards unless the test failed), offscreen, and either
#   --keyring     a private D-Bus session with an unlocked gnome-keyring (a real Secret Service), or
#   --no-keyring  no D-Bus session at all, so the keychain is unavailable.
set -euo pipefail
mode=$1
shift

sandbox=$(mktemp -d "${TMPDIR:-/tmp}/corvane-session.XXXXXX")
mkdir -m 700 "$sandbox/run"
mkdir -p "$sandbox/home" "$sandbox/config" "$sandbox/data" "$sandbox/cache"
export CORVANE_PRIVATE_SESSION="$sandbox"
export HOME="$sandbox/home" XDG_RUNTIME_DIR="$sandbox/run" XDG_CONFIG_HOME="$sandbox/config"
export XDG_DATA_HOME="$sandbox/data" XDG_CACHE_HOME="$sandbox/cache"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
unset DISPLAY WAYLAND_DISPLAY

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

if [ "$status" -eq 0 ]; then
  rm -rf "$sandbox"
else
  echo "private_session: kept $sandbox for inspection" >&2
fi
exit "$status"
