pragma Singleton
import QtQuick

// The window's symbols, by the names the design uses, drawn from the Material Icons font
// (Debian package fonts-material-design-icons-iconfont).
QtObject {
    readonly property FontLoader font: FontLoader {
        source: "qrc:/qt/qml/Corvane/MaterialIcons-Regular.ttf"
    }
    readonly property string family: font.name

    readonly property var glyphs: ({
        "sparkles": "\ue65f",                              // auto_awesome
        "arrow.clockwise": "\ue5d5",                       // refresh
        "checkmark.circle.fill": "\ue86c",                 // check_circle
        "shield.fill": "\ue9e0",                           // shield
        "qrcode": "\uef6b",                                // qr_code
        "wallet.bifold.fill": "\ue850",                    // account_balance_wallet
        "exclamationmark.triangle.fill": "\ue002",         // warning
        "exclamationmark.circle": "\ue001",                // error_outline
        "play.fill": "\ue037",                             // play_arrow
        "arrow.up.right": "\uf1e1",                        // north_east
        "person.crop.circle.badge.checkmark": "\ue174",    // how_to_reg
        "point.3.connected.trianglepath.dotted": "\ue9f4", // hub
        "desktopcomputer": "\ue30b",                       // desktop_mac
        "terminal": "\ueb8e",                              // terminal
        "folder": "\ue2c7",                                // folder
        "person.crop.circle.fill": "\ue853"                // account_circle
    })

    function glyph(name) {
        return glyphs[name] ?? ""
    }
}
