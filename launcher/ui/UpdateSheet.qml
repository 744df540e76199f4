import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// The offer of a newer Codex Desktop installer.
Sheet {
    id: sheet

    required property DesktopInstaller installer

    readonly property var release: sheet.installer.pendingDesktopUpdate
    readonly property bool hasRelease: release !== undefined && release !== null
    // The installed version is read from disk each time the sheet opens.
    property var installedVersion: null

    objectName: "updateSheet"
    width: 480
    height: 320
    title: "发现新版本"
    padding: 28

    contentItem: ColumnLayout {
        spacing: 8

        Label {
            textFormat: Text.PlainText
            text: "发现新版本"
            font.pixelSize: Theme.titleSize
            font.bold: true
        }

        Label {
            objectName: "releaseVersion"
            textFormat: Text.PlainText
            visible: sheet.hasRelease
            text: sheet.hasRelease ? "安装包版本：" + sheet.release.version : ""
            font.pixelSize: Theme.title3Size
            font.weight: Font.DemiBold
        }
        Label {
            objectName: "installedVersion"
            textFormat: Text.PlainText
            visible: sheet.hasRelease && sheet.installedVersion !== null
                     && sheet.installedVersion !== undefined
            text: visible ? "你当前安装：" + sheet.installedVersion : ""
            font.pixelSize: Theme.title3Size
            color: Theme.secondaryText
        }
        Label {
            objectName: "latestVersion"
            textFormat: Text.PlainText
            visible: sheet.hasRelease && (sheet.release.latest_app_version ?? "") !== ""
            text: visible ? "官方最新：" + sheet.release.latest_app_version : ""
            font.pixelSize: Theme.title3Size
            color: Theme.secondaryText
        }
        Label {
            objectName: "releaseSize"
            textFormat: Text.PlainText
            visible: sheet.hasRelease && (sheet.release.size ?? 0) >= 1
            text: visible ? "约 " + Formats.mebibytes(sheet.release.size) + " MB，会保存到“下载”文件夹" : ""
            font.pixelSize: Theme.bodySize
            color: Theme.secondaryText
        }
        Label {
            textFormat: Text.PlainText
            Layout.fillWidth: true
            text: "Codex 安装后会自行更新，通常已经比这个安装包新。除非当前版本有问题，一般不需要重新下载。"
            font.pixelSize: Theme.bodySize
            color: Theme.secondaryText
            wrapMode: Text.Wrap
        }

        Item {
            Layout.fillHeight: true
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 10

            Item {
                Layout.fillWidth: true
            }
            PushButton {
                objectName: "skipUpdateButton"
                text: "先用当前版本"
                onClicked: sheet.installer.skipDesktopUpdate()
            }
            PushButton {
                id: downloadButton
                objectName: "downloadUpdateButton"
                text: "下载新版本"
                prominent: true
                onClicked: {
                    sheet.installer.showDesktopUpdate = false
                    sheet.installer.downloadDesktop()
                }
            }
        }
    }

    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: sheet.opened
        onActivated: downloadButton.clicked()
    }

    onAboutToShow: installedVersion = sheet.installer.installedDesktopVersionValue()
}
