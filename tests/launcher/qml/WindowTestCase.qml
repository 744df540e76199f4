import QtQuick
import QtTest
import Corvane
import CorvaneTest

// A test case that builds the real window content on a fresh state object wired to devgateway,
// with helpers to reach its parts and to sign in the way a user does.
TestCase {
    id: testCase

    width: 1120
    height: 840
    // The window content is made inside the test case, which is hidden unless told otherwise.
    visible: true
    when: windowShown

    property int phoneSerial: 0

    Component {
        id: contentComponent
        ContentView {
            width: testCase.width
            height: testCase.height
        }
    }

    // A state object (see Harness.createViewModel for the options) and the window content on it.
    function makeWindow(options) {
        verify(Harness.failure === "", Harness.failure)
        const model = Harness.createViewModel(options ?? {})
        const view = createTemporaryObject(contentComponent, testCase, { viewModel: model })
        verify(view, "the window content was made")
        return view
    }

    // The same, at `width` × `height` (the window's minimum, a small screen …).
    function makeWindowOfSize(options, width, height) {
        const view = makeWindow(options)
        view.width = width
        view.height = height
        return view
    }

    // Every visible text item under `item` whose text is cut short.
    function truncatedTexts(item) {
        let found = []
        if (!item.visible)
            return found
        if (item.truncated === true)
            found.push((item.objectName || "unnamed text") + ": " + item.text)
        const children = item.children ?? []
        for (let i = 0; i < children.length; ++i)
            found = found.concat(truncatedTexts(children[i]))
        return found
    }

    function part(view, name) {
        const item = findChild(view, name)
        verify(item, "the window has " + name)
        return item
    }

    // A mainland number no other test has used in this run.
    function freshPhone() {
        phoneSerial += 1
        const tail = String(Date.now() % 10000000 * 10 + phoneSerial % 10).padStart(8, "0").slice(-8)
        return "139" + tail
    }

    // Types `text` into `field` one key at a time, as a user does.
    function typeInto(field, text) {
        mouseClick(field)
        verify(field.activeFocus, "the field has the focus")
        for (let i = 0; i < text.length; ++i)
            keyClick(text[i])
    }

    // Registers `phone` with `password` on devgateway; extra members (balance, items, today, …)
    // come from `extra`.
    function seed(phone, password, extra) {
        const account = Object.assign({ account: phone, password: password }, extra ?? {})
        Harness.seedAccount(account)
    }

    // Signs in through the login form, then waits for the dashboard.
    function signIn(view, phone, password) {
        typeInto(part(view, "phoneField"), phone)
        tryCompare(view.viewModel.session, "accountExists", true, 10000)
        typeInto(part(view, "passwordField"), password)
        const submit = part(view, "submitButton")
        tryCompare(submit, "enabled", true)
        mouseClick(submit)
        tryCompare(view.viewModel.session, "loggedIn", true, 10000)
        tryCompare(part(view, "dashboardScroll"), "visible", true)
    }

    // A seeded account signed in on a new window.
    function signedInWindow(options, extra) {
        const phone = freshPhone()
        seed(phone, "secret-pass", extra)
        const view = makeWindow(options)
        signIn(view, phone, "secret-pass")
        return view
    }

    // Colours as the items keep them (eight bits a channel).
    function compareColour(actual, expected, message) {
        compare(String(actual), String(Qt.color(String(expected))), message)
    }

    function cleanup() {
        Harness.clearFaults()
    }
}
