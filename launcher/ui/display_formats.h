// Number formats of the window, printf-exact: amounts with a fixed number of decimals, rounded,
// and installer sizes in whole mebibytes.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

namespace corvane::launcher {

// "%.Nf" of `value`, as printf rounds it.
[[nodiscard]] QString fixedDecimals(double value, int decimals);
// The size shifted right by 20 bits, "%lld".
[[nodiscard]] QString wholeMebibytes(qint64 bytes);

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
};

}  // namespace corvane::launcher
