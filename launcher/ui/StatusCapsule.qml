import QtQuick
import QtQuick.Controls
import Corvane

// The status line on a capsule, coloured and marked by what it says: a spinner while work runs,
// green with a check for success, orange with a triangle for a warning, red for a failure, grey
// for a plain fact. Long texts wrap inside the width it is given; nothing is cut short.
Rectangle {
    id: capsule

    property alias text: statusText.text
    // "neutral", "progress", "success", "warning" or "error".
    property string kind: "neutral"

    readonly property color tone: kind === "success" ? Theme.green
                                : kind === "warning" ? Theme.orange
                                : kind === "error" ? Theme.red
                                : kind === "progress" ? Theme.blue
                                : Theme.secondaryText
    readonly property string symbolName: kind === "success" ? "checkmark.circle.fill"
                                       : kind === "warning" ? "exclamationmark.triangle.fill"
                                       : kind === "error" ? "exclamationmark.circle"
                                       : ""
    readonly property real markWidth: kind === "progress" || symbolName !== "" ? 18 + 8 : 0
    readonly property real horizontalPadding: 14
    readonly property real verticalPadding: 8

    objectName: "statusCapsule"
    // Measured apart from the wrapping label, whose own width follows the capsule's.
    implicitWidth: Math.ceil(naturalWidth.advanceWidth) + 1 + markWidth + 2 * horizontalPadding
    implicitHeight: Math.max(statusText.implicitHeight, 18) + 2 * verticalPadding
    radius: Math.min(height / 2, 16)
    color: kind === "neutral" ? Theme.withAlpha(Theme.grey, 0.10) : Theme.withAlpha(tone, 0.12)

    Accessible.role: Accessible.StaticText
    Accessible.name: statusText.text
    Accessible.description: kind === "error" ? "错误"
                          : kind === "warning" ? "提示"
                          : kind === "success" ? "完成"
                          : kind === "progress" ? "进行中"
                          : ""

    TextMetrics {
        id: naturalWidth
        font: statusText.font
        text: statusText.text
    }

    Spinner {
        objectName: "statusSpinner"
        anchors.left: parent.left
        anchors.leftMargin: capsule.horizontalPadding
        anchors.top: parent.top
        anchors.topMargin: capsule.verticalPadding
        visible: capsule.kind === "progress"
        color: capsule.tone
        busyText: capsule.text
    }

    Symbol {
        objectName: "statusSymbol"
        anchors.left: parent.left
        anchors.leftMargin: capsule.horizontalPadding
        anchors.top: parent.top
        anchors.topMargin: capsule.verticalPadding
        visible: capsule.symbolName !== ""
        name: capsule.symbolName
        color: capsule.tone
        Accessible.ignored: true
    }

    Label {
        id: statusText
        objectName: "statusText"
        textFormat: Text.PlainText
        x: capsule.horizontalPadding + capsule.markWidth
        y: capsule.verticalPadding
        width: capsule.width - x - capsule.horizontalPadding
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.Wrap
        font.pixelSize: Theme.bodySize
        font.weight: Font.Medium
        color: capsule.tone
        Accessible.ignored: true
    }
}
