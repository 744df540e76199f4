pragma Singleton
import QtQuick

// Colours and type sizes of the window. Colours follow the system palette, light or dark; the
// named colours (green, orange, …) have a light and a dark variant each.
QtObject {
    id: theme

    readonly property SystemPalette palette: SystemPalette { colorGroup: SystemPalette.Active }
    readonly property bool dark: palette.window.hslLightness < 0.5

    readonly property color windowBackground: palette.window
    readonly property color primaryText: palette.windowText
    readonly property color secondaryText: Qt.rgba(primaryText.r, primaryText.g, primaryText.b, 0.62)
    readonly property color controlBackground: palette.base
    readonly property color separator: Qt.rgba(primaryText.r, primaryText.g, primaryText.b, 0.14)
    readonly property color accent: palette.highlight
    readonly property color buttonFace: dark ? palette.button : palette.base
    readonly property color buttonBorder: Qt.rgba(primaryText.r, primaryText.g, primaryText.b, 0.2)

    readonly property color green: dark ? "#30d158" : "#24a148"
    // Green as a fill under white text.
    readonly property color greenFill: dark ? "#25a244" : "#24a148"
    readonly property color orange: dark ? "#ff9f0a" : "#e07800"
    readonly property color blue: dark ? "#0a84ff" : "#007aff"
    readonly property color purple: dark ? "#bf5af2" : "#9b45c9"
    readonly property color red: dark ? "#ff453a" : "#e0352b"
    readonly property color grey: "#8e8e93"

    // Text styles, in pixels.
    readonly property int calloutSize: 13
    readonly property int bodySize: 14
    readonly property int headlineSize: 15
    readonly property int title3Size: 16
    readonly property int title2Size: 19
    readonly property int titleSize: 24

    function withAlpha(colour, alpha) {
        return Qt.rgba(colour.r, colour.g, colour.b, alpha)
    }
}
