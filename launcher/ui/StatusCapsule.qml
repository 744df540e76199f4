import QtQuick
import QtQuick.Controls
import Corvane

// The status line on a capsule: green while signed in, secondary on grey otherwise.
Rectangle {
    id: capsule

    property alias text: statusText.text
    property bool signedIn: false

    objectName: "statusCapsule"
    implicitWidth: statusText.implicitWidth + 28
    implicitHeight: statusText.implicitHeight + 16
    radius: height / 2
    color: signedIn ? Theme.withAlpha(Theme.green, 0.10) : Theme.withAlpha(Theme.grey, 0.10)

    Label {
        id: statusText
        objectName: "statusText"
        textFormat: Text.PlainText
        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        anchors.topMargin: 8
        anchors.bottomMargin: 8
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        font.pixelSize: Theme.bodySize
        font.weight: Font.Medium
        color: capsule.signedIn ? Theme.green : Theme.secondaryText
    }

    HoverHandler {
        id: hover
    }
    // The whole status when the capsule cuts it short; as plain text like the capsule itself.
    ToolTip {
        objectName: "statusToolTip"
        visible: hover.hovered && statusText.truncated
        text: statusText.text
        contentItem: Label {
            textFormat: Text.PlainText
            text: statusText.text
            wrapMode: Text.Wrap
        }
    }
}
