import QtQuick
import QtQuick.Controls
import Corvane

// The launcher's one window. Its content, sheets and alert are ContentView.
ApplicationWindow {
    id: window

    required property LauncherViewModel viewModel

    width: 1120
    height: 840
    minimumWidth: 1040
    minimumHeight: 780
    visible: true
    title: "Corvane"
    color: Theme.windowBackground

    ContentView {
        anchors.fill: parent
        viewModel: window.viewModel
    }
}
