import QtQuick
import QtQuick.Controls
import QtTest
import Corvane
import CorvaneTest

WindowTestCase {
    id: dashboardCase
    name: "Dashboard"

    readonly property string gatewayConfig: 'model_provider = "corvane"\n'
    readonly property string chatGPTLogin: '{"auth_mode": "chatgpt", "tokens": {"id_token": "x"}}'
    readonly property string apiKeyLogin: '{"auth_mode": "apikey", "OPENAI_API_KEY": "sk-proj-users-own-0001"}'

    function test_balance_data() {
        return [
            { tag: "exactly 5", balance: 5, text: "¥5.00", low: false,
              line: "可用于 Codex 使用和充值管理" },
            { tag: "4.99", balance: 4.99, text: "¥4.99", low: true, line: "余额偏低，建议尽快充值" },
            { tag: "zero", balance: 0, text: "¥0.00", low: true,
              line: "余额已用完，Codex 将无法使用，请先充值" },
            { tag: "negative", balance: -1.5, text: "¥-1.50", low: true,
              line: "余额已用完，Codex 将无法使用，请先充值" },
            { tag: "rounded", balance: 12.346, text: "¥12.35", low: false,
              line: "可用于 Codex 使用和充值管理" }
        ]
    }

    function test_balance(data) {
        const view = signedInWindow({}, { balance: data.balance })
        const amount = part(view, "balanceAmount")
        tryCompare(amount, "text", data.text, 10000)
        compareColour(amount.color, data.low ? Theme.orange : Theme.primaryText)
        const line = part(view, "balanceLine")
        compare(line.text, data.line)
        compareColour(line.color, data.low ? Theme.orange : Theme.secondaryText)
    }

    function test_spending_shows_four_decimals() {
        const view = signedInWindow({}, {
            items: [],
            today: { total_actual_cost_cny: 0.0123, total_actual_cost: 9 },
            month: { total_actual_cost: 3.5 }
        })
        tryCompare(findChild(part(view, "todayCard"), "metricAmount"), "text", "¥0.0123", 10000)
        tryCompare(findChild(part(view, "monthCard"), "metricAmount"), "text", "¥3.5000", 10000)
        tryCompare(part(view, "billsButton"), "text", "账单明细（0 条）", 10000)
    }

    // "刷新数据" says how it ended: a failed refresh is an error on the status line, never silence.
    function test_refresh_data_reports_its_outcome() {
        const view = signedInWindow()
        const button = part(view, "refreshDataButton")
        Harness.addFault({ path: "/launcher/me", status: 500, body: { detail: "服务维护中" } })
        mouseClick(button)
        tryCompare(view.viewModel.statusLine, "text", "刷新失败，服务维护中", 10000)
        compare(view.viewModel.statusLine.kind, "error")
        compareColour(part(view, "statusText").color, Theme.red)

        Harness.clearFaults()
        mouseClick(button)
        tryCompare(view.viewModel.statusLine, "text", "已更新", 10000)
        compare(view.viewModel.statusLine.kind, "success")
    }

    function test_gateway_mode_offers_the_native_switch() {
        const view = signedInWindow({ codexConfig: gatewayConfig, authJson: chatGPTLogin })
        compare(findChild(part(view, "launchTile"), "actionTitle").text, "启动 Codex")
        compare(part(view, "lineName").text, "Corvane 线路")
        compare(part(view, "lineDetail").text,
                "已配置完成，Codex 从任何方式打开都会走这条线路 · 已检测到你的 ChatGPT 账号，它原封不动")
        const nativeSwitch = part(view, "nativeSwitchButton")
        verify(nativeSwitch.visible)
        verify(nativeSwitch.enabled)
        compare(part(view, "restartHint").visible, false)
        Harness.setModeChangedNeedsRestart(view.viewModel, true)
        verify(part(view, "restartHint").visible)
    }

    function test_native_mode_without_login() {
        const view = signedInWindow({})
        compare(findChild(part(view, "launchTile"), "actionTitle").text, "启动 Corvane")
        compare(part(view, "nativeSwitchButton").visible, false)
        compare(part(view, "lineName").text, "原生 ChatGPT 账号")
        compare(part(view, "lineDetail").text, "未登录 ChatGPT 账号，需要先在 Codex 里登录才能使用")
    }

    function test_native_mode_with_login_shows_its_description() {
        const view = signedInWindow({ authJson: chatGPTLogin })
        compare(part(view, "lineDetail").text, view.viewModel.codex.nativeAuthStatus)
        compare(part(view, "lineDetail").text, "已登录 ChatGPT 账号，切换线路不会影响它")
    }

    // The user's own API-key login keeps working in either mode, and the card says so.
    function test_api_key_login_keeps_working_data() {
        return [
            { tag: "native", config: undefined,
              detail: "当前是 API Key 登录，不是账号登录 · Codex 会继续用它，不用重新登录" },
            { tag: "gateway", config: gatewayConfig,
              detail: "已配置完成，Codex 从任何方式打开都会走这条线路 · 当前是 API Key 登录，不是账号登录，切回原生模式后照常可用" }
        ]
    }

    function test_api_key_login_keeps_working(data) {
        const options = { authJson: apiKeyLogin }
        if (data.config !== undefined) options.codexConfig = data.config
        const view = signedInWindow(options)
        compare(part(view, "lineDetail").text, data.detail)
    }

    // The folder Codex starts in: shown, changed by a typed path, and a folder that is not there
    // refused with the reason while the one before stays.
    function test_codex_folder_picker() {
        const view = signedInWindow({})
        const folder = view.viewModel.codex.folder
        compare(part(view, "codexFolderPath").text, "工作文件夹：" + folder.shownPath)
        verify(part(view, "codexFolderPath").visible)
        const before = folder.path

        mouseClick(part(view, "changeCodexFolderButton"))
        const field = part(view, "codexFolderField")
        tryCompare(field, "visible", true)
        compare(field.text, folder.shownPath)
        field.text = "/no/such/folder"
        mouseClick(part(view, "applyCodexFolderButton"))
        compare(part(view, "codexFolderProblem").text, "文件夹不存在：/no/such/folder")
        verify(part(view, "codexFolderProblem").visible)
        compare(folder.path, before)

        field.text = "/tmp"
        keyClick(Qt.Key_Return)
        tryCompare(part(view, "codexFolderPath"), "visible", true)
        compare(folder.path, "/tmp")
        compare(part(view, "codexFolderPath").text, "工作文件夹：/tmp")
        compare(part(view, "codexFolderProblem").visible, false)
    }

    function test_desktop_row_follows_the_installation() {
        const installed = signedInWindow({ desktopVersion: "26.1.0" })
        verify(part(installed, "checkUpdateButton").visible)
        compare(part(installed, "downloadLatestButton").visible, false)
        compare(part(installed, "desktopStatus").text, installed.viewModel.installer.desktopStatus)

        const missing = signedInWindow({})
        compare(part(missing, "checkUpdateButton").visible, false)
        verify(part(missing, "downloadLatestButton").visible)
        compare(part(missing, "desktopStatus").text, "未安装官方桌面端")
    }

    // Where Codex is the Codex CLI the row names it and offers its install command, never the
    // desktop installer. Whether this machine has `codex` on PATH decides which of the two shows.
    function test_cli_row_offers_the_install_command() {
        const view = signedInWindow({ codexCli: true })
        verify(view.viewModel.installer.codexIsCli)
        compare(part(view, "codexKind").text, "Codex CLI")
        tryVerify(() => view.viewModel.installer.desktopStatus !== "检测中…", 20000)
        compare(part(view, "checkUpdateButton").visible, false)
        compare(part(view, "downloadLatestButton").visible, false)
        const copy = part(view, "copyInstallCommandButton")
        compare(copy.visible, !view.viewModel.installer.desktopInstalled)
        if (!view.viewModel.installer.desktopInstalled) {
            copy.clicked()
            compare(Clipboard.plainText(), "npm install -g @openai/codex")
            tryCompare(view.viewModel.statusLine, "text", "安装命令已复制：npm install -g @openai/codex")
        }
    }

    // The service ending the session ("登录已失效，请重新登录"), whichever request it refuses,
    // leads back to the sign-in form with the number kept, no figures of the ended session and
    // nothing left open over the dashboard; the form is ready to sign in.
    function test_expired_session_returns_to_the_sign_in_form_data() {
        return [
            { tag: "refresh", path: "/launcher/me", slowFirst: false },
            // The refresh's second request is refused first: the first one's late refusal does
            // not write over what the end of the session said.
            { tag: "refresh, refused out of order", path: "/launcher/me", slowFirst: true },
            { tag: "recharge", path: "/launcher/recharge", slowFirst: false }
        ]
    }

    function test_expired_session_returns_to_the_sign_in_form(data) {
        const phone = freshPhone()
        seed(phone, "secret-pass", { balance: 42, items: [
            { id: 1, actual_cost: 0.5, created_at: "2025-05-01 10:00:00" }] })
        const view = makeWindow()
        signIn(view, phone, "secret-pass")
        tryCompare(part(view, "billsButton"), "text", "账单明细（1 条）", 10000)
        tryCompare(part(view, "balanceAmount"), "text", "¥42.00", 10000)

        const refusal = { path: data.path, status: 401, body: { detail: "登录已失效，请重新登录" } }
        if (data.slowFirst)
            Harness.addFault(Object.assign({ delay_ms: 800, times: 1 }, refusal))
        Harness.addFault(refusal)
        if (data.path === "/launcher/me") {
            mouseClick(part(view, "refreshButton"))
        } else {
            mouseClick(part(view, "rechargeTile"))
            tryCompare(part(view, "rechargeSheet"), "opened", true)
            mouseClick(part(view, "openRechargeButton"))
        }
        tryCompare(view.viewModel.session, "loggedIn", false, 10000)
        tryCompare(part(view, "rechargeSheet"), "visible", false)
        compare(view.viewModel.showRecharge, false)
        verify(part(view, "loginScreen").visible)
        compare(part(view, "dashboardScroll").visible, false)
        compare(part(view, "phoneField").text, phone)
        tryCompare(view.viewModel.statusLine, "text", "登录已失效，请重新登录", 10000)
        compare(view.viewModel.statusLine.kind, "warning")
        compare(view.viewModel.billing.balanceCNY, 0)
        compare(view.viewModel.billing.usageItems.count, 0)
        tryCompare(view.viewModel.session, "accountExists", true, 10000)
        tryCompare(view.viewModel.billing, "refreshingBalance", false, 10000)
        wait(100)
        compare(view.viewModel.statusLine.text, "登录已失效，请重新登录")

        Harness.clearFaults()
        typeInto(part(view, "passwordField"), "secret-pass")
        const submit = part(view, "submitButton")
        tryCompare(submit, "enabled", true)
        mouseClick(submit)
        tryCompare(view.viewModel.session, "loggedIn", true, 10000)
        tryCompare(part(view, "balanceAmount"), "text", "¥42.00", 10000)
    }

    // At the minimum size and on a 1366×768 screen the dashboard's primary action and its command
    // row are in view without scrolling; the cards that do not fit scroll, with their bar shown.
    function test_commands_in_view_data() {
        return [
            { tag: "minimum", width: 960, height: 640, scrolls: true },
            { tag: "1366x768 screen", width: 1350, height: 688, scrolls: true },
            { tag: "ideal", width: 1120, height: 840, scrolls: false }
        ]
    }

    function test_commands_in_view(data) {
        const phone = freshPhone()
        seed(phone, "secret-pass")
        const view = makeWindowOfSize({ codexConfig: gatewayConfig, authJson: chatGPTLogin,
                                        desktopVersion: "26.1.0" }, data.width, data.height)
        signIn(view, phone, "secret-pass")
        waitForRendering(view)
        const scroll = part(view, "dashboardScroll")
        for (const name of ["launchTile", "billsButton", "refreshDataButton", "logoutButton"]) {
            const item = part(view, name)
            const place = item.mapToItem(view, 0, 0)
            verify(item.visible && place.y >= 0 && place.y + item.height <= view.height,
                   name + " at " + place.y + "+" + item.height + " in " + view.height)
            if (name === "launchTile") {
                const inScroll = item.mapToItem(scroll, 0, 0)
                verify(inScroll.y + item.height <= scroll.height, "the tile is not scrolled off")
            }
        }
        // Shown for good while the cards scroll, not only while they move; never where they fit.
        const bar = part(view, "dashboardScrollBar")
        compare(bar.policy === ScrollBar.AlwaysOn, data.scrolls)
        compare(bar.size < 1, data.scrolls)
        compare(truncatedTexts(view), [], "texts cut short")
    }

    // Nothing is offered to install while the check for Codex has not answered.
    function test_no_install_offer_before_the_check_data() {
        return [ { tag: "Codex CLI", codexCli: true }, { tag: "desktop", codexCli: false } ]
    }

    function test_no_install_offer_before_the_check(data) {
        const model = Harness.createViewModel({ codexCli: data.codexCli })
        const card = createTemporaryObject(serviceCard, dashboardCase,
                                           { codex: model.codex, installer: model.installer })
        verify(card)
        compare(model.installer.desktopChecked, false)
        compare(findChild(card, "copyInstallCommandButton").visible, false)
        compare(findChild(card, "downloadLatestButton").visible, false)
        model.windowFirstShown()
        tryCompare(model.installer, "desktopChecked", true, 20000)
        const offered = !model.installer.desktopInstalled
        compare(findChild(card, "copyInstallCommandButton").visible, data.codexCli && offered)
        compare(findChild(card, "downloadLatestButton").visible, !data.codexCli && offered)
    }

    Component {
        id: serviceCard
        ServiceCard {
            width: 500
        }
    }
}
