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
        compare(view.viewModel.refreshingBalance, true)

        tryCompare(view.viewModel, "refreshingBalance", false, 10000)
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
        compareColour(text.color, Theme.green)
        compare(text.text, view.viewModel.status)

        mouseClick(part(view, "logoutButton"))
        tryCompare(view.viewModel, "loggedIn", false)
        compareColour(text.color, Theme.secondaryText)
        // The number stays in the field after signing out.
        verify(part(view, "loginScreen").visible)
        compare(part(view, "phoneField").text, phone)
    }

    function test_copy_wechat_id_from_footer_and_account_card() {
        const view = signedInWindow()
        const contact = part(view, "supportContact")
        compare(contact.text, "联系作者：" + Branding.authorName + " · 微信 " + Branding.authorWeChat)

        mouseClick(part(view, "copyWeChatButton"))
        tryCompare(view.viewModel, "status", "微信号已复制")
        compare(Clipboard.plainText(), Branding.authorWeChat)

        Clipboard.copyWeChatID("something-else", null)
        compare(Clipboard.plainText(), "something-else")
        mouseClick(part(view, "accountCopyButton"))
        compare(Clipboard.plainText(), Branding.authorWeChat)
        compare(view.viewModel.status, "微信号已复制")
    }
}
