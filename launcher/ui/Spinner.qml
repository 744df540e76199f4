import QtQuick
import Corvane

// A small progress spinner: eight spokes turning while `running`.
Item {
    id: spinner

    property bool running: visible
    property color color: Theme.secondaryText
    // What a screen reader says while it turns; the text beside it usually says more.
    property string busyText: "正在处理…"

    implicitWidth: 18
    implicitHeight: 18
    Accessible.role: Accessible.Animation
    Accessible.name: busyText
    Accessible.ignored: !visible

    Item {
        id: wheel
        anchors.fill: parent

        Repeater {
            model: 8

            Rectangle {
                required property int index

                x: (wheel.width - width) / 2
                y: 0
                width: Math.max(2, Math.round(wheel.width / 8))
                height: Math.round(wheel.height * 0.3)
                radius: width / 2
                color: spinner.color
                opacity: 0.2 + 0.8 * index / 7
                transform: Rotation {
                    origin.x: width / 2
                    origin.y: wheel.height / 2
                    angle: index * 45
                }
            }
        }

        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 1000
            loops: Animation.Infinite
            running: spinner.running
        }
    }
}
