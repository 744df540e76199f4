#!/usr/bin/env bash
# Runs a test as the first process of a PID namespace of its own, with its own /proc, where it can
# choose the id of the next process it starts (/proc/sys/kernel/ns_last_pid). Exits 77 (skipped)
# where this machine cannot make one.
set -euo pipefail
if [ "$(id -u)" -eq 0 ]; then
  namespaces=(--pid --fork --mount-proc)
else
  namespaces=(--user --map-root-user --pid --fork --mount-proc)
fi
if ! unshare "${namespaces[@]}" true 2>/dev/null; then
  echo "own_pid_namespace: this machine cannot make a PID namespace (unshare ${namespaces[*]})" >&2
  exit 77
fi
exec unshare "${namespaces[@]}" "$@"
