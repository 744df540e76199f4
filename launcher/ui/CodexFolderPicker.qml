import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// The folder Codex starts in, and a way to choose another: the path is typed or pasted ("~/…"
// works), and a folder that is not there is refused with the reason.
ColumnLayout {
    id: picker

    required property CodexFolder folder

    property bool editing: false

    objectName: "codexFolderPicker"
    spacing: 6

    function startEditing() {
        pathField.text = picker.folder.shownPath
        picker.editing = true
        pathField.forceActiveFocus()
        pathField.selectAll()
    }

    function apply() {
        if (picker.folder.choose(pathField.text))
            picker.editing = false
        else
            pathField.forceActiveFocus()
    }

    function cancel() {
        picker.folder.clearProblem()
        picker.editing = false
    }

    RowLayout {
        Layout.fillWidth: true
        visible: !picker.editing
        spacing: 6

        Symbol {
            name: "folder"
            color: Theme.secondaryText
        }
        Label {
            objectName: "codexFolderPath"
            textFormat: Text.PlainText
            Layout.fillWidth: true
            text: "工作文件夹：" + picker.folder.shownPath
            Accessible.name: "Codex 工作文件夹 " + picker.folder.shownPath
            font.pixelSize: Theme.calloutSize
            color: Theme.secondaryText
            elide: Text.ElideMiddle
        }
        PushButton {
            objectName: "changeCodexFolderButton"
            flat: true
            text: "更改"
            Accessible.name: "更改 Codex 工作文件夹"
            onClicked: picker.startEditing()
        }
    }

    RowLayout {
        Layout.fillWidth: true
        visible: picker.editing
        spacing: 6

        RoundedField {
            id: pathField
            objectName: "codexFolderField"
            Layout.fillWidth: true
            font.pixelSize: Theme.bodySize
            topPadding: 6
            bottomPadding: 6
            placeholderText: "Codex 工作文件夹，例如 ~/projects/demo"
            onAccepted: picker.apply()
            Keys.onEscapePressed: picker.cancel()
        }
        PushButton {
            objectName: "applyCodexFolderButton"
            prominent: true
            text: "使用"
            onClicked: picker.apply()
        }
        PushButton {
            objectName: "cancelCodexFolderButton"
            text: "取消"
            onClicked: picker.cancel()
        }
    }

    Label {
        objectName: "codexFolderProblem"
        textFormat: Text.PlainText
        Layout.fillWidth: true
        visible: picker.editing && picker.folder.problem !== ""
        text: picker.folder.problem
        font.pixelSize: Theme.calloutSize
        color: Theme.red
        wrapMode: Text.Wrap
    }
}
