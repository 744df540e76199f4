#!/usr/bin/env bash
# Installs every build and test dependency: Debian's packages, then the pinned Codex CLI from npm
# into the project-local, git-ignored .cache/codex-cli. Safe to run again: it only calls apt-get
# (and its one `update`) when something is missing, and npm when that exact CLI version is absent.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

packages=(
  build-essential cmake ninja-build ccache pkg-config clang-format
  libgtest-dev libgmock-dev
  libtomlplusplus-dev nlohmann-json3-dev libssl-dev libsqlite3-dev sqlite3
  libcpp-httplib-dev
  curl openssl
  # the launcher: Qt 6.4 Quick, the keychain over the Secret Service, QR codes, property lists
  qt6-base-dev qt6-declarative-dev
  qml6-module-qtqml qml6-module-qtqml-workerscript qml6-module-qtquick
  qml6-module-qtquick-controls qml6-module-qtquick-templates qml6-module-qtquick-layouts
  qml6-module-qtquick-window
  qtkeychain-qt6-dev libsecret-1-0 libqrencode-dev libplist-dev
  # headless windows, a private Secret Service for the keychain tests, readable Chinese text
  xvfb xauth x11-utils dbus gnome-keyring libsecret-tools fonts-wqy-microhei zbar-tools
  fonts-material-design-icons-iconfont
  # the window driven through AT-SPI as a screen reader drives it (tests/a11y)
  at-spi2-core python3-pyatspi gir1.2-atspi-2.0
  # the Codex CLI sessions the launcher must not disturb are run in tmux by the tests
  tmux
  # the Debian package: its icon rendered at build time, and the checks of tests/package
  librsvg2-bin lintian desktop-file-utils appstream
  # the fuzzers (scripts/fuzz.sh): clang 16 with libFuzzer and the sanitizer runtimes
  clang-16 libclang-rt-16-dev
)
# A Node.js that came from elsewhere brings its own npm; Debian's would conflict with it.
if ! command -v npm >/dev/null 2>&1; then packages+=(nodejs npm); fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all ${#packages[@]} packages present"
else
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The real Codex CLI the tests run against (tests/codex); pinned, and needs no network at run time.
codex_version=0.177.3
codex_dir="$root/.cache/codex-cli"
codex_bin="$codex_dir/node_modules/.bin/codex"
if [ "$("$codex_bin" --version 2>/dev/null || true)" = "codex-cli $codex_version" ]; then
  echo "setup: codex-cli $codex_version present"
else
  echo "setup: installing @openai/codex@$codex_version into $codex_dir"
  rm -rf "$codex_dir"
  mkdir -p "$codex_dir"
  npm install --prefix "$codex_dir" --save-exact --no-audit --no-fund --loglevel=error \
    "@openai/codex@$codex_version"
  if [ "$("$codex_bin" --version)" != "codex-cli $codex_version" ]; then
    echo "setup: $codex_bin does not report codex-cli $codex_version" >&2
    exit 1
  fi
fi
