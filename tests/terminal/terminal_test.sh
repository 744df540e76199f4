#!/usr/bin/env bash
# Every terminal command of `corvane` (the bundle's corvane-cli) against devgateway, with no
# display and, as over SSH, either no session bus at all or a private one with a real keyring:
# login by a prompt in tmux and by --password-stdin, status, bills, models, recharge (its QR code
# read back with zbarimg, and Ctrl-C while it polls), switch then `codex exec` through the gateway
# with the key from .env only, run, native and logout; the refusals in the window's words (a
# wrong password, the service down, a Codex session running on the home), each leaving the
# user's files as they were.
# Run inside tests/launcher/private_session.sh --keyring or --no-keyring.
#
#   terminal_test.sh keyring|no-keyring BUNDLE_DIR DEVGATEWAY CODEX_CLI
set -uo pipefail
here=$(dirname "$0")
source "$here/../support/gateway_bundle.sh"
mode=$1 bundle=$2 devgateway=$3 codex=$4

work=$(mktemp -d "${TMPDIR:-/tmp}/corvane-terminal.XXXXXX")
gateway_pid=""
port_holder_pid=""
tmux_socket="$work/tmux"
finish() {
  status=$?
  [ -n "$gateway_pid" ] && kill "$gateway_pid" 2>/dev/null
  [ -n "$port_holder_pid" ] && kill "$port_holder_pid" 2>/dev/null
  tmux -S "$tmux_socket" kill-server 2>/dev/null || true
  if [ "$status" -eq 0 ]; then rm -rf "$work"; else echo "terminal_test: kept $work" >&2; fi
}
trap finish EXIT
failures=0
check() {
  if ! eval "$2"; then
    echo "terminal_test: FAIL $1" >&2
    failures=$((failures + 1))
  fi
}
fail() {
  echo "terminal_test: $*" >&2
  exit 1
}
# Polls `condition` every 0.1 s, at most $2 seconds; whether it came true.
eventually() {
  for _ in $(seq $(($2 * 10))); do
    eval "$1" && return 0
    sleep 0.1
  done
  return 1
}
# The files of the Codex home that a switch writes (the configuration, the key, the login, the
# catalogs, the conversations, its backups), with their modes and digests; a running Codex keeps
# its own databases and logs, which are left out.
switched_files() {
  (cd "$1" && find . -regextype posix-extended \
    -regex '\./(config\.toml|\.env|auth\.json|models_cache\.json|sessions/.*\.jsonl)|.*corvane.*' \
    -printf '%p %y %m\n' | sort &&
    find . -regextype posix-extended -type f \
      -regex '\./(config\.toml|\.env|auth\.json|models_cache\.json|sessions/.*\.jsonl)|.*corvane.*' \
      -print0 | sort -z | xargs -0 -r sha256sum)
}
# Whether the folders are as the snapshot $1 took them; says what changed when not.
unchanged() {
  local now
  now=$(snapshot "${@:2}")
  [ "$1" = "$now" ] && return 0
  diff <(echo "$1") <(echo "$now") >&2
  return 1
}
# The files below the folders, with their modes and contents' digests.
snapshot() {
  for folder in "$@"; do
    [ -d "$folder" ] || { echo "missing $folder"; continue; }
    (cd "$folder" && find . -printf '%p %y %m\n' | sort &&
      find . -type f -print0 | sort -z | xargs -0 -r sha256sum)
  done
}

[ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] || fail "a display is set"
# No platform that draws without a display either: a plain `corvane` must not find a window.
unset QT_QPA_PLATFORM
start_devgateway "$devgateway" "$work/devgateway.log" || fail "devgateway did not start"
url=$gateway_url
home="$work/codex-home"
mkdir "$home"
cp -r "$bundle" "$work/Corvane.app"
point_bundle_at "$work/Corvane.app/Contents/Info.plist" "$url" "$home"
# The service down: the same bundle pointed at a port this test holds bound but not listening, so
# that every connection is refused whatever else runs on the machine.
python3 -c '
import socket, sys, time
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1], flush=True)
time.sleep(3600)' >"$work/down.port" &
port_holder_pid=$!
eventually '[ -s "$work/down.port" ]' 30 || fail "no port to hold"
cp -r "$bundle" "$work/Down.app"
point_bundle_at "$work/Down.app/Contents/Info.plist" "http://127.0.0.1:$(cat "$work/down.port")" "$home"
corvane="$work/Corvane.app/Contents/MacOS/corvane-cli"
down="$work/Down.app/Contents/MacOS/corvane-cli"
config="$XDG_CONFIG_HOME/Corvane"
credentials="$config/credentials.json"
phone=13800138000 password=demo1234
export PATH="$(dirname "$codex"):$PATH"
gw() { python3 "$here/gateway_call.py" "$url" "$@"; }

if [ "$mode" = no-keyring ]; then
  [[ "${DBUS_SESSION_BUS_ADDRESS:-}" == *no-such-bus ]] || fail "a session bus is reachable"
fi
# scripts/setup.sh installs it; without it the Codex checks would prove nothing.
[ -x "$codex" ] || fail "no Codex CLI at $codex (scripts/setup.sh)"

# --- The program itself: no Qt Gui, help and version without a display, usage errors. ---------
check "corvane-cli links no library that draws" \
  '! ldd "$corvane" | grep -Eq "libQt6(Gui|Qml|Quick|Widgets)"'
"$corvane" --help >"$work/help" 2>&1
check "--help exits 0 and lists every command" \
  '[ $? -eq 0 ] && for c in login logout status bills recharge switch native run models; do grep -q "^  $c " "$work/help" || exit 1; done'
"$corvane" --version >"$work/version" 2>&1
check "--version names corvane" 'grep -Eq "^corvane [0-9]+\.[0-9]+" "$work/version"'
"$corvane" >"$work/plain.out" 2>"$work/plain.err"
status=$?
check "no command without a display exits 1 (got $status)" '[ $status -eq 1 ]'
check "… and points at the terminal commands in one line" \
  '[ "$(wc -l <"$work/plain.err")" -eq 1 ] && grep -q "corvane login" "$work/plain.err"'
for usage in "frobnicate" "bills --limit 0" "bills --limit x" "recharge" "recharge abc" \
  "status --bogus" "login --password-stdin"; do
  # shellcheck disable=SC2086
  "$corvane" $usage </dev/null >/dev/null 2>&1
  status=$?
  check "'corvane $usage' is a usage error (got $status)" '[ $status -eq 2 ]'
done

# --- Signed out: every command that needs the account says so. --------------------------------
for command in status bills models switch "recharge 5" run; do
  # shellcheck disable=SC2086
  "$corvane" $command >"$work/out" 2>&1
  status=$?
  check "'$command' signed out exits 1 (got $status)" \
    '[ $status -eq 1 ] && grep -q "未登录，请先运行 corvane login" "$work/out"'
done

# --- Refusals in the window's words, leaving the user's files as they were. -------------------
"$corvane" status >/dev/null 2>&1  # settings folder as any run leaves it
before=$(snapshot "$config" "$home")
echo wrongpass | "$corvane" login --phone "$phone" --password-stdin >"$work/out" 2>&1
status=$?
check "a wrong password exits 1 with the service's words (got $status)" \
  '[ $status -eq 1 ] && grep -qx "手机号或密码错误" "$work/out"'
echo "$password" | "$down" login --phone "$phone" --password-stdin >"$work/out" 2>&1
status=$?
check "the service down exits 1 with the window's words (got $status)" \
  '[ $status -eq 1 ] && grep -q "^无法连接服务：" "$work/out"'
echo "$password" | "$corvane" login --phone 12345 --password-stdin >"$work/out" 2>&1
check "a malformed number gets the form's words" 'grep -qx "请输入正确的 11 位手机号" "$work/out"'
check "the refused sign-ins left the user's files as they were" \
  'unchanged "$before" "$config" "$home"'
if [ "$mode" = no-keyring ]; then
  # No keyring and a configuration folder that is not the user's own: the token can go nowhere,
  # and the login must not pretend otherwise.
  chown 65534 "$config"
  echo "$password" | "$corvane" login --phone "$phone" --password-stdin >"$work/out" 2>"$work/err"
  status=$?
  chown "$(id -u)" "$config"
  check "a login whose token cannot be saved exits 1 (got $status)" '[ $status -eq 1 ]'
  check "… says why, naming the folder" \
    'grep -q "^登录凭据未能保存" "$work/err" && grep -qF "$config 属于其他用户" "$work/err" &&
     ! grep -q "已连接" "$work/out"'
  check "… and left no token behind" \
    '[ ! -e "$credentials" ] && [ -z "$(find "$config" -name ".credentials.json.*")" ]'
fi

# --- Login through the prompt, in a terminal (tmux): the password is not echoed. ---------------
tmux -S "$tmux_socket" new-session -d -x 120 -y 40 \
  "$corvane login; echo \$? >$work/login.rc; sleep 60" || fail "tmux did not start"
pane() { tmux -S "$tmux_socket" capture-pane -p -t 0; }
eventually 'pane | grep -q "手机号："' 30 || fail "no phone prompt: $(pane)"
tmux -S "$tmux_socket" send-keys -t 0 "$phone" Enter
eventually 'pane | grep -q "密码："' 30 || fail "no password prompt: $(pane)"
tmux -S "$tmux_socket" send-keys -t 0 "$password" Enter
eventually '[ -s "$work/login.rc" ]' 60 || fail "the prompted login did not end: $(pane)"
pane >"$work/login.pane"
check "the prompted login exits 0 ($(cat "$work/login.rc"))" '[ "$(cat "$work/login.rc")" = 0 ]'
check "… says it is connected" 'grep -q "已连接 · 演示用户" "$work/login.pane"'
check "… never shows the password" '! grep -q "$password" "$work/login.pane"'
tmux -S "$tmux_socket" kill-server

# --- Ctrl-C at a prompt cancels; it is no missing terminal. -------------------------------------
for prompt in 手机号 密码; do
  rm -f "$work/prompt.pid" "$work/prompt.rc"
  arguments=""
  [ "$prompt" = 密码 ] && arguments="--phone $phone"
  tmux -S "$tmux_socket" new-session -d -x 120 -y 40 \
    "sh -c 'echo \$\$ >$work/prompt.pid; exec $corvane login $arguments'; echo \$? >$work/prompt.rc; sleep 60" ||
    fail "tmux did not start"
  eventually "pane | grep -q '$prompt：'" 30 || fail "no $prompt prompt: $(pane)"
  kill -INT "$(cat "$work/prompt.pid")"
  eventually '[ -s "$work/prompt.rc" ]' 30 || fail "the login did not end on Ctrl-C: $(pane)"
  pane >"$work/prompt.pane"
  check "Ctrl-C at the $prompt prompt exits 1 ($(cat "$work/prompt.rc")) with 已取消" \
    '[ "$(cat "$work/prompt.rc")" = 1 ] && grep -q "已取消" "$work/prompt.pane" &&
     ! grep -q "没有可输入的终端" "$work/prompt.pane"'
  tmux -S "$tmux_socket" kill-server
done

# --- Where the token is: the keyring, or the private file with a warning. ----------------------
echo "$password" | "$corvane" login --phone "$phone" --password-stdin >"$work/login.out" \
  2>"$work/login.err"
check "login --password-stdin exits 0" '[ $? -eq 0 ] && grep -qx "已连接 · 演示用户" "$work/login.out"'
"$corvane" status >"$work/status.out" 2>"$work/status.err"
check "status exits 0 signed in" '[ $? -eq 0 ]'
if [ "$mode" = no-keyring ]; then
  check "without a keyring the token is in a file of the user's configuration folder" \
    'grep -q "\"$phone\"" "$credentials"'
  check "… that only the user can read (0600 in 0700)" \
    '[ "$(stat -c %a "$credentials")" = 600 ] && [ "$(stat -c %a "$config")" = 700 ]'
  check "… and no temporary file is left beside it" \
    '[ -z "$(find "$config" -name ".credentials.json.*")" ]'
  for output in login.err status.err; do
    check "$output warns in one line where the token is" \
      '[ "$(grep -c "" "$work/$output")" -eq 1 ] && grep -qF "$credentials" "$work/$output"'
  done
else
  check "with a keyring no token file is written" '[ ! -e "$credentials" ]'
  check "… and nothing warns" '[ ! -s "$work/login.err" ] && [ ! -s "$work/status.err" ]'
fi

# --- status, bills and models, as text and as JSON. --------------------------------------------
check "status names the account, balance, spending, line and Codex CLI" \
  'grep -q "^账号：$phone（演示用户）" "$work/status.out" && grep -q "^余额：¥" "$work/status.out" &&
   grep -q "^今日消费：¥.* · 本月消费：¥" "$work/status.out" &&
   grep -qx "线路：原生 Codex（它自己的登录）" "$work/status.out" &&
   grep -q "^Codex CLI：.*codex 0\." "$work/status.out" &&
   grep -qx "运行中的 Codex 会话：无" "$work/status.out"'
"$corvane" status --json >"$work/status.json" 2>/dev/null
check "status --json holds what a script reads" \
  'python3 -c "
import json, sys
s = json.load(open(sys.argv[1]))
assert s[\"logged_in\"] and s[\"account\"] == \"$phone\" and s[\"line\"] == \"native\"
assert isinstance(s[\"balance_cny\"], float) and \"today_cost_cny\" in s and s[\"codex_sessions\"] == []
assert (s[\"token_file\"] is None) == (\"$mode\" == \"keyring\")
" "$work/status.json"'
"$corvane" bills --limit 2 >"$work/bills.out" 2>&1
check "bills --limit 2 prints two bills" \
  '[ $? -eq 0 ] && [ "$(wc -l <"$work/bills.out")" -eq 2 ] && grep -q "gpt-" "$work/bills.out"'
"$corvane" bills --json >"$work/bills.json" 2>/dev/null
check "bills --json is the service's bills" \
  'python3 -c "import json,sys; b=json.load(open(sys.argv[1])); assert len(b) >= 2 and b[0][\"model\"].startswith(\"gpt-\")" "$work/bills.json"'
"$corvane" models >"$work/models.out" 2>&1
check "models lists text models with the default marked" \
  '[ $? -eq 0 ] && grep -q "^gpt-" "$work/models.out" && [ "$(grep -c "（默认）" "$work/models.out")" -eq 1 ]'
"$corvane" models --json >"$work/models.json" 2>/dev/null
check "models --json names the default among the models" \
  'python3 -c "import json,sys; m=json.load(open(sys.argv[1])); assert m[\"default_model\"] in m[\"models\"]" "$work/models.json"'

# --- recharge: the code read back from the terminal, in both forms; paid, then Ctrl-C. ---------
# Opens an order and waits for its code on the output; sets recharge_pid.
start_recharge() {
  local out="$work/$2"
  TERM=$1 "$corvane" recharge 5 >"$out.out" 2>"$out.err" &
  recharge_pid=$!
  eventually 'grep -q "请使用微信扫一扫完成支付（订单 " "$out.out"' 30 ||
    fail "no payment code: $(cat "$out.out" "$out.err")"
}
order_of() { sed -n 's/^请使用微信扫一扫完成支付（订单 \(.*\)）$/\1/p' "$work/$1.out"; }
balance() { gw GET "/__test/accounts/$phone" | python3 -c "import json,sys; print(json.load(sys.stdin)['balance'])"; }
gw PUT /__test/recharge '{"pending_polls": null}' >/dev/null
for term in xterm-256color dumb; do
  start_recharge "$term" "recharge-$term"
  python3 "$here/qr_from_text.py" "$work/recharge-$term.out" "$work/code-$term.png"
  decoded=$(zbarimg -q --raw "$work/code-$term.png" 2>/dev/null)
  check "the $term code decodes to the payment URL (got $decoded)" \
    '[[ "$decoded" =~ ^weixin://wxpay/bizpayurl\?pr=[0-9a-f]+$ ]]'
  gw POST /__test/recharge/settle "{\"out_trade_no\": \"$(order_of "recharge-$term")\", \"status\": \"SUCCESS\"}" >/dev/null
  wait "$recharge_pid"
  status=$?
  check "a paid order ends recharge with 0 (got $status)" \
    '[ $status -eq 0 ] && grep -qx "充值成功，余额已到账" "$work/recharge-$term.out"'
done
check "the plain form holds no escape codes" '! grep -q $'"'"'\x1b'"'"' "$work/recharge-dumb.out"'
before=$(snapshot "$config" "$home")
balance_before=$(balance)
start_recharge xterm-256color recharge-cancel
kill -INT "$recharge_pid"
wait "$recharge_pid"
status=$?
check "Ctrl-C while polling ends recharge with 1 (got $status)" \
  '[ $status -eq 1 ] && grep -q "^已取消" "$work/recharge-cancel.err"'
check "… leaving the user's files as they were" 'unchanged "$before" "$config" "$home"'
check "… and the balance as it was" '[ "$balance_before" = "$(balance)" ]'
gw PUT /__test/recharge '{"pending_polls": 0, "final_status": "FAILED"}' >/dev/null
"$corvane" recharge 5 >"$work/out" 2>&1
check "a failed order exits 1 with the window's words" \
  '[ $? -eq 1 ] && grep -qx "支付订单失败，请重新发起" "$work/out"'
# The service refuses the session while the order is made or polled: the status line's words,
# and that the order's state is not known here.
for path in /launcher/recharge /launcher/recharge/status; do
  gw POST /__test/faults "{\"path\": \"$path\", \"status\": 401, \"times\": 1}" >/dev/null
  "$corvane" recharge 5 >"$work/out" 2>"$work/err"
  status=$?
  check "a session refused at $path ends recharge with 1 (got $status)" \
    '[ $status -eq 1 ] && grep -qx "登录已失效，请重新登录" "$work/err" &&
     grep -q "未知，请重新登录后查看余额$" "$work/err" && ! grep -q "支付订单失败" "$work/err"'
  echo "$password" | "$corvane" login --phone "$phone" --password-stdin >/dev/null 2>&1 ||
    fail "the login after the refused session failed"
done

# --- switch with Codex Desktop configured: configured here, nothing started. --------------------
cp -r "$bundle" "$work/Desk.app"
point_bundle_at "$work/Desk.app/Contents/Info.plist" "$url" "$home"
python3 -c '
import plistlib, sys
path = sys.argv[1]
info = plistlib.load(open(path, "rb"))
info["CorvaneDesktopAppPath"] = sys.argv[2]
plistlib.dump(info, open(path, "wb"))' "$work/Desk.app/Contents/Info.plist" "$work/Codex.app"
"$work/Desk.app/Contents/MacOS/corvane-cli" switch >"$work/out" 2>"$work/err"
status=$?
check "switch with a desktop app and no display exits 0 (got $status): $(cat "$work/err")" \
  '[ $status -eq 0 ] && grep -q "^已切换到 Corvane 线路，未在此启动 Codex" "$work/out" &&
   ! grep -q "桌面端" "$work/out" "$work/err"'
check "… configures the gateway, making no folder for a start and storing none" \
  'grep -qF "model_provider = \"corvane\"" "$home/config.toml" && [ ! -e "$HOME/Codex" ] &&
   ! grep -rq CorvaneCodexFolder "$config"'
"$corvane" native >/dev/null 2>&1 || fail "native after the desktop switch failed"

# --- switch: refused while Codex runs on the home, then done; codex exec through the gateway. --
{
  # The Codex TUI records in config.toml that it looked for a screen reader (on a session bus
  # that has the accessibility bus); recorded beforehand, it leaves the home alone while it runs.
  printf '[tui]\nscreen_reader_detection_done = true\n' >"$home/config.toml"
  tmux -S "$tmux_socket" new-session -d -x 120 -y 40 env CODEX_HOME="$home" "$codex" ||
    fail "tmux did not start"
  eventually '"$corvane" status 2>/dev/null | grep -q "^运行中的 Codex 会话：pid "' 60 ||
    fail "status never saw the Codex session"
  # The account's first switch creates its gateway key, which is kept even when the switch is
  # refused (as in the window): the Codex home is what must not change.
  before=$(switched_files "$home")
  "$corvane" switch >"$work/out" 2>&1
  status=$?
  check "switch with Codex running on the home exits 1 (got $status)" \
    '[ $status -eq 1 ] && grep -q "^Codex 仍在终端中运行（pid .*），尚未修改配置。请先退出这些 Codex 会话后重试。$" "$work/out"'
  tmux -S "$tmux_socket" kill-server
  eventually '"$corvane" status 2>/dev/null | grep -qx "运行中的 Codex 会话：无"' 60 ||
    fail "the Codex session did not end"
  check "… leaving the Codex home as it was" \
    '[ "$before" = "$(switched_files "$home")" ] && grep -q "screen_reader" "$home/config.toml"'
}
"$corvane" switch >"$work/switch.out" 2>"$work/switch.err"
status=$?
check "switch exits 0 (got $status): $(cat "$work/switch.err")" '[ $status -eq 0 ]'
check "… with progress lines and the terminal's last word" \
  'grep -q "^正在关闭旧路由和 Codex…$" "$work/switch.err" &&
   grep -q "^已切换到 Corvane 线路，在终端运行 codex 或 corvane run 即可使用" "$work/switch.out"'
check "… and config.toml names the gateway" \
  'grep -qF "model_provider = \"corvane\"" "$home/config.toml" && grep -qF "$url" "$home/config.toml"'
"$corvane" status >"$work/status.out" 2>/dev/null
check "status shows the gateway line" 'grep -qx "线路：Corvane 线路" "$work/status.out"'
{
  answer=$(env -u OPENAI_API_KEY -u CODEX_API_KEY -u CORVANE_API_KEY -u OPENAI_BASE_URL \
    CODEX_HOME="$home" timeout 60 "$codex" exec --skip-git-repo-check "say hi" \
    </dev/null 2>"$work/codex.err")
  check "codex exec answers through the gateway with the key from .env: $answer" \
    '[[ "$answer" == *"Hello from devgateway."* ]]'
  gw DELETE /__test/requests >/dev/null
  answer=$(env -u OPENAI_API_KEY -u CODEX_API_KEY -u CORVANE_API_KEY -u OPENAI_BASE_URL \
    timeout 60 "$corvane" run -- exec --skip-git-repo-check "say hi" </dev/null 2>"$work/run.err")
  check "run -- exec … starts Codex on the line in place: $answer" \
    '[[ "$answer" == *"Hello from devgateway."* ]]'
  check "… and the gateway saw a keyed request" \
    'gw GET /__test/requests | python3 -c "
import json, sys
assert any(e[\"method\"] == \"POST\" and e[\"path\"] == \"/v1/responses\" and e[\"authorization\"]
           for e in json.load(sys.stdin))"'
}

# --- native: the way back; Ctrl-C while the session comes back changes nothing. ----------------
before=$(snapshot "$home")
gw DELETE /__test/requests >/dev/null
gw POST /__test/faults '{"path": "/launcher/me", "delay_ms": 10000, "times": 1}' >/dev/null
"$corvane" native >"$work/native.out" 2>"$work/native.err" &
native_pid=$!
eventually 'gw GET /__test/requests | grep -q "/launcher/me"' 30 || fail "native never asked for the session"
kill -INT "$native_pid"
wait "$native_pid"
status=$?
check "Ctrl-C while native restores the session exits 1 (got $status)" \
  '[ $status -eq 1 ] && grep -qx "已取消" "$work/native.err"'
check "… leaving the Codex home as it was" 'unchanged "$before" "$home"'
"$corvane" native >"$work/native.out" 2>"$work/native.err"
status=$?
check "native exits 0 (got $status): $(cat "$work/native.err")" \
  '[ $status -eq 0 ] && grep -q "^已切回原生模式，在终端运行 codex 或 corvane run 即可使用" "$work/native.out"'
check "… and config.toml no longer names the gateway" \
  '! grep -qF "model_provider = \"corvane\"" "$home/config.toml"'
check "… and says nothing of opening Codex" '! grep -q "正在打开 Codex" "$work/native.err"'

# --- The service down with a saved session: the window's words, nothing changed. ---------------
before=$(snapshot "$config" "$home")
"$down" status >"$work/out" 2>&1
status=$?
check "status with the service down exits 1 with the window's words (got $status)" \
  '[ $status -eq 1 ] && grep -q "^账号：无法连接服务：" "$work/out"'
"$down" switch >"$work/out" 2>&1
check "switch with the service down exits 1" '[ $? -eq 1 ] && grep -q "^无法连接服务：" "$work/out"'
check "… and the saved session and home are as they were" \
  'unchanged "$before" "$config" "$home"'

# --- logout. -----------------------------------------------------------------------------------
sessions() { gw GET "/__test/accounts/$phone" | python3 -c "import json,sys; print(json.load(sys.stdin)['sessions'])"; }
sessions_before=$(sessions)
if [ "$mode" = no-keyring ]; then
  # The token file cannot change: the logout says where the token remains.
  before=$(snapshot "$config")
  chattr +i "$config" || fail "chattr +i is refused here"
  "$corvane" logout >"$work/out" 2>&1
  status=$?
  chattr -i "$config"
  check "a logout that cannot remove the token exits 1 (got $status)" \
    '[ $status -eq 1 ] && grep -qF "登录凭据仍保存在：$config" "$work/out" && ! grep -qx "已退出登录" "$work/out"'
  check "… and the token is still there, the folder as it was" \
    'grep -q "\"$phone\"" "$credentials" && unchanged "$before" "$config"'
  # That logout ended the session at the service: sign in again for the next one.
  echo "$password" | "$corvane" login --phone "$phone" --password-stdin >/dev/null 2>&1 ||
    fail "the login after the refused logout failed"
  sessions_before=$(sessions)
fi
"$corvane" logout >"$work/out" 2>&1
check "logout exits 0" '[ $? -eq 0 ] && grep -qx "已退出登录" "$work/out"'
check "… and removes the token file" '[ ! -e "$credentials" ]'
"$corvane" status >"$work/out" 2>&1
check "status after logout exits 1: not signed in" \
  '[ $? -eq 1 ] && grep -q "未登录，请先运行 corvane login" "$work/out"'
check "… and ends the session at the service too" '[ "$(sessions)" -eq $((sessions_before - 1)) ]'
# The service down: the session goes from this machine only, and logout says so.
echo "$password" | "$corvane" login --phone "$phone" --password-stdin >/dev/null 2>&1 ||
  fail "the login before the offline logout failed"
sessions_before=$(sessions)
"$down" logout >"$work/out" 2>&1
status=$?
check "logout with the service down exits 0 (got $status), saying it was on this machine only" \
  '[ $status -eq 0 ] && grep -qx "已退出登录（仅在本机：未能通知服务结束会话）" "$work/out"'
"$corvane" status >"$work/out" 2>&1
check "… and the token is gone here, the session not there" \
  '[ ! -e "$credentials" ] && [ "$(sessions)" -eq "$sessions_before" ] &&
   grep -q "未登录，请先运行 corvane login" "$work/out"'
# The service's answer to the logout is lost: the logout waited for it and does not claim it.
echo "$password" | "$corvane" login --phone "$phone" --password-stdin >/dev/null 2>&1 ||
  fail "the login before the unanswered logout failed"
gw POST /__test/faults '{"path": "/launcher/logout", "drop": true, "times": 1}' >/dev/null
"$corvane" logout >"$work/out" 2>&1
status=$?
check "logout whose answer is lost exits 0 (got $status), saying it was on this machine only" \
  '[ $status -eq 0 ] && grep -qx "已退出登录（仅在本机：未能通知服务结束会话）" "$work/out" &&
   [ ! -e "$credentials" ]'

# --- A new number registers, as in the window. --------------------------------------------------
new_phone=13900139077
echo secret77 | "$corvane" login --phone "$new_phone" --password-stdin >"$work/out" 2>"$work/err"
check "login of a new number registers it and signs in" \
  '[ $? -eq 0 ] && grep -qx "新手机号，可以注册" "$work/err" && grep -q "^已连接 · " "$work/out" &&
   gw GET "/__test/accounts/$new_phone" | grep -q "\"account\""'
"$corvane" logout >/dev/null 2>&1

[ "$failures" -eq 0 ] || exit 1
echo "terminal_test ($mode): all passed"
