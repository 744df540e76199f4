#!/usr/bin/env bash
# Screenshots of every screen and sheet of the launcher window, in a light and a dark palette, at
# the window's ideal size (1120x840), at its minimum (960x640) and as large as a 1366x768 screen
# with a panel and a title bar allows (1366x700), made offscreen against a local devgateway:
#
#   tests/launcher/screenshots.sh [BUILD_DIR]     (default build/release)
#
# The PNGs go to build/screenshots/{light,dark,light-minimum,dark-minimum,light-1366x768}/, outside
# the tracked files.
set -euo pipefail
cd "$(dirname "$0")/../.."

scripts/setup.sh >/dev/null
build=${1:-build/release}
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/corvane-ccache}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target corvane_ui_screenshots devgateway -j "$(nproc)"

out="$PWD/build/screenshots"
rm -rf "$out"
tool="$PWD/$build/tests/launcher/corvane_ui_screenshots"
status=0
for run in "light 1120x840" "dark 1120x840 --dark" "light-minimum 960x640" \
           "dark-minimum 960x640 --dark" "light-1366x768 1366x700"; do
  set -- $run
  name=$1 size=$2
  shift 2
  echo "screenshots: $name ($size)"
  tests/launcher/private_session.sh --no-keyring "$tool" --output "$out/$name" --size "$size" "$@" \
    >/dev/null || status=1
done
echo "screenshots: $(find "$out" -name '*.png' | wc -l) PNGs in $out"
exit "$status"
