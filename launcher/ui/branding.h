// The window's fixed texts that a build chooses: the support contact and, for trial builds, the
// trial account.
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
  Q_PROPERTY(QString trialPhone READ trialPhone CONSTANT)
  Q_PROPERTY(QString trialPassword READ trialPassword CONSTANT)

 public:
  using QObject::QObject;

  [[nodiscard]] static QString authorName();
  [[nodiscard]] static QString authorWeChat();
  [[nodiscard]] static QString trialPhone();
  [[nodiscard]] static QString trialPassword();
};

}  // namespace corvane::launcher
