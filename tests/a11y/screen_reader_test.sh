#!/usr/bin/env bash
# The window as a screen reader uses it: a copy of the bundle pointed at devgateway runs on an
# Xvfb display with the accessibility bridge on, and screen_reader_walk.py signs in, reads the
# balance and opens and closes the bills sheet through AT-SPI alone (roles, names, actions, text).
# Run inside tests/launcher/private_session.sh --keyring: this script adds the display, the AT-SPI
# bus of that D-Bus session, devgateway and the launcher, and ends all four, whatever happens.
#
#   screen_reader_test.sh BUNDLE_DIR DEVGATEWAY
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/gateway_bundle.sh"
bundle=$1 devgateway=$2

# Debian's own python3 carries pyatspi; another python3 first on PATH may not.
python=/usr/bin/python3
# No byte-code caches in the source tree.
export PYTHONDONTWRITEBYTECODE=1
bus_launcher=/usr/libexec/at-spi-bus-launcher
for tool in Xvfb xdpyinfo "$bus_launcher" "$python"; do
  if ! command -v "$tool" >/dev/null; then
    echo "screen_reader_test: skipped: $tool is missing (scripts/setup.sh installs it)"
    exit 77
  fi
done
if ! "$python" -c 'import pyatspi' 2>/dev/null; then
  echo "screen_reader_test: skipped: python3-pyatspi is missing (scripts/setup.sh installs it)"
  exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/corvane-a11y.XXXXXX")
xvfb_pid="" bus_pid="" gateway_pid="" launcher_pid=""
stop() {
  [ -n "$1" ] || return 0
  kill "$1" 2>/dev/null || return 0
  # Bounded: a process that ignores SIGTERM for five seconds gets SIGKILL.
  for _ in $(seq 50); do
    kill -0 "$1" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -KILL "$1" 2>/dev/null || true
}
finish() {
  status=$?
  stop "$launcher_pid"
  stop "$bus_pid"
  stop "$gateway_pid"
  stop "$xvfb_pid"
  wait 2>/dev/null || true
  if [ "$status" -eq 0 ]; then
    rm -rf "$work"
  else
    echo "screen_reader_test: launcher output:" >&2
    tail -40 "$work/launcher.log" >&2 || true
    echo "screen_reader_test: kept $work" >&2
  fi
}
trap finish EXIT
fail() {
  echo "screen_reader_test: $*" >&2
  exit 1
}

# A display of its own. Xvfb's -displayfd takes the lowest number without a lock file in /tmp,
# but an X server of another mount namespace (a CI sandbox's own :0) can still answer that number
# through its abstract socket, and the window would go there. So take an unusual number that no
# socket of this machine listens on, and check that the server answering it is this one (its odd
# screen size); else try the next number.
screen=1288x1016
start_display() {
  local number=$1
  if grep -q "@/tmp/.X11-unix/X$number\$" /proc/net/unix ||
    [ -e "/tmp/.X$number-lock" ] || [ -e "/tmp/.X11-unix/X$number" ]; then
    return 1
  fi
  : >"$work/display"
  Xvfb ":$number" -displayfd 3 -screen 0 "${screen}x24" -nolisten tcp 3>"$work/display" \
    >>"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 300); do
    [ -s "$work/display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  local answer=""
  [ -s "$work/display" ] && answer=$(xdpyinfo -display ":$number" 2>/dev/null || true)
  if [[ "$answer" =~ dimensions:\ +$screen\ pixels ]]; then
    return 0
  fi
  stop "$xvfb_pid"
  xvfb_pid=""
  return 1
}
unset XAUTHORITY
first=$((100 + RANDOM % 800))
for attempt in $(seq 0 19); do
  number=$((first + attempt))
  start_display "$number" && break
done
[ -n "$xvfb_pid" ] || fail "no display of its own after 20 tries: $(tail -20 "$work/xvfb.log")"
export DISPLAY=":$number"

# The AT-SPI bus of this D-Bus session; the registry daemon starts on it when first asked.
"$bus_launcher" --launch-immediately >"$work/at-spi-bus.log" 2>&1 &
bus_pid=$!

start_devgateway "$devgateway" "$work/devgateway.log" || true
[ -n "$gateway_url" ] || fail "devgateway did not start: $(cat "$work/devgateway.log")"

mkdir "$work/codex-home"
cp -r "$bundle" "$work/Corvane.app"
point_bundle_at "$work/Corvane.app/Contents/Info.plist" "$gateway_url" "$work/codex-home"

# The account comes first, so that the window's account check finds it.
phone=13912345678 password=reader-pass-42
"$python" "$here/screen_reader_walk.py" seed "$gateway_url" "$phone" "$password" ||
  fail "devgateway did not take the account"

QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 \
  "$work/Corvane.app/Contents/MacOS/Corvane" >"$work/launcher.log" 2>&1 &
launcher_pid=$!

"$python" "$here/screen_reader_walk.py" walk "$gateway_url" "$phone" "$password" \
  --pid "$launcher_pid" --tree "$work/accessible-tree.txt" ||
  fail "the walk through AT-SPI failed (the window's accessible tree: $work/accessible-tree.txt)"
kill -0 "$launcher_pid" 2>/dev/null || fail "the launcher ended during the walk"
