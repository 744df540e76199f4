#!/usr/bin/env bash
# Installs every build and test dependency: Debian's packages, then the Codex CLIs the tests run
# from npm into the project-local, git-ignored .cache/ (the pinned one in .cache/codex-cli). Safe
# to run again: it only calls apt-get (and its one `update`) when something is missing, and npm
# when an exact CLI version is absent.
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
  # the Codex CLI sessions the launcher must not disturb, and the terminal commands' prompts,
  # are run in tmux by the tests; the printed recharge code is read back with zbarimg
  # (zbar-tools, above)
  tmux
  # the Debian package: its icon rendered at build time, and the checks of tests/package
  librsvg2-bin lintian desktop-file-utils appstream
  # the shell completions the package installs, loaded by the shells they are for
  bash-completion zsh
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

if [ "${CORVANE_SETUP_CODEX_ONLY:-}" = 1 ]; then
  echo "setup: Debian's packages not checked (CORVANE_SETUP_CODEX_ONLY=1)"
elif [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all ${#packages[@]} packages present"
else
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The real Codex CLIs the tests run against (tests/codex, tests/e2e), each from npm into a folder
# of its own; pinned, and none needs the network at run time. The pinned one stays in
# .cache/codex-cli; the oldest version the project supports and the newest stable one beside it
# (.cache/codex-cli-VERSION), for the tests that run against every supported version.
# CORVANE_SETUP_CODEX_ONLY=1 runs only this part.
codex_pinned=0.177.3
codex_oldest=0.140.0
codex_newest=0.177.4

install_codex() {
  local version=$1 dir=$2
  local bin="$dir/node_modules/.bin/codex"
  if [ "$("$bin" --version 2>/dev/null || true)" = "codex-cli $version" ]; then
    echo "setup: codex-cli $version present"
    return
  fi
  echo "setup: installing @openai/codex@$version into $dir"
  rm -rf "$dir"
  mkdir -p "$dir"
  npm install --prefix "$dir" --save-exact --no-audit --no-fund --loglevel=error \
    "@openai/codex@$version"
  if [ "$("$bin" --version)" != "codex-cli $version" ]; then
    echo "setup: $bin does not report codex-cli $version" >&2
    exit 1
  fi
}

install_codex "$codex_pinned" "$root/.cache/codex-cli"
install_codex "$codex_oldest" "$root/.cache/codex-cli-$codex_oldest"
install_codex "$codex_newest" "$root/.cache/codex-cli-$codex_newest"
