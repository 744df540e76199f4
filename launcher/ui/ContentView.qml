import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// The window's content: the header, the login screen or the dashboard, the support footer, and
// the sheets and the alert that open over them. Everything shown is a field of a workflow of the
// state object, handed to each component as the workflow it takes.
Item {
    id: content

    required property LauncherViewModel viewModel
    property bool showNativeSwitchConfirmation: false
    readonly property string authorName: Branding.authorName
    readonly property string authorWeChat: Branding.authorWeChat
    // Keyboard defaults of the screen beneath are off while a sheet or the alert is up.
    readonly property bool overlayOpen: billsSheet.visible || rechargeSheet.visible
                                        || updateSheet.visible || nativeSwitchAlert.visible

    function copyWeChatID() {
        Clipboard.copyWeChatID(content.authorWeChat, content.viewModel)
    }

    implicitWidth: 1120
    implicitHeight: 840

    Rectangle {
        anchors.fill: parent
        color: Theme.windowBackground
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 32
        spacing: 14

        AppHeader {
            Layout.fillWidth: true
            session: content.viewModel.session
            statusLine: content.viewModel.statusLine
            billing: content.viewModel.billing
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: Theme.separator
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            // Centred when there is room; on a small screen the form scrolls under the header.
            Flickable {
                id: loginScroll
                objectName: "loginScroll"
                anchors.fill: parent
                visible: !content.viewModel.session.loggedIn
                contentWidth: width
                contentHeight: Math.max(loginScreen.implicitHeight, height)
                boundsBehavior: Flickable.StopAtBounds
                clip: true
                // Always shown while the form does not fit, so that it reads as scrollable.
                ScrollBar.vertical: ScrollBar {
                    policy: loginScroll.contentHeight > loginScroll.height ? ScrollBar.AlwaysOn
                                                                           : ScrollBar.AsNeeded
                }

                LoginScreen {
                    id: loginScreen
                    objectName: "loginScreen"
                    x: Math.round((loginScroll.width - width) / 2)
                    y: Math.round((loginScroll.contentHeight - height) / 2)
                    visible: !content.viewModel.session.loggedIn
                    // Without the feature tiles where the whole screen does not fit.
                    compact: loginScroll.height < roomyHeight
                    session: content.viewModel.session
                    trialPhone: content.viewModel.trialPhone
                    trialPassword: content.viewModel.trialPassword
                    keyboardDefaultsEnabled: visible && !content.overlayOpen
                }
            }

            // The cards, and the command row right beneath them. Where the window is too small for
            // both, the cards scroll (with a bar that stays while they do not fit) and the command
            // row stays in view.
            ColumnLayout {
                anchors.fill: parent
                visible: content.viewModel.session.loggedIn
                spacing: 16

                ScrollView {
                    id: dashboardScroll
                    objectName: "dashboardScroll"

                    readonly property bool overflows: contentHeight > height + 0.5

                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.preferredHeight: contentHeight
                    Layout.maximumHeight: contentHeight
                    contentWidth: availableWidth
                    rightPadding: overflows ? ScrollBar.vertical.width + 6 : 0
                    clip: true
                    // Where the cards fit (to a fraction of a pixel) there is nothing to scroll.
                    ScrollBar.vertical.policy: overflows ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
                    ScrollBar.vertical.objectName: "dashboardScrollBar"

                    Dashboard {
                        width: dashboardScroll.availableWidth
                        session: content.viewModel.session
                        billing: content.viewModel.billing
                        codex: content.viewModel.codex
                        installer: content.viewModel.installer
                        authorWeChat: content.authorWeChat
                        onCopyWeChatRequested: content.copyWeChatID()
                        onCopyInstallCommandRequested: Clipboard.copyInstallCommand(content.viewModel)
                        onNativeSwitchRequested: content.showNativeSwitchConfirmation = true
                        onRechargeRequested: content.viewModel.showRecharge = true
                    }
                }

                DashboardCommands {
                    Layout.fillWidth: true
                    session: content.viewModel.session
                    billing: content.viewModel.billing
                    onBillsRequested: content.viewModel.showBills = true
                }

                Item {
                    Layout.fillHeight: true
                }
            }
        }

        SupportFooter {
            Layout.fillWidth: true
            authorName: content.authorName
            authorWeChat: content.authorWeChat
            onCopyRequested: content.copyWeChatID()
        }
    }

    BillsSheet {
        id: billsSheet
        billing: content.viewModel.billing
        presented: content.viewModel.showBills
        onDismissed: content.viewModel.showBills = false
    }

    RechargeSheet {
        id: rechargeSheet
        recharges: content.viewModel.recharges
        qrCode: content.viewModel.rechargeQRCode
        presented: content.viewModel.showRecharge
        onDismissed: content.viewModel.showRecharge = false
    }

    UpdateSheet {
        id: updateSheet
        installer: content.viewModel.installer
        presented: content.viewModel.installer.showDesktopUpdate
        onDismissed: content.viewModel.installer.showDesktopUpdate = false
    }

    NativeSwitchAlert {
        id: nativeSwitchAlert
        presented: content.showNativeSwitchConfirmation
        hasChatGPTAccount: content.viewModel.codex.hasChatGPTAccount
        hasApiKeyLogin: content.viewModel.codex.hasApiKeyLogin
        onDismissed: content.showNativeSwitchConfirmation = false
        onConfirmed: content.viewModel.codex.switchToNativeCodex()
    }

    // A session that ends, signed out or refused by the service, closes what was open over the
    // dashboard: the sign-in form is what is left to use.
    Connections {
        target: content.viewModel.session
        function onLoggedInChanged() {
            if (content.viewModel.session.loggedIn)
                return
            content.viewModel.showBills = false
            content.viewModel.showRecharge = false
            content.viewModel.installer.showDesktopUpdate = false
            content.showNativeSwitchConfirmation = false
        }
    }

    // The start-up checks, once: desktop, Codex mode, saved session, verification scenario.
    Component.onCompleted: viewModel.windowFirstShown()
}
