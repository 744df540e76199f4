#!/usr/bin/env bash
# The launcher's first window on screens of several sizes, offscreen: it takes the ideal size
# (1120×840) where the screen has room for it and its title bar, else what the screen holds, and
# never less than the minimum (960×640).
#
#   first_window_test.sh BUNDLE_DIR
set -uo pipefail
source "$(dirname "$0")/../support/gateway_bundle.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/corvane-first-window.XXXXXX")
failures=0
finish() {
  if [ "$failures" -eq 0 ]; then rm -rf "$work"; else echo "first_window_test: kept $work" >&2; fi
}
trap finish EXIT
mkdir -m 700 "$work/home"
# A trial build (its test options are its own), on a service address that answers nothing.
cp -r "$1" "$work/Corvane.app"
point_bundle_at "$work/Corvane.app/Contents/Info.plist" "http://127.0.0.1:9" "$work/codex-home"
bundle="$work/Corvane.app"

# screen WIDTH HEIGHT EXPECTED_WIDTH EXPECTED_HEIGHT
screen() {
  local config="$work/screen-$1x$2.json" shot="$work/window-$1x$2.png"
  printf '{"screens": [{"name": "screen", "x": 0, "y": 0, "width": %d, "height": %d}]}\n' "$1" "$2" \
    >"$config"
  HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" QT_QPA_PLATFORM="offscreen:configfile=$config" \
    timeout 60 "$bundle/Contents/MacOS/Corvane" --screenshot "$shot" --screenshot-delay 300 \
    >"$work/run-$1x$2.out" 2>&1
  local size
  size=$(python3 - "$shot" <<'PY'
import struct, sys
with open(sys.argv[1], "rb") as f:
    head = f.read(24)
assert head[:8] == b"\x89PNG\r\n\x1a\n"
print("%dx%d" % struct.unpack(">II", head[16:24]))
PY
  ) || size="none ($(tail -3 "$work/run-$1x$2.out"))"
  if [ "$size" != "$3x$4" ]; then
    echo "first_window_test: FAIL a $1x$2 screen: the first window is $size, not $3x$4" >&2
    failures=$((failures + 1))
  fi
}

screen 1920 1080 1120 840
screen 1366 768 1120 720
screen 1280 720 1120 672
screen 1024 600 1008 640

[ "$failures" -eq 0 ] || exit 1
echo "first_window_test: all passed"
