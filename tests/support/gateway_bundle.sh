# Sourced by the shell tests that run a launcher bundle against devgateway.
#
#   start_devgateway DEVGATEWAY LOG   starts it on 127.0.0.1 and a port it picks; sets
#                                     gateway_pid and gateway_url (empty when it did not start)
#   point_bundle_at PLIST URL HOME    rewrites a bundle's Info.plist: that gateway, a trial build
#                                     with the key mode on and devgateway's demo account, that
#                                     Codex home, no Codex Desktop path

start_devgateway() {
  "$1" --host 127.0.0.1 --port 0 --seed-demo >"$2" 2>&1 &
  gateway_pid=$!
  gateway_url=""
  for _ in $(seq 100); do
    gateway_url=$(sed -n 's/^listening on //p' "$2")
    [ -n "$gateway_url" ] && return 0
    sleep 0.1
  done
  return 1
}

point_bundle_at() {
  python3 - "$@" <<'PY'
import plistlib, sys
path, url, codex_home = sys.argv[1:]
with open(path, "rb") as f:
    info = plistlib.load(f)
info.pop("CorvaneDesktopAppPath", None)
info.update(CorvaneServerURL=url, CorvaneTrialMode=True, CorvaneEnableKeyMode=True,
            CorvaneTrialPhone="13800138000", CorvaneTrialPassword="demo1234",
            CorvaneCodexHome=codex_home)
with open(path, "wb") as f:
    plistlib.dump(info, f)
PY
}
