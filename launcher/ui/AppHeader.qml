import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// The header: the product tile and title, the status line, and the refresh control while signed
// in, always at the right end.
RowLayout {
    id: header

    required property AccountSession session
    required property StatusLine statusLine
    required property Billing billing

    spacing: 14

    Rectangle {
        implicitWidth: 44
        implicitHeight: 44
        radius: 12
        color: Theme.accent

        Symbol {
            anchors.centerIn: parent
            name: "sparkles"
            size: Theme.title2Size
            color: "white"
            font.bold: true
        }
    }

    ColumnLayout {
        spacing: 2

        Label {
            textFormat: Text.PlainText
            text: "Corvane"
            font.pixelSize: 30
            font.bold: true
        }
        Label {
            textFormat: Text.PlainText
            text: "简单、稳定的 Codex 启动器"
            font.pixelSize: Theme.bodySize
            color: Theme.secondaryText
        }
    }

    // The status takes the room between the title and the refresh control and wraps inside it,
    // so a long text is read whole and the control never moves as the text changes.
    Item {
        objectName: "statusArea"
        Layout.fillWidth: true
        Layout.minimumWidth: 160
        Layout.preferredHeight: statusCapsule.height

        StatusCapsule {
            id: statusCapsule
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, parent.width)
            text: header.statusLine.text
            kind: header.statusLine.kind
        }
    }

    PushButton {
        id: refreshButton
        objectName: "refreshButton"

        readonly property bool refreshing: header.billing.refreshingBalance

        visible: header.session.loggedIn
        enabled: !refreshing
        text: "刷新"
        Accessible.name: "刷新余额和账单"
        ToolTip.text: "刷新余额、今日与本月消费、账单"
        ToolTip.visible: hovered
        ToolTip.delay: 600

        contentItem: Item {
            implicitWidth: refreshLabel.implicitWidth
            implicitHeight: refreshLabel.implicitHeight

            RowLayout {
                id: refreshLabel
                anchors.centerIn: parent
                spacing: 6
                // Hidden by opacity, so the button keeps its width while the spinner turns.
                opacity: refreshButton.refreshing ? 0 : 1

                Symbol {
                    name: "arrow.clockwise"
                    color: Theme.primaryText
                }
                Label {
                    textFormat: Text.PlainText
                    text: refreshButton.text
                    font.pixelSize: Theme.bodySize
                    color: Theme.primaryText
                }
            }

            Spinner {
                objectName: "refreshSpinner"
                anchors.centerIn: parent
                visible: refreshButton.refreshing
                color: Theme.primaryText
            }
        }

        onClicked: header.billing.refreshAll()
    }
}
