import QtQuick
import QtQuick.Controls
import Corvane

// A modal sheet over the window, shown while `presented` is true. Closing it in any way (its
// buttons, Escape) emits dismissed(), whose handler clears the flag that presented it.
// A Dialog rather than a plain Popup for its `title`: not drawn (each sheet draws its own
// heading), it is the name screen readers give the sheet.
Dialog {
    id: sheet

    property bool presented: false

    signal dismissed()

    parent: Overlay.overlay
    header: null
    footer: null
    anchors.centerIn: parent
    modal: true
    dim: true
    focus: true
    closePolicy: Popup.CloseOnEscape

    Overlay.modal: Rectangle {
        color: Qt.rgba(0, 0, 0, Theme.dark ? 0.45 : 0.22)
    }

    background: Rectangle {
        color: Theme.windowBackground
        radius: 12
        border.width: 1
        border.color: Theme.separator
    }

    onPresentedChanged: presented ? open() : close()
    onClosed: {
        if (presented)
            dismissed()
    }
    Component.onCompleted: {
        if (presented)
            open()
    }
}
