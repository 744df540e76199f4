import QtQuick
import QtTest
import Corvane
import CorvaneTest

WindowTestCase {
    name: "LoginScreen"

    function test_untouched_form_cannot_be_submitted() {
        const view = makeWindow()
        const submit = part(view, "submitButton")
        compare(submit.text, "登录")
        compare(submit.enabled, false)
        compare(submit.opacity, 0.45)
        compare(part(view, "formHeading").text, "登录账号")
        compare(part(view, "accountHint").visible, false)
        compare(part(view, "refreshButton").visible, false)

        Harness.clearRequests()
        mouseClick(part(view, "passwordField"))
        keyClick(Qt.Key_Return)
        wait(200)
        compare(Harness.requestCount("/launcher/login"), 0)
        compare(Harness.requestCount("/launcher/register"), 0)
        compare(view.viewModel.statusLine.text, "未连接")
    }

    function test_digit_by_digit_checks_once_at_the_eleventh_digit() {
        const view = makeWindow()
        const phone = freshPhone()
        const field = part(view, "phoneField")
        const checkingRow = part(view, "checkingRow")
        // A slow answer keeps the check running long enough to be seen.
        Harness.addFault({ path: "/launcher/account-status", delay_ms: 1500, times: 1 })
        Harness.clearRequests()

        typeInto(field, phone.slice(0, 10))
        compare(view.viewModel.session.account, phone.slice(0, 10))
        wait(100)
        compare(Harness.requestCount("/launcher/account-status"), 0)
        compare(checkingRow.visible, false)

        keyClick(phone[10])
        compare(view.viewModel.session.account, phone)
        tryCompare(checkingRow, "visible", true)
        verify(part(view, "checkingSpinner").running)
        compare(part(view, "submitButton").enabled, false)
        compare(part(view, "accountHint").visible, false)
        tryCompare(checkingRow, "visible", false, 10000)
        compare(Harness.requestCount("/launcher/account-status"), 1)
        compare(part(view, "formHeading").text, "创建账号")
    }

    function test_new_number_turns_the_form_into_registration() {
        const view = makeWindow()
        typeInto(part(view, "phoneField"), freshPhone())
        tryCompare(view.viewModel.session, "accountExists", false, 10000)

        compare(part(view, "formHeading").text, "创建账号")
        const hint = part(view, "accountHint")
        verify(hint.visible)
        compare(hint.text, "这是新手机号，注册即赠送 ¥0.20 额度")
        compareColour(hint.color, Theme.green)
        const submit = part(view, "submitButton")
        compare(submit.text, "注册并开始使用")
        compareColour(part(view, "submitFace").color, Theme.greenFill)
        compare(submit.enabled, true)
        compare(submit.opacity, 1)
    }

    function test_registered_number_asks_for_the_password() {
        const phone = freshPhone()
        seed(phone, "secret-pass")
        const view = makeWindow()
        typeInto(part(view, "phoneField"), phone)
        tryCompare(view.viewModel.session, "accountExists", true, 10000)

        compare(part(view, "formHeading").text, "登录账号")
        const hint = part(view, "accountHint")
        compare(hint.text, "该手机号已注册，请输入密码登录")
        compareColour(hint.color, Theme.secondaryText)
        compare(part(view, "submitButton").text, "登录")
        compareColour(part(view, "submitFace").color, Theme.accent)
    }

    function test_failed_check_leaves_the_form_undecided() {
        const view = makeWindow()
        Harness.addFault({ path: "/launcher/account-status", status: 500,
                           body: { detail: "维护中" } })
        typeInto(part(view, "phoneField"), freshPhone())
        tryCompare(view.viewModel.statusLine, "text", "维护中", 10000)
        compare(part(view, "accountHint").visible, false)
        compare(part(view, "checkingRow").visible, false)
        compare(part(view, "submitButton").enabled, false)
    }

    function test_registration_by_keyboard_lands_on_the_dashboard() {
        const view = makeWindow()
        const phone = freshPhone()
        typeInto(part(view, "phoneField"), phone)
        tryCompare(view.viewModel.session, "accountExists", false, 10000)
        // Tab goes on to the password field; Return submits.
        keyClick(Qt.Key_Tab)
        verify(part(view, "passwordField").activeFocus)
        for (const c of "new-pass-1")
            keyClick(c)
        keyClick(Qt.Key_Return)

        tryCompare(view.viewModel.session, "loggedIn", true, 10000)
        compare(part(view, "loginScreen").visible, false)
        verify(part(view, "dashboardScroll").visible)
        compare(part(view, "accountName").text, phone)
        compare(Harness.call("GET", "/__test/accounts/" + phone).status, 200)
        verify(part(view, "refreshButton").visible)
    }

    // A double click and a Return while the registration is on its way register once; no
    // refusal of a second request follows the success on the status line.
    function test_a_second_press_sends_no_second_registration() {
        const view = makeWindow()
        const phone = freshPhone()
        typeInto(part(view, "phoneField"), phone)
        tryCompare(view.viewModel.session, "accountExists", false, 10000)
        typeInto(part(view, "passwordField"), "new-pass-1")
        Harness.addFault({ path: "/launcher/register", delay_ms: 1200, times: 1 })
        Harness.clearRequests()
        const submit = part(view, "submitButton")
        mouseDoubleClickSequence(submit)
        keyClick(Qt.Key_Return)
        verify(view.viewModel.session.signingIn)
        compare(submit.enabled, false)
        tryCompare(view.viewModel.session, "loggedIn", true, 10000)
        compare(view.viewModel.session.signingIn, false)
        wait(500)
        compare(Harness.requestCount("/launcher/register"), 1)
        compare(view.viewModel.statusLine.kind, "success")
    }

    function test_trial_row_fills_in_and_checks_again() {
        const demo = { trialPhone: "13700137000", trialPassword: "demo-pass-1" }
        // Only a trial build that names a demo account offers one.
        compare(part(makeWindow(Object.assign({ trial: false }, demo)), "trialRow").visible, false)
        compare(part(makeWindow({ trial: true }), "trialRow").visible, false)
        compare(part(makeWindow({ trial: true, trialPhone: "13700137000" }), "trialRow").visible,
                false)

        seed(demo.trialPhone, demo.trialPassword)
        const view = makeWindow(Object.assign({ trial: true }, demo))
        const row = part(view, "trialRow")
        verify(row.visible)
        compare(part(view, "trialAccountText").text, "试用：13700137000 / demo-pass-1")
        Harness.clearRequests()
        const fill = part(view, "fillTrialButton")
        mouseClick(fill)
        compare(part(view, "phoneField").text, demo.trialPhone)
        const password = part(view, "passwordField")
        compare(password.getText(0, password.length), demo.trialPassword)
        // Its "text", which the accessibility bridge hands out, is one bullet per character.
        compare(password.text, "•".repeat(demo.trialPassword.length))
        tryCompare(view.viewModel.session, "accountExists", true, 10000)
        // The same number again is checked again.
        mouseClick(fill)
        tryCompare(view.viewModel.session, "checkingAccount", false, 10000)
        tryVerify(() => Harness.requestCount("/launcher/account-status") === 2, 10000)
    }

    // The service unreachable while the number is checked: the status line says so, sign-in
    // stays off, and the form offers a retry, which (the service back) readies the form.
    function test_unreachable_service_offers_a_retry() {
        const phone = freshPhone()
        seed(phone, "secret-pass")
        const view = makeWindow()
        const retryRow = part(view, "retryRow")
        compare(retryRow.visible, false)
        Harness.addFault({ path: "/launcher/account-status", drop: true })
        typeInto(part(view, "phoneField"), phone)
        tryCompare(retryRow, "visible", true, 10000)
        verify(view.viewModel.statusLine.text.startsWith("无法连接服务"),
               view.viewModel.statusLine.text)
        compare(view.viewModel.statusLine.kind, "error")
        const submit = part(view, "submitButton")
        compare(submit.enabled, false)

        Harness.clearFaults()
        mouseClick(part(view, "retryButton"))
        tryCompare(view.viewModel.session, "accountExists", true, 10000)
        compare(retryRow.visible, false)
        typeInto(part(view, "passwordField"), "secret-pass")
        tryCompare(submit, "enabled", true)
        mouseClick(submit)
        tryCompare(view.viewModel.session, "loggedIn", true, 10000)
    }

    // At the window's minimum size, on a 1366×768 screen and at the ideal size, the sign-in
    // button is in view without scrolling, a trial build's demo row and the account hint shown.
    function test_sign_in_button_in_view_data() {
        return [
            { tag: "minimum", width: 960, height: 640 },
            { tag: "1366x768 screen", width: 1350, height: 688 },
            { tag: "ideal", width: 1120, height: 840 }
        ]
    }

    function test_sign_in_button_in_view(data) {
        const demo = { trial: true, trialPhone: freshPhone(), trialPassword: "demo-pass-1" }
        seed(demo.trialPhone, demo.trialPassword)
        const view = makeWindowOfSize(demo, data.width, data.height)
        mouseClick(part(view, "fillTrialButton"))
        tryCompare(view.viewModel.session, "accountExists", true, 10000)
        const scroll = part(view, "loginScroll")
        const submit = part(view, "submitButton")
        tryCompare(submit, "enabled", true)
        waitForRendering(view)
        compare(scroll.contentY, 0)
        verify(part(view, "accountHint").visible)
        verify(part(view, "trialRow").visible)
        const place = submit.mapToItem(scroll, 0, 0)
        verify(place.y >= 0 && place.y + submit.height <= scroll.height,
               "the button at " + place.y + "+" + submit.height + " in " + scroll.height)
        // The feature tiles give way first, only where the screen does not fit.
        compare(part(view, "featureTiles").visible, data.tag === "ideal")
        compare(truncatedTexts(view), [], "texts cut short")
    }
}
