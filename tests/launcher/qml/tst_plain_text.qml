import QtQuick
import QtTest
import Corvane
import CorvaneTest

// Text from the service or the helper is shown as it is: markup in it is never interpreted, so
// an image tag cannot make the window fetch anything.
WindowTestCase {
    name: "PlainText"

    // Every text item under `item` whose format is not plain text, as "objectName: text". A text
    // field's placeholder (a literal of the window, never service text) is left out.
    function richTextItems(item) {
        let found = []
        const placeholder = item.parent && item.parent.placeholderText !== undefined
                            && item.text === item.parent.placeholderText
        if (item.textFormat !== undefined && item.textFormat !== Text.PlainText && !placeholder)
            found.push((item.objectName || "?") + ": " + item.text)
        for (let i = 0; i < item.children.length; ++i)
            found = found.concat(richTextItems(item.children[i]))
        return found
    }

    function test_markup_in_a_service_detail_is_shown_literally() {
        const pixel = "/launcher/pixel.png"
        const detail = "<img src=\"" + Harness.baseURL + pixel + "\"><b>维护中</b>"
        Harness.addFault({ path: "/launcher/account-status", status: 503, body: { detail: detail } })
        Harness.clearRequests()
        const view = makeWindow()
        typeInto(part(view, "phoneField"), freshPhone())
        const text = part(view, "statusText")
        tryCompare(view.viewModel.statusLine, "text", detail, 10000)
        compare(text.text, detail)
        compare(text.textFormat, Text.PlainText)
        // The tag's characters are on screen: wider than the bare word would be.
        verify(text.implicitWidth > 200, "the markup is shown as characters: " + text.implicitWidth)
        wait(500)
        compare(Harness.requestCount(pixel), 0)
    }

    function test_every_text_of_the_window_is_plain() {
        const view = signedInWindow({}, { items: [{ model: "<i>gpt</i>", actual_cost_cny: 1 }] })
        compare(richTextItems(view), [])
        // The sheets are popups: their items live in the window's overlay.
        view.viewModel.showBills = true
        wait(300)
        compare(richTextItems(view.Window.contentItem), [])
        view.viewModel.showBills = false
        view.viewModel.showRecharge = true
        wait(300)
        compare(richTextItems(view.Window.contentItem), [])
    }
}
