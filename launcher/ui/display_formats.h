// Number formats of the window, printf-exact: amounts with a fixed number of decimals, rounded,
// installer sizes in whole mebibytes, and a download's progress.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

namespace corvane::launcher {

// "%.Nf" of `value`, as printf rounds it.
[[nodiscard]] QString fixedDecimals(double value, int decimals);
// The size shifted right by 20 bits, "%lld".
[[nodiscard]] QString wholeMebibytes(qint64 bytes);
// A download's progress: "已下载 12.3 MB / 45.6 MB（27%）", or "已下载 12.3 MB" while the total is
// unknown (0 or less). Megabytes here are mebibytes with one decimal; the percentage is rounded
// down and never passes 100.
[[nodiscard]] QString downloadProgress(qint64 received, qint64 expected);

class DisplayFormats : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(Formats)
  QML_SINGLETON

 public:
  using QObject::QObject;

  // "¥%.2f"
  Q_INVOKABLE static QString yuan2(double value) {
    return QStringLiteral("¥") + fixedDecimals(value, 2);
  }
  // "¥%.4f"
  Q_INVOKABLE static QString yuan4(double value) {
    return QStringLiteral("¥") + fixedDecimals(value, 4);
  }
  // "%.2f"
  Q_INVOKABLE static QString decimal2(double value) { return fixedDecimals(value, 2); }
  Q_INVOKABLE static QString mebibytes(qint64 bytes) { return wholeMebibytes(bytes); }
  Q_INVOKABLE static QString progress(qint64 received, qint64 expected) {
    return downloadProgress(received, expected);
  }
};

}  // namespace corvane::launcher
