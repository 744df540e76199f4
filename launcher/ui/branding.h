// The window's fixed texts that a build chooses: the support contact.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

namespace corvane::launcher {

class Branding : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

  Q_PROPERTY(QString authorName READ authorName CONSTANT)
  Q_PROPERTY(QString authorWeChat READ authorWeChat CONSTANT)

 public:
  using QObject::QObject;

  [[nodiscard]] static QString authorName();
  [[nodiscard]] static QString authorWeChat();
};

}  // namespace corvane::launcher
