import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// The support contact under every screen, with a button that copies the WeChat ID.
RowLayout {
    id: footer

    property string authorName
    property string authorWeChat

    signal copyRequested()

    spacing: 8

    Label {
        objectName: "supportContact"
        textFormat: Text.PlainText
        text: "联系作者：" + footer.authorName + " · 微信 " + footer.authorWeChat
        font.pixelSize: Theme.bodySize
        color: Theme.secondaryText
    }
    LinkButton {
        objectName: "copyWeChatButton"
        text: "复制微信号"
        onClicked: footer.copyRequested()
    }
    Item {
        Layout.fillWidth: true
    }
}
