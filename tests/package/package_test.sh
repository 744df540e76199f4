#!/usr/bin/env bash
# The Debian package as installed: cpack builds it in a Release build folder, it is unpacked into a
# temporary root, and what it installs is checked there: the desktop entry, the AppStream file,
# lintian, the links in /usr/bin, the manual pages and shell completions, the installed helper on a
# fixture home, and the installed launcher signing in against devgateway offscreen in a private
# session (its Info.plist, inside the unpacked bundle, names the gateway and a temporary Codex
# home).
#
#   package_test.sh BUILD_DIR      (default build/release; its devgateway is used)
set -euo pipefail
source "$(dirname "$0")/../support/gateway_bundle.sh"
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$source_dir/build/release}" && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/corvane-package.XXXXXX")
gateway_pid=""
finish() {
  status=$?
  [ -n "$gateway_pid" ] && kill "$gateway_pid" 2>/dev/null
  if [ "$status" -eq 0 ]; then rm -rf "$work"; else echo "package_test: kept $work" >&2; fi
}
trap finish EXIT
fail() {
  echo "package_test: $*" >&2
  exit 1
}
step() { echo "package_test: $*"; }

rm -f "$build"/corvane_*_amd64.deb
(cd "$build" && cpack -G DEB >"$work/cpack.log" 2>&1) || fail "cpack failed: $(cat "$work/cpack.log")"
debs=("$build"/corvane_*_amd64.deb)
[ -f "${debs[0]}" ] || fail "cpack made no corvane_<version>_amd64.deb: $(cat "$work/cpack.log")"
deb=${debs[0]}
version=$(dpkg-deb -f "$deb" Version)
[ "$(basename "$deb")" = "corvane_${version}_amd64.deb" ] || fail "unexpected name $(basename "$deb")"
step "built $(basename "$deb")"

root="$work/root"
dpkg-deb -x "$deb" "$root"
app_id=com.corvane.Corvane
bundle=/opt/corvane/Corvane.app
for file in "$bundle/Contents/MacOS/Corvane" "$bundle/Contents/MacOS/corvane-cli" \
  "$bundle/Contents/Resources/corvane-helper" \
  /usr/share/bash-completion/completions/corvane /usr/share/zsh/vendor-completions/_corvane \
  "$bundle/Contents/Info.plist" "/usr/share/applications/$app_id.desktop" \
  "/usr/share/metainfo/$app_id.metainfo.xml" "/usr/share/icons/hicolor/scalable/apps/$app_id.svg" \
  "/usr/share/icons/hicolor/256x256/apps/$app_id.png" /usr/share/doc/corvane/copyright \
  /usr/share/doc/corvane/changelog.gz /usr/share/man/man1/corvane-helper.1.gz; do
  [ -f "$root$file" ] || fail "the package does not install $file"
done
[ "$(readlink "$root/usr/bin/corvane")" = "$bundle/Contents/MacOS/corvane-cli" ] ||
  fail "/usr/bin/corvane does not point at the bundle's terminal commands"
[ "$(readlink "$root/usr/bin/corvane-helper")" = "$bundle/Contents/Resources/corvane-helper" ] ||
  fail "/usr/bin/corvane-helper does not point at the bundle's helper"
python3 - "$root/usr/share/icons/hicolor/256x256/apps/$app_id.png" <<'PY' || fail "the PNG icon is not 256 x 256"
import struct, sys
data = open(sys.argv[1], "rb").read(24)
assert data[:8] == b"\x89PNG\r\n\x1a\n" and struct.unpack(">II", data[16:24]) == (256, 256)
PY
zcat "$root/usr/share/man/man1/corvane-helper.1.gz" | grep -q '^\.TH CORVANE-HELPER 1 ' ||
  fail "corvane-helper.1.gz is not a section 1 manual page"
depends=$(dpkg-deb -f "$deb" Depends)
for needed in libqt6quick6 qml6-module-qtquick-controls "gnome-keyring | kwalletmanager"; do
  [[ "$depends" == *"$needed"* ]] || fail "Depends lacks $needed: $depends"
done

desktop-file-validate "$root/usr/share/applications/$app_id.desktop" ||
  fail "desktop-file-validate refused the desktop entry"
appstreamcli validate --no-net "$root/usr/share/metainfo/$app_id.metainfo.xml" >"$work/appstream.log" 2>&1 ||
  fail "appstreamcli refused the metainfo: $(cat "$work/appstream.log")"
lintian --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1 ||
  fail "lintian: $(cat "$work/lintian.log")"
# Hardening tags are only informational to lintian; a shipped binary without them is a failure here.
lintian --tags hardening-no-bindnow,hardening-no-fortify-functions,hardening-no-relro,hardening-no-pie \
  "$deb" >"$work/hardening.log" 2>&1 || true
if grep -q 'hardening-no-' "$work/hardening.log"; then
  fail "a binary lacks Debian's hardening: $(grep 'hardening-no-' "$work/hardening.log")"
fi
step "desktop-file-validate, appstreamcli validate and lintian pass"

# The installed helper: its version is the package's, and it verifies a fixture home.
helper="$root$(readlink "$root/usr/bin/corvane-helper")"
[ "$("$helper" --version)" = "corvane-helper $version" ] || fail "corvane-helper --version: $("$helper" --version)"
# The manual page describes every command and option the installed helper's --help lists.
zcat "$root/usr/share/man/man1/corvane-helper.1.gz" | sed 's/\\-/-/g' >"$work/corvane-helper.1"
while read -r word; do
  grep -qE "^\.BI? \"?$word( |\"|$)" "$work/corvane-helper.1" || fail "the manual page lacks the command $word"
done < <("$helper" --help | sed -n '/^命令：/,/^$/s/^  \([a-z][a-z-]*\) .*/\1/p')
while read -r option; do
  grep -qF -- "$option" "$work/corvane-helper.1" || fail "the manual page lacks the option $option"
done < <("$helper" --help | sed -n 's/^      \(--[a-z-]*\).*/\1/p' | sort -u)
mkdir "$work/fixture-home"
cp "$source_dir/tests/fixtures/codex/config_corvane.toml" "$work/fixture-home/config.toml"
"$helper" verify --codex-home "$work/fixture-home" --target corvane --env-key CORVANE_API_KEY \
  >"$work/verify.json" 2>"$work/verify.err" || fail "verify failed: $(cat "$work/verify.err")"
grep -q '"model_provider": "corvane"' "$work/verify.json" || fail "verify reported: $(cat "$work/verify.json")"
corvane="$root$(readlink "$root/usr/bin/corvane")"
launcher="$root$bundle/Contents/MacOS/Corvane"
launcher_version=$(QT_QPA_PLATFORM=offscreen "$launcher" --version 2>/dev/null) || true
[ "$launcher_version" = "Corvane $version" ] || fail "Corvane --version: $launcher_version"
launcher_help=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$launcher" --help 2>&1) ||
  fail "Corvane --help without a display: $launcher_help"
! grep -Eq -- "--(walkthrough|screenshot|startup-metrics)" <<<"$launcher_help" ||
  fail "the installed Corvane --help offers test options: $launcher_help"
step "the installed corvane-helper and Corvane report $version; verify passes on a fixture home"

# The terminal commands: their version, a manual page that documents every one of them, and the
# bash and zsh completions offering every one, as the shells load them.
headless() { env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$@"; }
[ "$(headless "$corvane" --version)" = "corvane $version" ] ||
  fail "corvane --version: $(headless "$corvane" --version 2>&1)"
mapfile -t commands < <(headless "$corvane" --help | sed -n '/^命令：/,/^$/s/^  \([a-z]\+\) .*/\1/p')
[ "${#commands[@]}" -ge 9 ] || fail "corvane --help lists only: ${commands[*]}"
zcat "$root/usr/share/man/man1/corvane.1.gz" | sed 's/\\-/-/g' >"$work/corvane.1"
grep -q '^\.TH CORVANE 1 ' "$work/corvane.1" || fail "corvane.1.gz is not a section 1 manual page"
for command in "${commands[@]}"; do
  grep -qE "^\.B \"?$command( |\"|$)" "$work/corvane.1" ||
    fail "the manual page does not document the command $command"
  # Every option the command's --help lists is in the manual page too.
  while read -r option; do
    grep -qF -- "$option" "$work/corvane.1" || fail "the manual page lacks $command's $option"
  done < <(headless "$corvane" "$command" --help | sed -n 's/^  \(--[a-z-]*\).*/\1/p')
done
offered=$(bash -c 'source "$1"; COMP_WORDS=(corvane ""); COMP_CWORD=1; _corvane; printf "%s\n" "${COMPREPLY[@]}"' \
  sh "$root/usr/share/bash-completion/completions/corvane")
for command in "${commands[@]}"; do
  grep -qx "$command" <<<"$offered" || fail "the bash completion does not offer $command: $offered"
done
offered=$(bash -c 'source "$1"; COMP_WORDS=(corvane bills --l); COMP_CWORD=2; _corvane; printf "%s\n" "${COMPREPLY[@]}"' \
  sh "$root/usr/share/bash-completion/completions/corvane")
[ "$offered" = "--limit" ] || fail "the bash completion offers for 'bills --l': $offered"
if command -v zsh >/dev/null; then
  zsh_file="$root/usr/share/zsh/vendor-completions/_corvane"
  zsh -n "$zsh_file" || fail "the zsh completion does not parse"
  [ "$(zsh -fc 'fpath=("$1" $fpath); autoload -Uz compinit; compinit -u -D; print -r -- $_comps[corvane]' \
    zsh "$(dirname "$zsh_file")")" = _corvane ] || fail "zsh does not load _corvane for corvane"
  for command in "${commands[@]}"; do
    grep -q "'$command:" "$zsh_file" || fail "the zsh completion does not offer $command"
  done
else
  step "zsh is not installed (scripts/setup.sh): its completion is checked by file only"
  grep -q '^#compdef corvane' "$root/usr/share/zsh/vendor-completions/_corvane" ||
    fail "the zsh completion is not for corvane"
fi
step "corvane reports $version; its manual page and completions cover ${commands[*]}"

# The installed launcher against devgateway: its own Info.plist names the gateway.
start_devgateway "$build/devgateway/devgateway" "$work/devgateway.log" || true
url=$gateway_url
[ -n "$url" ] || fail "devgateway did not start: $(cat "$work/devgateway.log")"
mkdir "$work/codex-home"
point_bundle_at "$root$bundle/Contents/Info.plist" "$url" "$work/codex-home"
# Through /usr/bin/corvane, which hands options without a command to the window.
timeout 180 "$source_dir/tests/launcher/private_session.sh" --keyring \
  "$corvane" --walkthrough "$work/shots" >"$work/walkthrough.out" 2>&1 ||
  fail "the installed launcher's walkthrough failed: $(cat "$work/walkthrough.out")"
for shot in 01-login 02-dashboard; do
  python3 - "$work/shots/$shot.png" <<'PY' || fail "$shot.png is missing or blank"
import os, sys
path = sys.argv[1]
with open(path, "rb") as f:
    assert f.read(8) == b"\x89PNG\r\n\x1a\n"
assert os.path.getsize(path) > 10000, "a window with text compresses to more than this"
PY
done
grep -q "signed in, dashboard shown" "$work/walkthrough.out" ||
  fail "the walkthrough did not reach the dashboard: $(cat "$work/walkthrough.out")"
grep -qF "$url" "$work/codex-home/config.toml" ||
  fail "the installed bundle's switch did not point the Codex home at $url"
step "the installed launcher signed in against $url, drew its dashboard and switched the home"
echo "package_test: passed ($(basename "$deb"))"
