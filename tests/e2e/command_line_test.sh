#!/usr/bin/env bash
# The launcher's command line without a display: --help and --version answer (the test-only
# options listed by a trial build only), a plain start says in one line why no window opens and
# exits 1 instead of aborting, and an offscreen start still runs.
#
#   command_line_test.sh BUNDLE_DIR
set -uo pipefail
source "$(dirname "$0")/../support/gateway_bundle.sh"
bundle=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/corvane-command-line.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
check() {
  if ! eval "$2"; then
    echo "command_line_test: FAIL $1" >&2
    failures=$((failures + 1))
  fi
}
# No display of any kind, and Qt left to pick its default platform.
headless() { env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$@"; }

normal="$bundle/Contents/MacOS/Corvane"
headless "$normal" --help >"$work/help" 2>"$work/help.err"
check "--help without a display exits 0" '[ $? -eq 0 ]'
check "--help lists --version" 'grep -q -- "--version" "$work/help"'
check "a normal build does not list the test options" \
  '! grep -Eq -- "--(walkthrough|screenshot|startup-metrics)" "$work/help"'

headless "$normal" --version >"$work/version" 2>&1
check "--version without a display exits 0" '[ $? -eq 0 ]'
check "--version names the program" 'grep -Eq "^Corvane [0-9]+\.[0-9]+" "$work/version"'

headless "$normal" >"$work/plain" 2>"$work/plain.err"
status=$?
check "a start without a display exits 1, not by a signal (got $status)" '[ $status -eq 1 ]'
check "it says why in one line" \
  '[ "$(wc -l <"$work/plain.err")" -eq 1 ] && grep -q "没有图形界面" "$work/plain.err"'

cp -r "$bundle" "$work/Corvane.app"
point_bundle_at "$work/Corvane.app/Contents/Info.plist" "http://127.0.0.1:9" "$work/codex-home"
headless "$work/Corvane.app/Contents/MacOS/Corvane" --help >"$work/trial-help" 2>&1
check "a trial build lists the test options" \
  'grep -q -- "--walkthrough" "$work/trial-help" && grep -q -- "--startup-metrics" "$work/trial-help"'

mkdir -p "$work/home" && chmod 700 "$work/home"
HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" timeout 60 \
  env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen \
  "$work/Corvane.app/Contents/MacOS/Corvane" --startup-metrics >"$work/metrics" 2>&1
check "offscreen needs no display (exit $?)" 'grep -q "first frame after" "$work/metrics"'

[ "$failures" -eq 0 ] || { cat "$work"/*.err >&2; exit 1; }
echo "command_line_test: all passed"
