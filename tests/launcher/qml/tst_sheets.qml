import QtQuick
import QtTest
import Corvane
import CorvaneTest

WindowTestCase {
    name: "Sheets"

    readonly property string gatewayConfig: 'model_provider = "corvane"\n'
    readonly property string chatGPTLogin: '{"auth_mode": "chatgpt", "tokens": {"id_token": "x"}}'
    readonly property string apiKeyLogin: '{"auth_mode": "apikey", "OPENAI_API_KEY": "sk-proj-users-own-0001"}'

    function openedSheet(view, button, sheetName) {
        mouseClick(part(view, button))
        const sheet = part(view, sheetName)
        tryCompare(sheet, "opened", true)
        return sheet
    }

    function test_bills_sheet_with_no_lines() {
        const view = signedInWindow({}, { items: [] })
        tryCompare(part(view, "billsButton"), "text", "账单明细（0 条）", 10000)
        const sheet = openedSheet(view, "billsButton", "billsSheet")
        verify(view.viewModel.showBills)
        verify(part(view, "noBills").visible)
        compare(part(view, "noBills").text, "暂无账单")
        compare(part(view, "billList").visible, false)

        mouseClick(part(view, "closeBillsButton"))
        tryCompare(sheet, "visible", false)
        compare(view.viewModel.showBills, false)
    }

    function test_bills_sheet_fills_in_what_a_line_lacks() {
        const view = signedInWindow({}, { items: [
            { id: 7, actual_cost: 0.5, created_at: "2025-05-01 10:00:00" },
            { id: 8, model: "gpt-5.6-sol", actual_cost: 9, actual_cost_cny: 1.23456,
              created_at: "2025-05-02 11:30:00", group_name: "高速线路",
              price_snapshot: { input_cny_per_million: 2.5 } }
        ] })
        tryCompare(part(view, "billsButton"), "text", "账单明细（2 条）", 10000)
        openedSheet(view, "billsButton", "billsSheet")
        const list = part(view, "billList")
        verify(list.visible)
        compare(part(view, "noBills").visible, false)
        tryVerify(() => list.itemAtIndex(1) !== null)

        const bare = list.itemAtIndex(0)
        compare(findChild(bare, "billModel").text, "未知模型")
        compare(findChild(bare, "billCost").text, "¥0.5000")
        compare(findChild(bare, "billMeta").text, "2025-05-01 10:00:00 · 默认线路")
        compare(findChild(bare, "billPrice").visible, false)

        const full = list.itemAtIndex(1)
        compare(findChild(full, "billModel").text, "gpt-5.6-sol")
        compare(findChild(full, "billCost").text, "¥1.2346")
        compare(findChild(full, "billMeta").text, "2025-05-02 11:30:00 · 高速线路")
        verify(findChild(full, "billPrice").visible)
        // A price the snapshot does not state is not zero.
        compare(findChild(full, "billPrice").text, "价格快照：输入 ¥2.50/百万 · 输出 —")

        keyClick(Qt.Key_Escape)
        tryCompare(view.viewModel, "showBills", false)
    }

    function test_recharge_shows_the_code_and_the_payment() {
        Harness.call("PUT", "/__test/recharge", { answer: "code", pending_polls: null })
        const view = signedInWindow({ rechargePollMs: 150 }, { balance: 1 })
        const sheet = openedSheet(view, "rechargeTile", "rechargeSheet")
        verify(view.viewModel.showRecharge)
        const amount = part(view, "amountField")
        compare(amount.text, "100")
        const code = part(view, "rechargeQRCode")
        compare(code.visible, false)
        const button = part(view, "openRechargeButton")
        compare(button.text, "生成付款码")

        // Return is the sheet's default action.
        keyClick(Qt.Key_Return)
        tryCompare(code, "visible", true, 10000)
        compare(button.text, "重新生成付款码")
        // The layout places the code at its next polish.
        tryCompare(code, "width", 220)
        tryCompare(code, "height", 220)
        tryCompare(part(view, "rechargeMessage"), "text", "请使用微信扫一扫完成支付")

        // Drawn without smoothing: nothing but black and white pixels. (Items of a sheet are
        // found in a picture of the whole window.)
        waitForItemPolished(sheet.contentItem)
        waitForRendering(code)
        const image = grabImage(view)
        const origin = code.mapToItem(view, 0, 0)
        const seen = {}
        for (let y = 2; y < code.height - 2; y += 3) {
            for (let x = 2; x < code.width - 2; x += 3)
                seen[image.pixel(Math.round(origin.x) + x, Math.round(origin.y) + y)] = true
        }
        const colours = Object.keys(seen)
        compare(colours.length, 2, "colours: " + colours.join(", "))

        const order = view.viewModel.recharges.rechargeOrderNo
        verify(order !== "")
        compare(Harness.call("POST", "/__test/recharge/settle",
                             { out_trade_no: order, status: "SUCCESS" }).status, 204)
        tryCompare(part(view, "rechargeMessage"), "text", "充值成功，余额已到账", 10000)
        // A paid order's code is not offered for a second payment.
        compare(code.visible, false)
        compare(button.text, "生成付款码")

        mouseClick(part(view, "cancelRechargeButton"))
        tryCompare(sheet, "visible", false)
        compare(view.viewModel.showRecharge, false)
        // The next opening still tells how the last order ended, and offers no code.
        openedSheet(view, "rechargeTile", "rechargeSheet")
        compare(code.visible, false)
        compare(part(view, "rechargeMessage").text, "充值成功，余额已到账")
    }

    // A double click and a held Return while the order is being made open one order, and the
    // button says what it waits for.
    function test_recharge_a_second_press_opens_no_second_order() {
        Harness.call("PUT", "/__test/recharge", { answer: "code", pending_polls: null })
        const view = signedInWindow({ rechargePollMs: 150 })
        openedSheet(view, "rechargeTile", "rechargeSheet")
        Harness.addFault({ path: "/launcher/recharge", delay_ms: 1200, times: 1 })
        Harness.clearRequests()
        const button = part(view, "openRechargeButton")
        mouseDoubleClickSequence(button)
        keyClick(Qt.Key_Return)
        compare(button.text, "正在生成付款码…")
        compare(button.enabled, false)
        keyClick(Qt.Key_Return)
        tryCompare(part(view, "rechargeQRCode"), "visible", true, 10000)
        compare(button.text, "重新生成付款码")
        compare(button.enabled, true)
        wait(300)
        compare(Harness.requestCount("/launcher/recharge"), 1)
    }

    // Opens the recharge sheet and an order whose code stays until something ends it.
    function sheetWithOpenOrder(view) {
        const sheet = openedSheet(view, "rechargeTile", "rechargeSheet")
        mouseClick(part(view, "openRechargeButton"))
        tryCompare(part(view, "rechargeQRCode"), "visible", true, 10000)
        return sheet
    }

    function test_recharge_typing_a_new_amount_takes_the_code_away_data() {
        return [
            { tag: "letters", typed: "abc", message: "请输入有效金额" },
            { tag: "below one fen", typed: "0.001", message: "充值金额不能低于 ¥0.01" },
        ]
    }

    function test_recharge_typing_a_new_amount_takes_the_code_away(data) {
        Harness.call("PUT", "/__test/recharge", { answer: "code", pending_polls: null })
        const view = signedInWindow({ rechargePollMs: 150 })
        sheetWithOpenOrder(view)
        const code = part(view, "rechargeQRCode")
        const amount = part(view, "amountField")
        const message = part(view, "rechargeMessage")

        // The first key already changes the amount the code was made for.
        mouseClick(amount)
        keyClick(Qt.Key_A, Qt.ControlModifier)
        keyClick(data.typed[0])
        compare(code.visible, false)
        compare(message.visible, false)
        compare(part(view, "openRechargeButton").text, "生成付款码")
        for (let i = 1; i < data.typed.length; ++i)
            keyClick(data.typed[i])
        compare(amount.text, data.typed)

        Harness.clearRequests()
        keyClick(Qt.Key_Return)
        compare(message.text, data.message)
        verify(message.visible)
        compare(code.visible, false)
        wait(200)
        compare(Harness.requestCount("/launcher/recharge"), 0)
    }

    // The next account to sign in on this window finds no code it could pay into the last one.
    function test_recharge_sign_out_takes_the_code_away() {
        Harness.call("PUT", "/__test/recharge", { answer: "code", pending_polls: null })
        const view = signedInWindow({ rechargePollMs: 150 })
        const sheet = sheetWithOpenOrder(view)
        mouseClick(part(view, "cancelRechargeButton"))
        tryCompare(sheet, "visible", false)

        mouseClick(part(view, "logoutButton"))
        tryCompare(view.viewModel.session, "loggedIn", false)
        compare(view.viewModel.recharges.rechargeOrderNo, "")
        compare(view.viewModel.recharges.rechargeMessage, "")

        // The last number stays in the field: it is replaced.
        const phoneField = part(view, "phoneField")
        mouseClick(phoneField)
        keyClick(Qt.Key_A, Qt.ControlModifier)
        keyClick(Qt.Key_Backspace)
        compare(phoneField.text, "")
        const phone = freshPhone()
        seed(phone, "secret-pass")
        signIn(view, phone, "secret-pass")
        openedSheet(view, "rechargeTile", "rechargeSheet")
        compare(part(view, "rechargeQRCode").visible, false)
        compare(part(view, "rechargeMessage").visible, false)
        compare(part(view, "openRechargeButton").text, "生成付款码")
    }

    function releaseSettings(extra) {
        const settings = Object.assign({ version: "26.2.0" }, extra)
        compare(Harness.call("PUT", "/__test/desktop-release", settings).status, 200)
    }

    function test_update_sheet_with_a_known_installed_version() {
        releaseSettings({ latest_app_version: "26.3.1", announced_size: 104857599 })
        const view = signedInWindow({ desktopVersion: "26.1.0" })
        const sheet = openedSheet(view, "checkUpdateButton", "updateSheet")
        verify(view.viewModel.installer.showDesktopUpdate)
        compare(part(view, "releaseVersion").text, "安装包版本：26.2.0")
        verify(part(view, "installedVersion").visible)
        compare(part(view, "installedVersion").text, "你当前安装：26.1.0")
        verify(part(view, "latestVersion").visible)
        compare(part(view, "latestVersion").text, "官方最新：26.3.1")
        verify(part(view, "releaseSize").visible)
        compare(part(view, "releaseSize").text, "约 99 MB，会保存到“下载”文件夹")

        mouseClick(part(view, "skipUpdateButton"))
        tryCompare(sheet, "visible", false)
        compare(view.viewModel.installer.showDesktopUpdate, false)
        compare(view.viewModel.installer.pendingDesktopUpdate, undefined)
        tryCompare(view.viewModel.statusLine, "text", "已跳过更新，继续使用当前版本")
    }

    function test_update_sheet_without_an_installed_version() {
        releaseSettings({ latest_app_version: "", announced_size: 1000 })
        const view = signedInWindow({ desktopVersion: "" })
        const sheet = openedSheet(view, "checkUpdateButton", "updateSheet")
        compare(part(view, "releaseVersion").text, "安装包版本：26.2.0")
        compare(part(view, "installedVersion").visible, false)
        compare(part(view, "latestVersion").visible, false)
        compare(part(view, "releaseSize").text, "约 0 MB，会保存到“下载”文件夹")

        // Return downloads: the sheet closes and the release is fetched again.
        Harness.clearRequests()
        keyClick(Qt.Key_Return)
        tryCompare(sheet, "visible", false)
        compare(view.viewModel.installer.showDesktopUpdate, false)
        tryVerify(() => Harness.requestCount("/launcher/desktop-release") === 1, 10000)
    }

    function test_native_switch_alert_with_a_chatgpt_login() {
        const view = signedInWindow({ codexConfig: gatewayConfig, authJson: chatGPTLogin })
        const alert = openedSheet(view, "nativeSwitchButton", "nativeSwitchAlert")
        verify(view.showNativeSwitchConfirmation)
        compare(part(view, "nativeSwitchMessage").text,
                "Codex 会重新打开以应用新线路，正在进行的任务会被中断。你的 ChatGPT 登录信息不会被删除，随时可以切回 Corvane 线路。")
        const statusBefore = view.viewModel.statusLine.text

        mouseClick(part(view, "cancelNativeSwitchButton"))
        tryCompare(alert, "visible", false)
        compare(view.showNativeSwitchConfirmation, false)
        wait(100)
        compare(view.viewModel.codex.useNativeCodex, false)
        compare(view.viewModel.codex.switchingCodexMode, false)
        compare(view.viewModel.statusLine.text, statusBefore)
    }

    // The user's own `codex login --with-api-key` stays: the alert says Codex keeps using it.
    function test_native_switch_alert_with_an_api_key_login() {
        const view = signedInWindow({ codexConfig: gatewayConfig, authJson: apiKeyLogin })
        openedSheet(view, "nativeSwitchButton", "nativeSwitchAlert")
        compare(part(view, "nativeSwitchMessage").text,
                "当前是 API Key 登录，不是账号登录。切换后 Codex 会重新打开，并继续用这个 API Key，不用重新登录；正在进行的任务会被中断。随时可以切回 Corvane 线路。")
    }

    SignalSpy {
        id: switchingSpy
        signalName: "switchingCodexModeChanged"
    }

    function test_native_switch_alert_without_a_chatgpt_login() {
        const view = signedInWindow({ codexConfig: gatewayConfig })
        const alert = openedSheet(view, "nativeSwitchButton", "nativeSwitchAlert")
        compare(part(view, "nativeSwitchMessage").text,
                "你当前没有登录 ChatGPT 账号。切换后 Codex 会重新打开，并请你先登录 ChatGPT 账号才能使用；正在进行的任务会被中断。随时可以切回 Corvane 线路。")

        switchingSpy.clear()
        switchingSpy.target = view.viewModel.codex
        mouseClick(part(view, "confirmNativeSwitchButton"))
        tryCompare(alert, "visible", false)
        compare(view.showNativeSwitchConfirmation, false)
        // The switch started.
        verify(switchingSpy.count >= 1)
        tryCompare(view.viewModel.codex, "switchingCodexMode", false, 20000)
        switchingSpy.target = null
    }
}
