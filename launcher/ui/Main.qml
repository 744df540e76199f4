import QtQuick
import QtQuick.Controls
import Corvane

// The launcher's one window. Its content, sheets and alert are ContentView.
ApplicationWindow {
    id: window

    required property LauncherViewModel viewModel
    readonly property alias content: contentView

    // Ideally 1120×840; on a smaller screen (1366×768 with a panel or a taskbar) as much as its free
    // area holds with the title bar, at least the minimum. Worked out once, at the start.
    readonly property size firstSize: WindowSizing.firstSize(Qt.size(1120, 840),
                                                             Qt.size(minimumWidth, minimumHeight))
    width: firstSize.width
    height: firstSize.height
    // At the minimum the primary action of each screen stays in view: the login form drops its
    // feature tiles, the dashboard keeps its command row under the cards, which scroll.
    minimumWidth: 960
    minimumHeight: 640
    visible: true
    title: "Corvane"
    color: Theme.windowBackground
    font.pixelSize: Theme.bodySize

    // The controls take their colours from the system palette, light or dark, as the rest of the
    // window does.
    palette.window: Theme.palette.window
    palette.windowText: Theme.palette.windowText
    palette.base: Theme.palette.base
    palette.alternateBase: Theme.palette.alternateBase
    palette.text: Theme.palette.text
    palette.button: Theme.palette.button
    palette.buttonText: Theme.palette.buttonText
    palette.highlight: Theme.palette.highlight
    palette.highlightedText: Theme.palette.highlightedText
    palette.light: Theme.palette.light
    palette.midlight: Theme.palette.midlight
    palette.mid: Theme.palette.mid
    palette.dark: Theme.palette.dark
    palette.shadow: Theme.palette.shadow
    palette.toolTipBase: Theme.palette.base
    palette.toolTipText: Theme.palette.text

    ContentView {
        id: contentView
        anchors.fill: parent
        viewModel: window.viewModel
    }
}
