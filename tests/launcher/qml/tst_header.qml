import QtQuick
import QtTest
import Corvane
import CorvaneTest

WindowTestCase {
    name: "HeaderAndFooter"

    function test_refresh_control_turns_into_a_spinner() {
        const view = signedInWindow()
        const button = part(view, "refreshButton")
        const spinner = part(view, "refreshSpinner")
        verify(button.visible)
        compare(button.enabled, true)
        compare(spinner.visible, false)

        // Both requests for the account (the balance and the full refresh) answer late.
        Harness.addFault({ path: "/launcher/me", delay_ms: 1500, times: 2 })
        mouseClick(button)
        tryCompare(spinner, "visible", true)
        verify(spinner.running)
        compare(button.enabled, false)
        compare(view.viewModel.billing.refreshingBalance, true)

        tryCompare(view.viewModel.billing, "refreshingBalance", false, 10000)
        compare(spinner.visible, false)
        compare(button.enabled, true)
    }

    function test_status_capsule_colour_follows_the_session() {
        const phone = freshPhone()
        seed(phone, "secret-pass")
        const view = makeWindow()
        const text = part(view, "statusText")
        compareColour(text.color, Theme.secondaryText)
        compare(text.text, "未连接")

        signIn(view, phone, "secret-pass")
        compare(view.viewModel.statusLine.kind, "success")
        compareColour(text.color, Theme.green)
        compare(text.text, view.viewModel.statusLine.text)

        mouseClick(part(view, "logoutButton"))
        tryCompare(view.viewModel.session, "loggedIn", false)
        compare(view.viewModel.statusLine.kind, "neutral")
        compareColour(text.color, Theme.secondaryText)
        // The number stays in the field after signing out.
        verify(part(view, "loginScreen").visible)
        compare(part(view, "phoneField").text, phone)
    }

    // A failure is never drawn as a success: every kind has its colour and mark, signed in or not.
    function test_status_kinds_data() {
        return [
            { tag: "neutral", kind: "neutral", colour: Theme.secondaryText, symbol: false, spin: false },
            { tag: "progress", kind: "progress", colour: Theme.blue, symbol: false, spin: true },
            { tag: "success", kind: "success", colour: Theme.green, symbol: true, spin: false },
            { tag: "warning", kind: "warning", colour: Theme.orange, symbol: true, spin: false },
            { tag: "error", kind: "error", colour: Theme.red, symbol: true, spin: false }
        ]
    }

    function test_status_kinds(data) {
        const view = signedInWindow()
        Harness.showStatus(view.viewModel, data.kind, "刷新失败，无法连接服务：连接被拒绝")
        compare(view.viewModel.statusLine.kind, data.kind)
        compareColour(part(view, "statusText").color, data.colour)
        compare(part(view, "statusSymbol").visible, data.symbol)
        compare(part(view, "statusSpinner").visible, data.spin)
    }

    // At the window's minimum size a long status wraps and is read whole, without hovering;
    // the refresh control stays where it was.
    function test_long_status_is_never_cut_at_the_minimum_size() {
        const view = signedInWindow()
        view.width = 960
        view.height = 640
        const button = part(view, "refreshButton")
        Harness.showStatus(view.viewModel, "success", "已更新")
        waitForRendering(view)
        const place = button.mapToItem(view, 0, 0)

        const longText = "桌面端启动失败，已自动恢复原配置：未找到桌面端，请先下载安装 Codex Desktop，"
                   + "或在终端运行 codex（安装命令：npm install -g @openai/codex），然后再试一次"
        for (const kind of ["progress", "warning", "error"]) {
            Harness.showStatus(view.viewModel, kind, longText)
            waitForRendering(view)
            const text = part(view, "statusText")
            compare(text.text, longText)
            verify(text.lineCount > 1, "the long text wraps")
            compare(text.truncated, false)
            const capsule = part(view, "statusCapsule")
            const corner = capsule.mapToItem(view, capsule.width, capsule.height)
            verify(corner.x <= view.width && corner.y <= view.height, "the capsule is in the window")
            verify(capsule.height >= text.contentHeight, "the capsule holds every line")
            const now = button.mapToItem(view, 0, 0)
            compare(now.x, place.x, "the refresh control does not move")
        }
        compare(truncatedTexts(view), [], "texts cut short at the minimum size")
    }

    function test_copy_wechat_id_from_footer_and_account_card() {
        const view = signedInWindow()
        const contact = part(view, "supportContact")
        compare(contact.text, "联系作者：" + Branding.authorName + " · 微信 " + Branding.authorWeChat)

        mouseClick(part(view, "copyWeChatButton"))
        tryCompare(view.viewModel.statusLine, "text", "微信号已复制")
        compare(Clipboard.plainText(), Branding.authorWeChat)

        Clipboard.copyWeChatID("something-else", null)
        compare(Clipboard.plainText(), "something-else")
        mouseClick(part(view, "accountCopyButton"))
        compare(Clipboard.plainText(), Branding.authorWeChat)
        compare(view.viewModel.statusLine.text, "微信号已复制")
    }
}
