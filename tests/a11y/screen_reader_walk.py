#!/usr/bin/python3
"""The launcher window driven through AT-SPI alone, as a screen reader drives it.

  screen_reader_walk.py seed URL PHONE PASSWORD
      gives devgateway an account with a balance and three bill lines.
  screen_reader_walk.py walk URL PHONE PASSWORD --pid PID [--tree FILE]
      finds the window of process PID on the accessibility bus, signs in by typing into the phone
      and password fields and pressing the submit button, reads the balance and checks it against
      devgateway's record of the account, opens the bills sheet, checks its lines, and closes it.

Controls are found by role and accessible name among the objects that are showing, never by
position. Every wait ends after STEP_SECONDS with a message naming its step; on failure the
accessible tree of the window is written to FILE.
"""
import argparse
import json
import sys
import time
import urllib.request

import pyatspi
from gi.repository import Atspi

STEP_SECONDS = 30
BALANCE = 37.25
BILLS = [
    {"id": 501, "model": "gpt-5.6-sol", "actual_cost_cny": 0.8625, "actual_cost": 0.8625,
     "created_at": "2025-03-01 10:12:00", "group_name": "默认线路"},
    {"id": 502, "model": "gpt-5.6-terra", "actual_cost_cny": 0.4312, "actual_cost": 0.4312,
     "created_at": "2025-03-01 09:40:00", "group_name": "默认线路"},
    {"id": 503, "model": "gpt-5.5", "actual_cost_cny": 1.25, "actual_cost": 1.25,
     "created_at": "2025-02-28 18:05:00", "group_name": "默认线路"},
]


class StepFailed(Exception):
    pass


def gateway(url, path, body=None):
    data = None if body is None else json.dumps(body).encode()
    request = urllib.request.Request(url + path, data=data,
                                     headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=STEP_SECONDS) as reply:
        return json.load(reply)


def seed(url, phone, password):
    gateway(url, "/__test/accounts", {"account": phone, "password": password,
                                      "username": "读屏用户", "balance": BALANCE,
                                      "balance_cny": BALANCE, "items": BILLS})


def wait_for(step, probe):
    """probe() until it gives something true; StepFailed naming `step` after STEP_SECONDS."""
    deadline = time.monotonic() + STEP_SECONDS
    last_error = None
    while time.monotonic() < deadline:
        try:
            found = probe()
            if found:
                return found
        except Exception as error:  # the tree changes while it is read: objects go away
            last_error = error
        time.sleep(0.2)
    detail = f" (last error: {last_error})" if last_error else ""
    raise StepFailed(f"{step}: not within {STEP_SECONDS} s{detail}")


def showing(accessible):
    states = accessible.getState()
    return states.contains(pyatspi.STATE_SHOWING) and states.contains(pyatspi.STATE_VISIBLE)


def descendants(root):
    """The showing objects below root, depth first."""
    for index in range(root.childCount):
        child = root.getChildAtIndex(index)
        if child is None or not showing(child):
            continue
        yield child
        yield from descendants(child)


def find_all(root, role, name=None):
    """Showing objects of `role` whose name is `name`, or passes `name` when it is callable."""
    matches = []
    for accessible in descendants(root):
        if accessible.getRole() != role:
            continue
        if name is None or (name(accessible.name) if callable(name) else accessible.name == name):
            matches.append(accessible)
    return matches


def find_one(root, role, name):
    found = find_all(root, role, name)
    return found[0] if len(found) == 1 else None


def press(button):
    """The button's "Press" action, as a screen reader's activate command uses it."""
    actions = button.queryAction()
    names = [actions.getName(index) for index in range(actions.nActions)]
    if "Press" not in names:
        raise StepFailed(f"the button {button.name!r} has no Press action, only {names}")
    actions.doAction(names.index("Press"))


def text_of(accessible):
    text = accessible.queryText()
    return text.getText(0, text.characterCount)


def type_into(step, field, value):
    """Focuses the field through AT-SPI and types `value` as key presses, as a user would."""
    if not field.queryComponent().grabFocus():
        raise StepFailed(f"{step}: the field did not take the focus")
    wait_for(f"{step}: the field focused",
             lambda: field.getState().contains(pyatspi.STATE_FOCUSED))
    pyatspi.Registry.generateKeyboardEvent(0, value, pyatspi.KEY_STRING)


def application(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(desktop.childCount):
        app = desktop.getChildAtIndex(index)
        if app is not None and app.get_process_id() == pid:
            # Every read goes to the application: a cache kept up by events needs a main loop.
            app.set_cache_mask(Atspi.Cache.NONE)
            return app
    return None


def window_of(pid):
    app = application(pid)
    if app is None:
        return None
    frames = [app.getChildAtIndex(i) for i in range(app.childCount)]
    frames = [frame for frame in frames if frame is not None and showing(frame)]
    return frames[0] if frames else None


def walk(url, phone, password, pid, steps):
    window = wait_for("the launcher's window on the accessibility bus", lambda: window_of(pid))
    steps.append(window)

    phone_field = wait_for("the phone field (role text, name 手机号)",
                           lambda: find_one(window, pyatspi.ROLE_TEXT, "手机号"))
    # Qt gives a password field no accessible name (it could be the password itself); its
    # description, the placeholder, names it.
    password_field = wait_for(
        "the password field (role password text, described as 密码)",
        lambda: next((field for field in find_all(window, pyatspi.ROLE_PASSWORD_TEXT)
                      if "密码" in field.name or "密码" in field.description), None))

    type_into("typing the phone number", phone_field, phone)
    wait_for("the phone field reading back the typed number",
             lambda: text_of(phone_field) == phone)
    # The account check answers: the submit button reads 登录 for a known account and is enabled.
    submit = wait_for(
        "the submit button 登录, enabled once the account check found the account",
        lambda: next((button for button in find_all(window, pyatspi.ROLE_PUSH_BUTTON, "登录")
                      if button.getState().contains(pyatspi.STATE_SENSITIVE)), None))
    type_into("typing the password", password_field, password)
    wait_for("the password field holding the password",
             lambda: password_field.queryText().characterCount == len(password))
    # What the field gives any program on the accessibility bus is its masked text, never the
    # password.
    if password in text_of(password_field) or password in password_field.name:
        raise StepFailed("the password field shows the password itself through AT-SPI")
    press(submit)

    # Qt 6.4 answers a Press action on a Quick Controls button as done without clicking it: the
    # button needs an Accessible.onPressAction handler that clicks.
    bills_button = wait_for(
        "the dashboard (its bills button 账单明细…) after pressing 登录 through its Press action",
        lambda: find_one(window, pyatspi.ROLE_PUSH_BUTTON,
                         lambda name: name.startswith("账单明细（")))

    record = gateway(url, f"/__test/accounts/{phone}")
    expected = "¥%.2f" % (record["balance_cny"] if record["balance_cny"] is not None
                          else record["balance"])
    # The figure is named with its caption, as a screen reader speaks it: "账户余额 ¥12.34".
    caption = "账户余额 "
    balance = wait_for(
        "the balance (a label named 账户余额 ¥…)",
        lambda: find_one(window, pyatspi.ROLE_LABEL,
                         lambda name: name.startswith(caption + "¥")))
    # The sign-in shows the balance as it comes; it must settle on devgateway's figure.
    try:
        wait_for(f"the balance reading {expected} as devgateway has it",
                 lambda: balance.name == caption + expected)
    except StepFailed as failure:
        raise StepFailed(f"{failure}; it reads {balance.name!r}") from None
    print(f"screen_reader_walk: the balance reads {balance.name[len(caption):]} through AT-SPI")

    press(bills_button)
    sheet = wait_for("the bills sheet (a dialog named 账单明细)",
                     lambda: find_one(window, pyatspi.ROLE_DIALOG, "账单明细"))
    items = record["items"]
    rows = wait_for(f"the bills sheet's {len(items)} lines (list items)",
                    lambda: (lambda found: found if len(found) == len(items) else None)(
                        find_all(sheet, pyatspi.ROLE_LIST_ITEM)))
    for item in items:
        cost = "¥%.4f" % item["actual_cost_cny"]
        if not any(row.name.startswith(f"{item['model']}，{cost}") for row in rows):
            raise StepFailed(f"no bill line reads {item['model']}，{cost}: "
                             f"{[row.name for row in rows]}")
    print(f"screen_reader_walk: the bills sheet lists {len(rows)} lines")

    close = wait_for("the bills sheet's 关闭 button",
                     lambda: find_one(sheet, pyatspi.ROLE_PUSH_BUTTON, "关闭"))
    press(close)
    wait_for("the bills sheet closing",
             lambda: not find_all(window, pyatspi.ROLE_DIALOG, "账单明细"))
    wait_for("the dashboard again after the sheet closed",
             lambda: find_one(window, pyatspi.ROLE_PUSH_BUTTON,
                              lambda name: name.startswith("账单明细（")))
    print("screen_reader_walk: signed in, read the balance, opened and closed the bills sheet")


def dump_tree(accessible, out, depth=0):
    try:
        states = accessible.getState()
        flags = "".join(flag for state, flag in ((pyatspi.STATE_SHOWING, "S"),
                                                 (pyatspi.STATE_VISIBLE, "V"),
                                                 (pyatspi.STATE_SENSITIVE, "E"))
                        if states.contains(state))
        out.write(f"{'  ' * depth}[{accessible.getRoleName()}] {accessible.name!r} "
                  f"{accessible.description!r} {flags}\n")
        for index in range(accessible.childCount):
            dump_tree(accessible.getChildAtIndex(index), out, depth + 1)
    except Exception as error:
        out.write(f"{'  ' * depth}(unreadable: {error})\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("command", choices=["seed", "walk"])
    parser.add_argument("url")
    parser.add_argument("phone")
    parser.add_argument("password")
    parser.add_argument("--pid", type=int)
    parser.add_argument("--tree")
    args = parser.parse_args()
    if args.command == "seed":
        seed(args.url, args.phone, args.password)
        return 0
    steps = []
    try:
        walk(args.url, args.phone, args.password, args.pid, steps)
        return 0
    except Exception as failure:  # a step that failed, or an AT-SPI call that did
        print(f"screen_reader_walk: {failure!r}", file=sys.stderr)
        if args.tree and steps:
            with open(args.tree, "w", encoding="utf-8") as out:
                dump_tree(steps[0], out)
        return 1


if __name__ == "__main__":
    sys.exit(main())
