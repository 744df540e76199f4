import QtQuick
import QtQuick.Controls
import Corvane
import CorvaneTest

// Walks the window through every screen and sheet and saves a screenshot of each. The tour is a
// generator: it yields a condition to wait for (at most 20 s), or a name to save the window as.
Item {
    id: root

    // The launcher's own window, shown on one state object after another.
    Main {
        id: window
        viewModel: root.firstModel
        width: Shooter.width
        height: Shooter.height
    }
    property var firstModel: Harness.createViewModel({})

    readonly property string gatewayConfig: 'model_provider = "corvane"\n'
    readonly property string chatGPTLogin: '{"auth_mode": "chatgpt", "tokens": {"id_token": "x"}}'
    readonly property string apiKeyLogin: '{"auth_mode": "apikey", "OPENAI_API_KEY": "sk-proj-users-own-0001"}'
    readonly property var demoBills: [
        { id: 6, model: "gpt-5.6-sol", actual_cost: 0.8625, actual_cost_cny: 0.8625,
          created_at: "2026-03-14 10:12:05", group_name: "默认分组",
          price_snapshot: { input_cny_per_million: 8.75, output_cny_per_million: 70 } },
        { id: 5, model: "gpt-5.6-terra", actual_cost_cny: 0.4312,
          created_at: "2026-03-14 09:37:41", group_name: "高速线路",
          price_snapshot: { input_cny_per_million: 2.5 } },
        { id: 4, model: "gpt-5.5", actual_cost: 1.25, created_at: "2026-03-13 08:02:13",
          price_snapshot: { input_cny_per_million: 8.75, output_cny_per_million: 70 } },
        { id: 3, model: "gpt-5.6-sol", actual_cost_cny: 2.175, created_at: "2026-03-10 21:40:00",
          group_name: "默认分组" },
        { id: 2, actual_cost: 0.5, created_at: "2026-03-05 16:20:11" },
        { id: 1, model: "gpt-5.6-sol", actual_cost_cny: 3.2, created_at: "2026-02-02 12:00:00",
          group_name: "默认分组" }
    ]

    property int failures: 0
    property int serial: 0

    // A new state object in the window, with its start-up checks done.
    function show(options) {
        const model = Harness.createViewModel(options)
        window.content.showNativeSwitchConfirmation = false
        window.viewModel = model
        model.windowFirstShown()
        return model
    }

    function freshPhone() {
        serial += 1
        return "1370000" + String(1000 + serial).slice(-4)
    }

    function seeded(extra) {
        const phone = freshPhone()
        Harness.seedAccount(Object.assign({ account: phone, password: "secret-pass" }, extra))
        return phone
    }

    function find(item, name) {
        if (!item)
            return null
        if (item.objectName === name)
            return item
        for (let i = 0; i < item.children.length; ++i) {
            const found = find(item.children[i], name)
            if (found)
                return found
        }
        return null
    }

    function* signIn(model, phone) {
        model.session.account = phone
        model.session.checkAccountStatus(true)
        yield () => model.session.accountExists === true
        model.session.password = "secret-pass"
        model.session.submitAccount()
        yield () => model.session.loggedIn && model.billing.balanceCNY !== 0 || model.session.loggedIn && seconds(1.5)
    }

    property real waitStarted: 0
    function seconds(count) {
        return Date.now() - waitStarted > count * 1000
    }

    function scrollDashboardToEnd() {
        const scroll = find(window.contentItem, "dashboardScroll")
        const flick = scroll.contentItem
        flick.contentY = Math.max(0, flick.contentHeight - flick.height)
    }

    function* tour() {
        // Signed out.
        let model = show({})
        yield () => seconds(0.5)
        yield "01-login"

        model = show({ trial: true })
        Harness.addFault({ path: "/launcher/account-status", delay_ms: 3000, times: 1 })
        model.session.account = freshPhone()
        model.session.checkAccountStatus(false)
        yield () => model.session.checkingAccount
        yield "02-login-checking"
        yield () => model.session.accountExists === false
        yield "03-login-new-number"

        model = show({})
        model.session.account = seeded({})
        model.session.password = "secret-pass"
        model.session.checkAccountStatus(true)
        yield () => model.session.accountExists === true
        yield "04-login-registered"

        // Signed in, on the gateway line, with a ChatGPT login and an installed desktop.
        model = show({ codexConfig: gatewayConfig, authJson: chatGPTLogin, desktopVersion: "26.1.0",
                       rechargePollMs: 300 })
        yield* signIn(model, seeded({ balance: 128.5, items: demoBills,
                                      today: { total_actual_cost_cny: 1.2937 },
                                      month: { total_actual_cost_cny: 8.4187 } }))
        Harness.setModeChangedNeedsRestart(model, true)
        yield () => model.billing.usageItems.count === demoBills.length
        yield "05-dashboard"
        scrollDashboardToEnd()
        yield () => seconds(0.3)
        yield "06-dashboard-scrolled"

        Harness.addFault({ path: "/launcher/me", delay_ms: 3000, times: 2 })
        model.billing.refreshAll()
        yield () => model.billing.refreshingBalance
        yield "07-dashboard-refreshing"
        yield () => !model.billing.refreshingBalance

        model.showBills = true
        yield () => seconds(0.5)
        yield "08-bills"
        model.showBills = false

        Harness.call("PUT", "/__test/recharge", { answer: "code", pending_polls: null })
        model.showRecharge = true
        yield () => seconds(0.5)
        yield "09-recharge"
        model.recharges.recharge()
        yield () => model.rechargeQRCode !== undefined && model.recharges.rechargeOrderNo !== ""
        yield "10-recharge-code"
        Harness.call("POST", "/__test/recharge/settle",
                     { out_trade_no: model.recharges.rechargeOrderNo, status: "SUCCESS" })
        yield () => model.recharges.rechargeMessage === "充值成功，余额已到账"
        yield "11-recharge-paid"
        model.showRecharge = false

        Harness.call("PUT", "/__test/desktop-release",
                     { version: "26.2.0", latest_app_version: "26.3.1", announced_size: 157286400 })
        model.installer.checkDesktopUpdate()
        yield () => model.installer.showDesktopUpdate
        yield "12-update"
        model.installer.skipDesktopUpdate()

        window.content.showNativeSwitchConfirmation = true
        yield () => seconds(0.5)
        yield "13-native-switch-with-login"
        window.content.showNativeSwitchConfirmation = false

        // Native mode without a login, a low balance, no desktop.
        model = show({})
        yield* signIn(model, seeded({ balance: 3.2, items: [] }))
        yield "14-dashboard-low-native"

        // The gateway line without a login, an empty balance, a desktop of unknown version.
        model = show({ codexConfig: gatewayConfig, desktopVersion: "" })
        yield* signIn(model, seeded({ balance: 0, items: [] }))
        yield () => seconds(1)
        yield "15-dashboard-empty"

        model.showBills = true
        yield () => seconds(0.5)
        yield "16-bills-empty"
        model.showBills = false

        window.content.showNativeSwitchConfirmation = true
        yield () => seconds(0.5)
        yield "17-native-switch-without-login"
        window.content.showNativeSwitchConfirmation = false

        Harness.call("PUT", "/__test/desktop-release", { version: "26.2.0" })
        model.installer.checkDesktopUpdate()
        yield () => model.installer.showDesktopUpdate
        yield "18-update-unknown-installed"

        // What the window says while it waits and when something failed.
        model = show({})
        model.session.account = seeded({})
        model.session.checkAccountStatus(true)
        yield () => model.session.accountExists === true
        model.session.password = "wrong-pass-1"
        model.session.submitAccount()
        yield () => model.statusLine.kind === "error"
        yield "19-login-wrong-password"

        model = show({})
        yield* signIn(model, seeded({ balance: 42 }))
        model.showRecharge = true
        yield () => seconds(0.5)
        Harness.addFault({ path: "/launcher/recharge", delay_ms: 3000, times: 1 })
        model.recharges.recharge()
        yield () => model.recharges.rechargeCreating
        yield "20-recharge-creating"
        yield () => !model.recharges.rechargeCreating
        model.showRecharge = false

        Harness.addFault({ path: "/launcher/me", status: 500, body: { detail: "服务维护中" },
                           times: 2 })
        model.billing.refreshAll()
        yield () => model.statusLine.kind === "error" && !model.billing.refreshingBalance
        yield "21-dashboard-refresh-failed"

        // The installer on its way: one download at a time, its progress under the row.
        model = show({ trial: true })
        yield* signIn(model, seeded({ balance: 42 }))
        Harness.call("PUT", "/__test/desktop-release", { version: "26.2.0" })
        Harness.addFault({ path: "/downloads/Codex-26.2.0.dmg", delay_ms: 3000, times: 1 })
        model.installer.downloadDesktop()
        yield () => model.installer.desktopDownloadActive
        yield () => seconds(0.5)
        yield "22-desktop-downloading"
        yield () => !model.installer.desktopDownloadActive

        // What the service sends is shown as text: a line break and a right-to-left mark in the
        // user's name draw nothing of their own; a key that is no plain token is refused.
        model = show({})
        yield* signIn(model, seeded({ username: "小王\n\u202e1234\u200b" }))
        yield "23-username-as-text"

        model = show({})
        model.session.account = seeded({ api_key: { key: "sk-gw-${OPENAI_API_KEY}" } })
        model.session.checkAccountStatus(true)
        yield () => model.session.accountExists === true
        model.session.password = "secret-pass"
        model.session.submitAccount()
        yield () => model.statusLine.kind === "error"
        yield "24-login-unusable-key"

        // The service unreachable at the first start: the reason, and a retry.
        model = show({})
        Harness.addFault({ path: "/launcher/account-status", drop: true })
        model.session.account = freshPhone()
        model.session.checkAccountStatus(true)
        yield () => model.session.connectionFailed
        yield "25-login-unreachable"
        Harness.clearFaults()

        // The service ended the session: back on the form, the number kept.
        model = show({ trial: true, trialPhone: "13700139999", trialPassword: "demo-pass-1" })
        yield* signIn(model, seeded({ balance: 42 }))
        Harness.addFault({ path: "/launcher/me", status: 401,
                           body: { detail: "登录已失效，请重新登录" } })
        model.billing.refreshAll()
        yield () => !model.session.loggedIn && model.session.accountExists === true
                    && model.statusLine.text === "登录已失效，请重新登录"
        yield "26-login-session-expired"
        Harness.clearFaults()

        // The user's own API-key login: the card and the alert say that Codex keeps using it.
        model = show({ authJson: apiKeyLogin })
        yield* signIn(model, seeded({ balance: 42 }))
        yield "27-dashboard-api-key-native"

        model = show({ codexConfig: gatewayConfig, authJson: apiKeyLogin })
        yield* signIn(model, seeded({ balance: 42 }))
        window.content.showNativeSwitchConfirmation = true
        yield () => seconds(0.5)
        yield "28-native-switch-api-key"
        window.content.showNativeSwitchConfirmation = false

        // The folder Codex starts in, being changed to one that is not there.
        find(window.contentItem, "codexFolderPicker").startEditing()
        find(window.contentItem, "codexFolderField").text = "~/projects/没有这个文件夹"
        find(window.contentItem, "codexFolderPicker").apply()
        yield () => model.codex.folder.problem !== ""
        yield "29-codex-folder-refused"
        find(window.contentItem, "codexFolderPicker").cancel()
    }

    property var steps: null
    property var waitingFor: null
    property string pendingShot: ""
    property bool inTour: false

    // One tick of the tour: wait on, or save the picture and go on to the next step.
    function tick() {
        if (!steps)
            steps = tour()
        if (waitingFor) {
            let ready = false
            try {
                ready = waitingFor()
            } catch (error) {
                Shooter.log("tour: " + error)
            }
            if (!ready && !seconds(20))
                return
            if (!ready) {
                Shooter.log("tour: a state was not reached in time before " + pendingShot)
                failures += 1
            }
            waitingFor = null
            if (pendingShot !== "") {
                if (!Shooter.save(window, pendingShot))
                    failures += 1
                pendingShot = ""
            }
        }
        let next
        try {
            next = steps.next()
        } catch (error) {
            Shooter.log("tour: " + error + "\n" + error.stack)
            failures += 1
            next = { done: true }
        }
        if (next.done) {
            ticker.running = false
            Shooter.finish(failures)
            return
        }
        waitStarted = Date.now()
        if (typeof next.value === "function") {
            waitingFor = next.value
        } else {
            // Let layouts and animations settle before the picture.
            waitingFor = () => seconds(0.6)
            pendingShot = next.value
        }
    }

    Timer {
        id: ticker
        interval: 100
        repeat: true
        running: true
        // Calls of devgateway wait in a nested event loop, in which this timer fires too: a tick
        // that comes while the tour runs is skipped.
        onTriggered: {
            if (root.inTour)
                return
            root.inTour = true
            root.tick()
            root.inTour = false
        }
    }
}
