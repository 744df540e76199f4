#!/usr/bin/env bash
# Runs a test in a mount namespace of its own with private propagation, so that the file systems it
# mounts (a small tmpfs to fill) are seen by no other process and go with it. Without the rights
# to make one, the test runs as it is and skips what needs the mounts.
set -euo pipefail
if [ "$(id -u)" -eq 0 ] && unshare --mount --propagation private true 2>/dev/null; then
  exec env CORVANE_OWN_MOUNT_NAMESPACE=1 unshare --mount --propagation private "$@"
fi
exec "$@"
